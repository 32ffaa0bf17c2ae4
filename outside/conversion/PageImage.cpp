/*
 * Prepares page bitmaps for writing: reduces them to a resolution limit, cuts out areas and picks
 * the coding options. Both resolution functions share one reduction, which answers nothing when
 * the size would not change, so callers can go on using the page they hold. Cropping works on
 * whole bytes where it can and on packed pixels below 8 bits.
 */
#include "outside/conversion/PageImage.h"

#include "platform/core/HResult.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kf::conversion {

using kf::image::Bitmap;

namespace {

// The pixel count along one axis at the limited resolution.
int limitedSize(int pixels, double dpi, double maxDpi)
{
    if (maxDpi <= 0 || dpi <= maxDpi) return pixels;
    // 2550 pixels at 300 dpi with a limit of 200 become 1700; the lower bound of 1 keeps a very
    // thin page from vanishing.
    return std::max(1, static_cast<int>(std::lround(pixels * maxDpi / dpi)));
}

// Pixel x of a row of 1 or 4 bits per pixel, the leftmost pixel in the high bits.
unsigned packedPixel(const std::uint8_t* row, int x, int bits)
{
    const int perByte = 8 / bits;
    // With 4 bits, pixel 0 has shift 4 and pixel 1 shift 0; with 1 bit, pixel 10 is in byte 1 at
    // shift 5.
    const int shift = 8 - bits * (x % perByte + 1);
    return (row[x / perByte] >> shift) & ((1u << bits) - 1);
}

void setPackedPixel(std::uint8_t* row, int x, int bits, unsigned value)
{
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    // The mask confines the write to this pixel, so its neighbours in the same byte keep their
    // values.
    const auto mask = static_cast<std::uint8_t>(((1u << bits) - 1) << shift);
    row[x / perByte] = static_cast<std::uint8_t>((row[x / perByte] & ~mask) | ((value << shift) & mask));
}

} // namespace

Bitmap atOutputResolution(Bitmap page, double maxDpiX, double maxDpiY)
{
    std::optional<Bitmap> reduced = reducedToOutputResolution(page, maxDpiX, maxDpiY);
    return reduced ? std::move(*reduced) : std::move(page);
}

std::optional<Bitmap> reducedToOutputResolution(const Bitmap& page, double maxDpiX, double maxDpiY)
{
    // If both limits are 0 they stay 0, and limitedSize then leaves both axes alone.
    if (maxDpiX <= 0) maxDpiX = maxDpiY;
    if (maxDpiY <= 0) maxDpiY = maxDpiX;
    if (page.dpiX() <= 0 || page.dpiY() <= 0) return std::nullopt;
    const int width = limitedSize(page.width(), page.dpiX(), maxDpiX);
    const int height = limitedSize(page.height(), page.dpiY(), maxDpiY);
    // Sizes are compared after rounding: 100 pixels at 201 dpi limited to 200 round back to 100,
    // which counts as no reduction.
    if (width == page.width() && height == page.height()) return std::nullopt;
    Bitmap reduced = kf::image::resample(page, width, height);
    // An axis already below its limit was not scaled, so it keeps its own resolution.
    reduced.setResolution(std::min(page.dpiX(), maxDpiX), std::min(page.dpiY(), maxDpiY));
    // Averaging makes greys of black and white; a bitonal page is thresholded back at mid-grey.
    if (page.bitsPerPixel() == 1) reduced = kf::image::toBitonal(reduced, kf::image::BitonalMethod::Threshold);
    return reduced;
}

Bitmap cropBitmap(const Bitmap& bitmap, int left, int top, int width, int height)
{
    if (left < 0 || top < 0 || width < 1 || height < 1 || left + width > bitmap.width() ||
        top + height > bitmap.height())
        throw kf::core::HResultError(E_INVALIDARG, "crop area outside the page");
    const int bits = bitmap.bitsPerPixel();
    Bitmap cropped(width, height, bits, bitmap.rowOrder());
    // Pixel values are copied as raw indices, which mean the same colours only with the same
    // palette.
    if (bitmap.isIndexed()) cropped.setPalette(bitmap.palette());
    cropped.setResolution(bitmap.dpiX(), bitmap.dpiY());
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = bitmap.row(top + y);
        std::uint8_t* to = cropped.row(y);
        if (bits >= 8) {
            const std::size_t bytesPerPixel = static_cast<std::size_t>(bits / 8);
            std::memcpy(to, from + static_cast<std::size_t>(left) * bytesPerPixel,
                        static_cast<std::size_t>(width) * bytesPerPixel);
        } else {
            // The left edge may fall inside a byte (at 4 bits, left 3 is the low half of byte 1),
            // so pixels are shifted one by one.
            for (int x = 0; x < width; ++x) setPackedPixel(to, x, bits, packedPixel(from, left + x, bits));
        }
    }
    return cropped;
}

kf::image::WriteOptions writeOptionsFor(kf::image::ImageFormat format, const Bitmap& page, int jpegQuality)
{
    kf::image::WriteOptions options;
    options.format = format;
    options.jpegQuality = jpegQuality;
    // Group 4 codes only bitonal data, so the choice follows the depth of the page actually
    // written, after any reduction.
    options.tiff.compression =
        page.bitsPerPixel() == 1 ? kf::image::TiffCompression::Group4 : kf::image::TiffCompression::Lzw;
    return options;
}

} // namespace kf::conversion
