/*
 * Measures a page's grey levels and builds altered copies of it, pixel by pixel. The level
 * functions feed each other: greyPage supplies histogram, the percentile searches read its counts,
 * and stretchLevels and midpointThreshold take their limits from those searches. No state is kept
 * between calls and the page handed in is only read. One-bit pixels go through isWhite and
 * setWhite, which take a set bit as white without looking at the palette, so whitening and speck
 * removal rely on a palette of black then white.
 */
#include "outside/standins/PageWork.h"

#include "platform/image/BitmapConversions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kf::standins {
namespace {

using kf::image::RowOrder;

bool isWhite(const Bitmap& bitonal, int x, int y)
{
    // The leftmost pixel of a byte is its highest bit: x = 10 is in byte 1, shifted down by 5.
    const std::uint8_t byte = bitonal.row(y)[x / 8];
    return (byte >> (7 - x % 8)) & 1;
}

void setWhite(Bitmap& bitonal, int x, int y)
{
    // This can only set a bit, never clear one, so callers rely on black pixels being zero
    // already.
    bitonal.row(y)[x / 8] = static_cast<std::uint8_t>(bitonal.row(y)[x / 8] | (0x80 >> (x % 8)));
}

Bitmap copyTopDown(const Bitmap& page)
{
    Bitmap copy(page.width(), page.height(), page.bitsPerPixel(), RowOrder::TopDown);
    copy.setResolution(page.dpiX(), page.dpiY());
    if (page.isIndexed()) copy.setPalette(page.palette());
    for (int y = 0; y < page.height(); ++y) std::copy_n(page.row(y), page.stride(), copy.row(y));
    return copy;
}

} // namespace

Bitmap greyPage(const Bitmap& page, int channel)
{
    // The channel counts only for 24-bit pages; for other depths it is ignored and the plain grey
    // page comes back.
    if (channel < 0 || channel > 2 || page.bitsPerPixel() != 24) return kf::image::toGrey(page);
    Bitmap grey(page.width(), page.height(), 8, RowOrder::TopDown);
    grey.setResolution(page.dpiX(), page.dpiY());
    grey.setPalette(Bitmap::greyRamp(8));
    // Pixels are stored blue, green, red.
    const int offset = 2 - channel;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) grey.row(y)[x] = page.row(y)[3 * x + offset];
    return grey;
}

std::array<std::uint64_t, 256> histogram(const Bitmap& grey)
{
    std::array<std::uint64_t, 256> counts{};
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) ++counts[grey.row(y)[x]];
    return counts;
}

// Adds up the counts from black until the wanted share is reached. With 1000 pixels and 5 percent,
// 50 are wanted: 30 at level 10 and 40 at level 12 give 12.
int lowPercentile(const std::array<std::uint64_t, 256>& counts, double percent)
{
    std::uint64_t total = 0;
    for (const auto count : counts) total += count;
    const double wanted = total * percent / 100.0;
    std::uint64_t seen = 0;
    for (int level = 0; level < 256; ++level) {
        seen += counts[static_cast<std::size_t>(level)];
        // Without seen > 0, a percent of 0 would answer level 0 even where no pixel has it; so it
        // answers the darkest level present.
        if (seen > 0 && seen >= wanted) return level;
    }
    // Reached for an empty histogram. highPercentile then answers 0, so high lies below low and
    // stretchLevels leaves the levels alone.
    return 255;
}

int highPercentile(const std::array<std::uint64_t, 256>& counts, double percent)
{
    std::uint64_t total = 0;
    for (const auto count : counts) total += count;
    const double wanted = total * percent / 100.0;
    std::uint64_t seen = 0;
    for (int level = 255; level >= 0; --level) {
        seen += counts[static_cast<std::size_t>(level)];
        if (seen > 0 && seen >= wanted) return level;
    }
    return 0;
}

Bitmap stretchLevels(const Bitmap& page, double percent)
{
    // The limits come from the grey page even for a colour page, and one map serves all three
    // channels, so they are not stretched apart from each other.
    const auto counts = histogram(greyPage(page));
    const int low = lowPercentile(counts, percent);
    const int high = highPercentile(counts, percent);
    Bitmap source = page.bitsPerPixel() == 24 ? copyTopDown(page) : greyPage(page);
    // A page of a single level, or an empty one, has no range to stretch, and the division below
    // needs high above low.
    if (high <= low) return source;
    std::array<std::uint8_t, 256> map{};
    for (int level = 0; level < 256; ++level) {
        // With low 40 and high 200, level 120 becomes 127.5, rounded to 128; level 20 comes out
        // negative and is clamped to 0.
        const double value = std::round((level - low) * 255.0 / (high - low));
        map[static_cast<std::size_t>(level)] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    }
    const int samples = source.width() * (source.bitsPerPixel() / 8);
    for (int y = 0; y < source.height(); ++y)
        for (int i = 0; i < samples; ++i) source.row(y)[i] = map[source.row(y)[i]];
    return source;
}

Bitmap thresholdPage(const Bitmap& grey, int threshold)
{
    Bitmap bitonal(grey.width(), grey.height(), 1, RowOrder::TopDown);
    bitonal.setResolution(grey.dpiX(), grey.dpiY());
    bitonal.setPalette({{0, 0, 0}, {255, 255, 255}});
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            if (grey.row(y)[x] >= threshold) setWhite(bitonal, x, y);
    return bitonal;
}

int midpointThreshold(const Bitmap& grey)
{
    const auto counts = histogram(grey);
    // The added 1 rounds a half up: 40 and 201 give 121. A page of one level gets that level,
    // which thresholdPage then turns wholly white.
    return (lowPercentile(counts, 5) + highPercentile(counts, 5) + 1) / 2;
}

Bitmap diffusePage(const Bitmap& grey) { return kf::image::toBitonal(grey, kf::image::BitonalMethod::ErrorDiffusion); }

double inkPercent(const Bitmap& grey)
{
    const auto counts = histogram(grey);
    std::uint64_t ink = 0, total = 0;
    for (int level = 0; level < 256; ++level) {
        total += counts[static_cast<std::size_t>(level)];
        if (level < 128) ink += counts[static_cast<std::size_t>(level)];
    }
    return total ? 100.0 * static_cast<double>(ink) / static_cast<double>(total) : 0.0;
}

double meanChromaPercent(const Bitmap& page)
{
    if (page.bitsPerPixel() != 24 || page.width() == 0 || page.height() == 0) return 0.0;
    double sum = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const std::uint8_t* p = page.row(y) + 3 * x;
            // Each pixel adds 0 (grey) to 255 (a pure primary), so a page half pure red and half
            // white measures 50.
            sum += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        }
    return 100.0 * sum / (255.0 * page.width() * page.height());
}

Bitmap whitenMargins(const Bitmap& page, int top, int bottom, int left, int right)
{
    Bitmap result = copyTopDown(page);
    const auto whiten = [&](int x, int y) {
        if (result.bitsPerPixel() == 1) return setWhite(result, x, y);
        const int bytes = result.bitsPerPixel() / 8;
        std::fill_n(result.row(y) + bytes * x, bytes, std::uint8_t{255});
    };
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x)
            if (y < top || y >= result.height() - bottom || x < left || x >= result.width() - right) whiten(x, y);
    return result;
}

Bitmap rotatePage(const Bitmap& page, int degrees)
{
    if (degrees != 90 && degrees != 180 && degrees != 270) return copyTopDown(page);
    const bool quarter = degrees != 180;
    const int width = quarter ? page.height() : page.width();
    const int height = quarter ? page.width() : page.height();
    Bitmap result(width, height, page.bitsPerPixel(), RowOrder::TopDown);
    // A quarter turn swaps the axes, so the two resolutions must swap with the width and height.
    result.setResolution(quarter ? page.dpiY() : page.dpiX(), quarter ? page.dpiX() : page.dpiY());
    if (page.isIndexed()) result.setPalette(page.palette());
    const int bytes = page.bitsPerPixel() / 8;
    // The loop runs over the result and looks up the source pixel for each place, so none is
    // missed or written twice. For 90 degrees on a page 200 high, the result's top left pixel
    // comes from (0, 199), the bottom left.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int sx = x, sy = y;
            if (degrees == 90) sx = y, sy = page.height() - 1 - x;
            else if (degrees == 180) sx = page.width() - 1 - x, sy = page.height() - 1 - y;
            else sx = page.width() - 1 - y, sy = x;
            // One-bit pixels have no whole byte to copy, so they are moved bit by bit.
            if (bytes == 0) {
                if (isWhite(page, sx, sy)) setWhite(result, x, y);
            } else {
                std::copy_n(page.row(sy) + bytes * sx, bytes, result.row(y) + bytes * x);
            }
        }
    return result;
}

// Each black area is gathered by a flood fill with its own stack, which spares deep recursion on
// large areas. Its pixels are held until the bounding box is known, since only then can it be
// judged. The box decides, not the pixel count: a diagonal line of three pixels needs a limit of 3
// x 3.
Bitmap removeSpecks(const Bitmap& bitonal, int width, int height)
{
    Bitmap result = copyTopDown(bitonal);
    const int w = result.width(), h = result.height();
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(w) * h, 0);
    std::vector<std::pair<int, int>> area, stack;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (seen[static_cast<std::size_t>(y0) * w + x0] || isWhite(result, x0, y0)) continue;
            area.clear();
            stack.assign(1, {x0, y0});
            seen[static_cast<std::size_t>(y0) * w + x0] = 1;
            int minX = x0, maxX = x0, minY = y0, maxY = y0;
            while (!stack.empty()) {
                // Taken as a copy, because pop_back ends the life of the element.
                const auto [x, y] = stack.back();
                stack.pop_back();
                area.emplace_back(x, y);
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        auto& mark = seen[static_cast<std::size_t>(ny) * w + nx];
                        if (mark || isWhite(result, nx, ny)) continue;
                        // Marked when pushed, not when popped, so a pixel with several black
                        // neighbours enters the stack only once.
                        mark = 1;
                        stack.emplace_back(nx, ny);
                    }
            }
            const bool touchesEdge = minX == 0 || minY == 0 || maxX == w - 1 || maxY == h - 1;
            if (!touchesEdge && maxX - minX + 1 <= width && maxY - minY + 1 <= height)
                for (const auto& [x, y] : area) setWhite(result, x, y);
        }
    return result;
}

} // namespace kf::standins
