#include "imaging/FilterBox/DeskewImage.h"

#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/FindEdge.h"
#include "imaging/FilterBox/SkewFit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kf::filterbox {
namespace {

constexpr double kSin15 = 0.25881904510252074;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr int kBottomStrips = 26;  // q = 0, 1, ..., 25 percent across the bottom
constexpr double kBottomAngleFactor = 1.15;

// The sample of channel plane at (x, y), 255 outside the image.
inline float sampleOr255(const unsigned char* plane, int width, int height, int x, int y)
{
    return x >= 0 && y >= 0 && x < width && y < height ? plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] : 255.0f;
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

void RotateImage(WorkingImage& image, double angleDegrees)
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
                    const float icc = sampleOr255(in, width, height, x0, y0), inc = sampleOr255(in, width, height, x0 + 1, y0);
                    const float icn = sampleOr255(in, width, height, x0, y0 + 1), inn = sampleOr255(in, width, height, x0 + 1, y0 + 1);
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
    if (isBackPage) {
        RotateImage(image, -angle);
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
    const SkewDecision decision = combineFits(fits);
    if (decision.rotate) {
        RotateImage(image, decision.angle);
        angle = decision.angle;
    }
    return decision.result == 0 ? S_OK : S_FALSE;
}

} // namespace kf::filterbox
