#include "imaging/FilterBox/PlaneTurn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kf::filterbox {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

struct Turn {
    double c = 1, s = 0;
};

// The angle goes through single precision first, as the filter's turns always have: the same angle gives
// the same canvas and the same pixels whichever plane is turned.
Turn turnOf(double angleDegrees)
{
    const float angle = static_cast<float>(angleDegrees);
    return {std::cos(angle * kRadiansPerDegree), std::sin(angle * kRadiansPerDegree)};
}

// The sample at (x, y); outside beyond the plane.
inline float sampleOr(const unsigned char* origin, const PlaneLayout& layout, int x, int y, float outside)
{
    return x >= 0 && y >= 0 && x < layout.width && y < layout.height ? origin[y * layout.rowStep + x * layout.pixelStep] : outside;
}

inline unsigned char blend(float icc, float inc, float icn, float inn, float dx, float dy)
{
    const float value = icc + dx * (inc - icc + dy * (icc + inn - icn - inc)) + dy * (icn - icc);
    return static_cast<unsigned char>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

} // namespace

CanvasSize turnedSize(int width, int height, double angleDegrees)
{
    const Turn t = turnOf(angleDegrees);
    return {static_cast<int>(width * std::fabs(t.c) + height * std::fabs(t.s)), static_cast<int>(width * std::fabs(t.s) + height * std::fabs(t.c))};
}

void turnPlanes(std::span<const PlaneToTurn> planes, const PlaneLayout& layout, double angleDegrees, const CanvasPart& part)
{
    const Turn t = turnOf(angleDegrees);
    const double c = t.c, s = t.s;
    const int width = layout.width, height = layout.height;
    const CanvasSize canvas = turnedSize(width, height, angleDegrees);
    const double sourceX = 0.5 * (width - 1), sourceY = 0.5 * (height - 1);
    const double centreX = 0.5 * (canvas.width - 1), centreY = 0.5 * (canvas.height - 1);
    const std::ptrdiff_t step = layout.pixelStep, rowStep = layout.rowStep;
    // Where each pixel of a row comes from, worked out once for all planes: inside the source, its offset
    // there and its weights in 1/4096; at the border, its neighbours and weights as they are.
    constexpr std::uint32_t kOne = 4096, kHalf = 1u << 23;  // 255 * 4096 * 4096 + kHalf stays within 32 bits
    const auto count = static_cast<std::size_t>(part.width);
    std::vector<int> x0s(count), y0s(count);
    std::vector<float> dxs(count), dys(count);
    std::vector<std::ptrdiff_t> offsets(count);
    std::vector<std::uint32_t> wxs(count), wys(count);
    for (int y = part.top; y < part.top + part.height; ++y) {
        // The source point of the canvas row's first pixel; each step right moves it by (cos, -sin).
        const double rowX = sourceX - centreX * c + (y - centreY) * s;
        const double rowY = sourceY + centreX * s + (y - centreY) * c;
        int first = part.width, last = -1;  // the pixels whose four neighbours all lie inside the source
        for (int i = 0; i < part.width; ++i) {
            const int x = part.left + i;
            const double fx = rowX + x * c, fy = rowY - x * s;
            const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
            const auto k = static_cast<std::size_t>(i);
            x0s[k] = x0, y0s[k] = y0;
            dxs[k] = static_cast<float>(fx - x0), dys[k] = static_cast<float>(fy - y0);
            if (x0 >= 0 && y0 >= 0 && x0 + 1 < width && y0 + 1 < height) {
                first = std::min(first, i), last = i;
                offsets[k] = y0 * rowStep + x0 * step;
                wxs[k] = static_cast<std::uint32_t>((fx - x0) * kOne + 0.5);
                wys[k] = static_cast<std::uint32_t>((fy - y0) * kOne + 0.5);
            }
        }
        for (const PlaneToTurn& plane : planes) {
            const unsigned char* in = plane.origin;
            unsigned char* out = plane.out + (y - part.top) * plane.outRowStep;
            const float outside = plane.fill;
            const auto edge = [&](int i) {
                const auto k = static_cast<std::size_t>(i);
                const int x0 = x0s[k], y0 = y0s[k];
                out[i] = blend(sampleOr(in, layout, x0, y0, outside), sampleOr(in, layout, x0 + 1, y0, outside),
                               sampleOr(in, layout, x0, y0 + 1, outside), sampleOr(in, layout, x0 + 1, y0 + 1, outside), dxs[k], dys[k]);
            };
            // The pixels inside the source lie in one run: the row is a straight line through a rectangle.
            for (int i = 0; i < std::min(first, part.width); ++i) edge(i);
            for (int i = first; i <= last; ++i) {
                const auto k = static_cast<std::size_t>(i);
                const unsigned char* p = in + offsets[k];
                const std::uint32_t wx = wxs[k], wy = wys[k];
                const std::uint32_t top = p[0] * (kOne - wx) + p[step] * wx, bottom = p[rowStep] * (kOne - wx) + p[rowStep + step] * wx;
                out[i] = static_cast<unsigned char>((top * (kOne - wy) + bottom * wy + kHalf) >> 24);
            }
            for (int i = std::max(last + 1, first); i < part.width; ++i) edge(i);
        }
    }
}

unsigned char borderLevel(const unsigned char* origin, const PlaneLayout& layout)
{
    const int width = layout.width, height = layout.height;
    const auto at = [&](int x, int y) { return origin[y * layout.rowStep + x * layout.pixelStep]; };
    std::vector<unsigned char> border;
    for (int x = 0; x < width; ++x) {
        border.push_back(at(x, 0));
        if (height > 1) border.push_back(at(x, height - 1));
    }
    for (int y = 1; y + 1 < height; ++y) {
        border.push_back(at(0, y));
        if (width > 1) border.push_back(at(width - 1, y));
    }
    if (border.empty()) return 255;
    const auto middle = border.begin() + static_cast<std::ptrdiff_t>(border.size() / 2);
    std::nth_element(border.begin(), middle, border.end());
    return *middle;
}

} // namespace kf::filterbox
