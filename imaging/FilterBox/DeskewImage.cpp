#include "imaging/FilterBox/DeskewImage.h"

#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/SkewMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace kf::filterbox {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
// A measured skew this small is left alone: the turn's resampling would soften the page more than
// straightening it would gain.
constexpr double kLeastCorrectionDegrees = 0.05;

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

// For each channel, the earlier channel that holds exactly the same samples and fill, or -1: such a
// channel is turned once (a colour page's channel 0 repeats its blue).
std::vector<int> repeatedChannels(const WorkingImage& image, const std::vector<unsigned char>& fill)
{
    const auto plane = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
    std::vector<int> sameAs(static_cast<std::size_t>(image.spectrum()), -1);
    for (int channel = 1; channel < image.spectrum(); ++channel)
        for (int earlier = 0; earlier < channel; ++earlier)
            if (sameAs[static_cast<std::size_t>(earlier)] < 0 && fill[static_cast<std::size_t>(channel)] == fill[static_cast<std::size_t>(earlier)] &&
                std::memcmp(image.data() + plane * static_cast<std::size_t>(channel), image.data() + plane * static_cast<std::size_t>(earlier), plane) == 0) {
                sameAs[static_cast<std::size_t>(channel)] = earlier;
                break;
            }
    return sameAs;
}

// The sample of plane at (x, y); outside beyond the image.
inline float sampleOr(const unsigned char* plane, int width, int height, int x, int y, float outside)
{
    return x >= 0 && y >= 0 && x < width && y < height ? plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] : outside;
}

inline unsigned char blend(float icc, float inc, float icn, float inn, float dx, float dy)
{
    const float value = icc + dx * (inc - icc + dy * (icc + inn - icn - inc)) + dy * (icn - icc);
    return static_cast<unsigned char>(std::clamp(value + 0.5f, 0.0f, 255.0f));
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
    RotateImage(image, angleDegrees, std::vector<unsigned char>(static_cast<std::size_t>(image.spectrum()), 255), nullptr);
}

void RotateImage(WorkingImage& image, double angleDegrees, const std::vector<unsigned char>& fill, PixelStore* store)
{
    runImageStep("RotateImage", {}, [&] {
        const float angle = static_cast<float>(angleDegrees);
        const double turns = angle / 90.0;
        if (turns == std::floor(turns)) {
            WorkingImage turned = quarterTurns(image, static_cast<int>(turns));
            image.swap(turned);
            return;
        }
        const int width = image.width(), height = image.height(), channels = image.spectrum();
        const double c = std::cos(angle * kRadiansPerDegree), s = std::sin(angle * kRadiansPerDegree);
        const int newWidth = static_cast<int>(width * std::fabs(c) + height * std::fabs(s));
        const int newHeight = static_cast<int>(width * std::fabs(s) + height * std::fabs(c));
        WorkingImage turned = store ? store->take(newWidth, newHeight, channels, &image)
                                    : WorkingImage(static_cast<unsigned>(newWidth), static_cast<unsigned>(newHeight), 1, static_cast<unsigned>(channels));
        const std::vector<int> sameAs = repeatedChannels(image, fill);
        const double sourceX = 0.5 * (width - 1), sourceY = 0.5 * (height - 1);
        const double centreX = 0.5 * (newWidth - 1), centreY = 0.5 * (newHeight - 1);
        const auto plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const auto newPlane = static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight);
        const auto stride = static_cast<std::size_t>(width);
        // Where each pixel of a row comes from, worked out once for all channels: inside the source, its
        // offset there and its weights in 1/4096; at the border, its neighbours and weights as they are.
        constexpr std::uint32_t kOne = 4096, kHalf = 1u << 23;  // 255 * 4096 * 4096 + kHalf stays within 32 bits
        const auto count = static_cast<std::size_t>(newWidth);
        std::vector<int> x0s(count), y0s(count);
        std::vector<float> dxs(count), dys(count);
        std::vector<std::size_t> offsets(count);
        std::vector<std::uint32_t> wxs(count), wys(count);
        for (int y = 0; y < newHeight; ++y) {
            // The source point of the row's first pixel; each step right moves it by (cos, -sin).
            const double rowX = sourceX - centreX * c + (y - centreY) * s;
            const double rowY = sourceY + centreX * s + (y - centreY) * c;
            int first = newWidth, last = -1;  // the pixels whose four neighbours all lie inside the source
            for (int x = 0; x < newWidth; ++x) {
                const double fx = rowX + x * c, fy = rowY - x * s;
                const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
                const auto i = static_cast<std::size_t>(x);
                x0s[i] = x0, y0s[i] = y0;
                dxs[i] = static_cast<float>(fx - x0), dys[i] = static_cast<float>(fy - y0);
                if (x0 >= 0 && y0 >= 0 && x0 + 1 < width && y0 + 1 < height) {
                    first = std::min(first, x), last = x;
                    offsets[i] = static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0);
                    wxs[i] = static_cast<std::uint32_t>((fx - x0) * kOne + 0.5);
                    wys[i] = static_cast<std::uint32_t>((fy - y0) * kOne + 0.5);
                }
            }
            const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(newWidth);
            for (int channel = 0; channel < channels; ++channel) {
                if (sameAs[static_cast<std::size_t>(channel)] >= 0) continue;
                const unsigned char* in = image.data() + plane * static_cast<std::size_t>(channel);
                unsigned char* out = turned.data() + newPlane * static_cast<std::size_t>(channel) + rowStart;
                const float outside = fill[static_cast<std::size_t>(channel)];
                const auto edge = [&](int x) {
                    const auto i = static_cast<std::size_t>(x);
                    const int x0 = x0s[i], y0 = y0s[i];
                    out[x] = blend(sampleOr(in, width, height, x0, y0, outside), sampleOr(in, width, height, x0 + 1, y0, outside),
                                   sampleOr(in, width, height, x0, y0 + 1, outside), sampleOr(in, width, height, x0 + 1, y0 + 1, outside),
                                   dxs[i], dys[i]);
                };
                // The pixels inside the source lie in one run: the row is a straight line through a rectangle.
                for (int x = 0; x < std::min(first, newWidth); ++x) edge(x);
                for (int x = first; x <= last; ++x) {
                    const auto i = static_cast<std::size_t>(x);
                    const unsigned char* p = in + offsets[i];
                    const std::uint32_t wx = wxs[i], wy = wys[i];
                    const std::uint32_t top = p[0] * (kOne - wx) + p[1] * wx, bottom = p[stride] * (kOne - wx) + p[stride + 1] * wx;
                    out[x] = static_cast<unsigned char>((top * (kOne - wy) + bottom * wy + kHalf) >> 24);
                }
                for (int x = std::max(last + 1, first); x < newWidth; ++x) edge(x);
            }
        }
        for (int channel = 0; channel < channels; ++channel)
            if (const int twin = sameAs[static_cast<std::size_t>(channel)]; twin >= 0)
                std::memcpy(turned.data() + newPlane * static_cast<std::size_t>(channel), turned.data() + newPlane * static_cast<std::size_t>(twin), newPlane);
        image.swap(turned);
    });
}

HRESULT DeskewImage(WorkingImage& image, double& angle, int xDpi, int yDpi, bool isBackPage, PixelStore* store)
{
    // The corners a turn uncovers take the level of the background around the page, so that a page on a
    // dark background shows no light corners (whose edges a second measurement would take for the sheet's).
    if (isBackPage) {
        RotateImage(image, -angle, borderLevels(image), store);
        return S_OK;
    }
    const std::optional<double> skew = measureSkew(image, xDpi, yDpi);
    if (!skew) return S_FALSE;
    if (std::fabs(*skew) <= kLeastCorrectionDegrees) return S_OK;
    RotateImage(image, -*skew, borderLevels(image), store);
    angle = -*skew;
    return S_OK;
}

} // namespace kf::filterbox
