#include "imaging/FilterBox/DeskewImage.h"

#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/FindEdge.h"
#include "imaging/FilterBox/SkewFit.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kf::filterbox {
namespace {

constexpr double kSin15 = 0.25881904510252074;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr int kBottomStrips = 26;  // q = 0, 1, ..., 25 percent across the bottom
constexpr double kBottomAngleFactor = 1.15;

// The sample of channel plane at (x, y); the level outside beyond the image.
inline float sampleOr(const unsigned char* plane, int width, int height, int x, int y, float outside)
{
    return x >= 0 && y >= 0 && x < width && y < height ? plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] : outside;
}

WorkingImage quarterTurns(const WorkingImage& image, int turns)
{
    // Clockwise quarter turns, pixel for pixel.
    switch (((turns % 4) + 4) % 4) {
    case 1: return image.get_rotate(90);
    case 2: return image.get_rotate(180);
    case 3: return image.get_rotate(270);
    default: return image;
    }
}

std::vector<EdgePoint> sidePoints(const WorkingImage& image, const SkewStrips& s, bool isRight)
{
    const int width = image.width(), height = image.height();
    std::vector<EdgePoint> points;
    const unsigned span = static_cast<unsigned>(height - 2 * s.L);
    const unsigned rows = span / 80;
    const int x = isRight ? width - s.Z - 1 : 0;
    for (unsigned q = 0; q < 100; q += 5) {
        const int y = static_cast<int>(static_cast<unsigned>(s.L) + span * q / 100);
        WorkingImage strip = image.get_crop(x, y, 0, 0, x + s.Z, y + static_cast<int>(rows), 0, 0);
        if (isRight) strip.mirror('x');
        EdgePoint point;
        if (!FindEdge(y + s.Z / 2, strip, point)) continue;
        if (isRight) point.Offset = width - point.Offset;
        points.push_back(point);
    }
    return points;
}

std::vector<EdgePoint> bottomPoints(const WorkingImage& image, const SkewStrips& s, bool isFromRight)
{
    const int width = image.width(), height = image.height();
    std::vector<EdgePoint> points;
    for (int q = 0; q < kBottomStrips; ++q) {
        const int x = isFromRight ? width - width * q / 100 - width / 60 - s.K - 1 : width * q / 100;
        // A quarter turn clockwise puts the image's last row at the strip's column 0.
        const WorkingImage strip = image.get_crop(x, height - s.L - 1, 0, 0, x + width / 60, height - 1, 0, 0).get_rotate(90);
        EdgePoint point;
        if (FindEdge(x + (width / 60) / 2, strip, point)) points.push_back(point);
    }
    return points;
}

// The slope of a printed side, from the first ink of each row. On a light background a side strip's edge
// is the printed area's: a text line that crosses the strip on the slant enters it inside the margin, so a
// strip's first strong ink lies on the margin or inward of it, never outward, and a line fitted through
// the strips' points leans with that one-sided scatter (a quarter of a degree and more on an A4 page).
// Each row's first ink lies on the margin wherever the row meets a line of text at its start: the outermost
// first ink of every strip's height of rows near the fitted side gives a line, and the rows within a
// printed edge's sharpness of that line give the slope. Answers the fit's own angle when too few rows
// hold ink near it.
double printedSideAngle(const WorkingImage& image, const SkewStrips& s, const EdgeFit& fit, bool isRight, int inkLevel)
{
    constexpr int kEdgeBand = 3;  // pixels: a printed edge, resampled by the scan, stays this sharp
    const int width = image.width(), height = image.height();
    const int rows = (height - 2 * s.L) / 80;  // a strip's height: how far its points scatter
    // The first ink of each row counted as the strips count their Offset (the right side from the image's
    // width), against the row's strip Position (the row and half a strip width).
    std::vector<std::pair<double, double>> firstInk;
    for (int y = s.L; y < height - s.L; ++y) {
        const unsigned char* row = image.data(0, static_cast<unsigned>(y), 0, 0);
        for (int i = 0; i <= s.Z && i < width; ++i) {
            const int x = isRight ? width - 1 - i : i;
            if (row[x] < inkLevel) {
                firstInk.emplace_back(y + s.Z / 2, isRight ? x + 1 : x);
                break;
            }
        }
    }
    double a = fit.Position, b = std::tan(fit.Angle / kDegreesPerRadian);
    const auto refit = [&](const std::vector<std::pair<double, double>>& points, double band) {
        long double n = 0, sp = 0, so = 0, spp = 0, spo = 0;
        for (const auto& [position, offset] : points) {
            if (std::fabs(offset - (a + b * position)) > band) continue;
            n += 1, sp += position, so += offset, spp += position * position, spo += position * offset;
        }
        const long double spread = n * spp - sp * sp;
        if (n < 3 || spread <= 0) return false;
        b = static_cast<double>((n * spo - sp * so) / spread);
        a = static_cast<double>((so - b * sp) / n);
        return true;
    };
    // Every strip's height of rows gives its outermost ink near the fitted side: the margin where a line
    // of text starts in it (a row further in meets a letter's stem or a later word).
    const int bucket = std::max(rows, kEdgeBand);
    std::vector<std::pair<double, double>> outermost;
    for (std::size_t i = 0; i < firstInk.size();) {
        const double end = firstInk[i].first + bucket;
        const std::pair<double, double>* best = nullptr;
        double bestResidual = 0;
        for (; i < firstInk.size() && firstInk[i].first < end; ++i) {
            const double residual = firstInk[i].second - (a + b * firstInk[i].first);
            if (std::fabs(residual) <= bucket && (!best || residual < bestResidual)) best = &firstInk[i], bestResidual = residual;
        }
        if (best) outermost.push_back(*best);
    }
    if (static_cast<int>(outermost.size()) < 5 || !refit(outermost, bucket)) return fit.Angle;
    // Then the rows on that margin, to the sharpness of a printed edge.
    for (int pass = 0; pass < 2; ++pass)
        if (!refit(firstInk, kEdgeBand)) return fit.Angle;
    return std::atan(b) * kDegreesPerRadian;
}

EdgeFit fitSide(std::vector<EdgePoint> points, const WorkingImage& image, int xDpi, int yDpi, double angleFactor)
{
    EdgeFit fit;
    if (FitEdge(points, fit)) {
        fit.Angle *= angleFactor;
        fit.Valid = IsSkewPlausible(image.width(), image.height(), xDpi, yDpi, fit.Angle) ? 1 : 0;
    }
    return fit;
}

} // namespace

std::vector<unsigned char> borderLevels(const WorkingImage& image)
{
    return runImageStep("RotateImage", {}, [&] {
        std::vector<unsigned char> levels;
        const int width = image.width(), height = image.height();
        std::vector<unsigned char> border;
        for (int channel = 0; channel < image.spectrum(); ++channel) {
            border.clear();
            const auto c = static_cast<unsigned>(channel);
            for (int x = 0; x < width; ++x) {
                border.push_back(image(static_cast<unsigned>(x), 0, 0, c));
                if (height > 1) border.push_back(image(static_cast<unsigned>(x), static_cast<unsigned>(height - 1), 0, c));
            }
            for (int y = 1; y + 1 < height; ++y) {
                border.push_back(image(0, static_cast<unsigned>(y), 0, c));
                if (width > 1) border.push_back(image(static_cast<unsigned>(width - 1), static_cast<unsigned>(y), 0, c));
            }
            const auto middle = border.begin() + static_cast<std::ptrdiff_t>(border.size() / 2);
            std::nth_element(border.begin(), middle, border.end());
            levels.push_back(border.empty() ? 255 : *middle);
        }
        return levels;
    });
}

void RotateImage(WorkingImage& image, double angleDegrees)
{
    RotateImage(image, angleDegrees, std::vector<unsigned char>(static_cast<std::size_t>(image.spectrum()), 255));
}

void RotateImage(WorkingImage& image, double angleDegrees, const std::vector<unsigned char>& fill)
{
    runImageStep("RotateImage", {}, [&] {
        const float angle = static_cast<float>(angleDegrees);
        const double turns = angle / 90.0;
        if (turns == std::floor(turns)) {
            WorkingImage turned = quarterTurns(image, static_cast<int>(turns));
            image.swap(turned);
            return;
        }
        const int width = image.width(), height = image.height();
        const double c = std::cos(angle * kRadiansPerDegree), s = std::sin(angle * kRadiansPerDegree);
        const int newWidth = static_cast<int>(width * std::fabs(c) + height * std::fabs(s));
        const int newHeight = static_cast<int>(width * std::fabs(s) + height * std::fabs(c));
        WorkingImage turned(static_cast<unsigned>(newWidth), static_cast<unsigned>(newHeight), 1, static_cast<unsigned>(image.spectrum()));
        const double sourceX = 0.5 * (width - 1), sourceY = 0.5 * (height - 1);
        const double centreX = 0.5 * (newWidth - 1), centreY = 0.5 * (newHeight - 1);
        const auto plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const auto newPlane = static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight);
        for (int y = 0; y < newHeight; ++y) {
            // The source point of the row's first pixel; each step right moves it by (cos, -sin).
            double fx = sourceX - centreX * c + (y - centreY) * s;
            double fy = sourceY + centreX * s + (y - centreY) * c;
            for (int x = 0; x < newWidth; ++x, fx += c, fy -= s) {
                const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
                const float dx = static_cast<float>(fx - x0), dy = static_cast<float>(fy - y0);
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(newWidth) + static_cast<std::size_t>(x);
                for (int channel = 0; channel < image.spectrum(); ++channel) {
                    const unsigned char* in = image.data() + plane * static_cast<std::size_t>(channel);
                    const float outside = fill[static_cast<std::size_t>(channel)];
                    const float icc = sampleOr(in, width, height, x0, y0, outside), inc = sampleOr(in, width, height, x0 + 1, y0, outside);
                    const float icn = sampleOr(in, width, height, x0, y0 + 1, outside), inn = sampleOr(in, width, height, x0 + 1, y0 + 1, outside);
                    const float value = icc + dx * (inc - icc + dy * (icc + inn - icn - inc)) + dy * (icn - icc);
                    turned.data()[newPlane * static_cast<std::size_t>(channel) + at] = static_cast<unsigned char>(std::clamp(value + 0.5f, 0.0f, 255.0f));
                }
            }
        }
        image.swap(turned);
    });
}

SkewStrips skewStripsFor(int width, int height)
{
    SkewStrips s;
    s.K = static_cast<int>(kSin15 * height);
    while (width - 2 * s.K < 0) --s.K;
    s.L = static_cast<int>(kSin15 * width) / 2;
    while (height - 2 * s.L < 0) --s.L;
    s.Z = std::min(s.K, width / 2);
    return s;
}

HRESULT DeskewImage(WorkingImage& image, double& angle, int xDpi, int yDpi, bool isBackPage)
{
    // The corners a turn uncovers take the level of the background around the page, so that a page on a
    // dark background shows no light corners (whose edges a second measurement would take for the sheet's).
    if (isBackPage) {
        RotateImage(image, -angle, borderLevels(image));
        return S_OK;
    }
    const SkewStrips strips = runImageStep("DeskewImage", {}, [&] { return skewStripsFor(image.width(), image.height()); });
    SideFits fits = runImageStep("DeskewImage", {}, [&] {
        SideFits f;
        f.left = fitSide(sidePoints(image, strips, false), image, xDpi, yDpi, 1.0);
        f.right = fitSide(sidePoints(image, strips, true), image, xDpi, yDpi, 1.0);
        f.bottomFromLeft = fitSide(bottomPoints(image, strips, false), image, xDpi, yDpi, kBottomAngleFactor);
        f.bottomFromRight = fitSide(bottomPoints(image, strips, true), image, xDpi, yDpi, kBottomAngleFactor);
        return f;
    });
    // On a light background the sides are the printed area's: their angles come from the rows' first ink.
    const std::vector<unsigned char> background = borderLevels(image);
    if (background[0] >= 128) {
        runImageStep("DeskewImage", {}, [&] {
            for (const bool isRight : {false, true}) {
                EdgeFit& side = isRight ? fits.right : fits.left;
                if (!side.Valid) continue;
                side.Angle = printedSideAngle(image, strips, side, isRight, background[0] / 2);
                side.Valid = IsSkewPlausible(image.width(), image.height(), xDpi, yDpi, side.Angle) ? 1 : 0;
            }
        });
    }
    const SkewDecision decision = combineFits(fits);
    if (decision.rotate) {
        RotateImage(image, decision.angle, background);
        angle = decision.angle;
    }
    return decision.result == 0 ? S_OK : S_FALSE;
}

} // namespace kf::filterbox
