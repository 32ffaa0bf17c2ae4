/*
 * Converts a bitmap to another depth by decoding it one row at a time into grey or blue-green-red
 * through shared row helpers, and writing into a fresh top-down target. Each conversion starts
 * from sameSize, which refuses an empty source and carries the resolution over. toBitonal puts a
 * grey row in between, then either compares each level with the threshold or also passes rounding
 * errors on to pixels still to come.
 */
#include "platform/image/BitmapConversions.h"

#include "platform/core/HResult.h"
#include "platform/image/CodecSupport.h"

#include <algorithm>
#include <vector>

namespace kf::image {

namespace {

Bitmap sameSize(const Bitmap& source, int bitsPerPixel)
{
    if (source.isEmpty()) throw kf::core::HResultError(E_INVALIDARG, "empty bitmap");
    Bitmap target(source.width(), source.height(), bitsPerPixel);
    target.setResolution(source.dpiX(), source.dpiY());
    return target;
}

void setBit(std::uint8_t* row, int x, bool white)
{
    // Bits are only set, never cleared, so the row must start as zeros, as a new bitmap's does.
    // Pixel 10 sets 0x20 in byte 1.
    if (white) row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
}

} // namespace

Bitmap toGrey(const Bitmap& source)
{
    Bitmap target = sameSize(source, 8);
    for (int y = 0; y < source.height(); ++y) detail::greyRow(source, y, target.row(y));
    return target;
}

Bitmap toColour(const Bitmap& source)
{
    Bitmap target = sameSize(source, 24);
    for (int y = 0; y < source.height(); ++y) detail::bgrRow(source, y, target.row(y));
    return target;
}

Bitmap toBitonal(const Bitmap& source, BitonalMethod method, int threshold)
{
    Bitmap target = sameSize(source, 1);
    target.setPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    // Keeps plain thresholding sensible at both ends: level 0 stays black and level 255 stays
    // white.
    threshold = std::clamp(threshold, 1, 255);
    const int width = source.width();
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
    if (method == BitonalMethod::Threshold) {
        for (int y = 0; y < source.height(); ++y) {
            detail::greyRow(source, y, grey.data());
            std::uint8_t* out = target.row(y);
            for (int x = 0; x < width; ++x) setBit(out, x, grey[static_cast<std::size_t>(x)] >= threshold);
        }
        return target;
    }
    // Errors of the current and the next row, with one guard cell on each side.
    std::vector<int> current(static_cast<std::size_t>(width) + 2), next(current.size());
    for (int y = 0; y < source.height(); ++y) {
        detail::greyRow(source, y, grey.data());
        std::fill(next.begin(), next.end(), 0);
        std::uint8_t* out = target.row(y);
        for (int x = 0; x < width; ++x) {
            const auto cell = static_cast<std::size_t>(x) + 1;
            // Errors are stored in sixteenths, the weights 7, 3, 5 and 1 adding up to 16, and
            // divided only here. A level of 100 under threshold 128 turns black with error 100, so
            // its right neighbour receives 700 / 16 = 43.
            const int wanted = grey[static_cast<std::size_t>(x)] + current[cell] / 16;
            const bool white = wanted >= threshold;
            setBit(out, x, white);
            const int error = wanted - (white ? 255 : 0);
            current[cell + 1] += error * 7;
            next[cell - 1] += error * 3;
            next[cell] += error * 5;
            next[cell + 1] += error;
        }
        // The errors gathered for the row below become current; the used row is cleared at the top
        // of the next pass.
        std::swap(current, next);
    }
    return target;
}

} // namespace kf::image
