/*
 * Holds the rules an in-memory picture must keep: the constructors check depth and size, fix the
 * row stride and size the pixel buffer, so row access can later rely on all three agreeing.
 * Indexed pictures start with a grey ramp, which setPalette may replace with another table of full
 * length. greyRamp is the single source of that ramp, both for filling new palettes and for
 * testing given ones.
 */
#include "platform/image/Bitmap.h"

#include "platform/core/HResult.h"

#include <string>
#include <utility>

namespace kf::image {

using kf::core::HResultError;

std::size_t Bitmap::strideFor(int width, int bitsPerPixel)
{
    const auto bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel);
    // Rounds up to whole 32-bit units, then counts bytes: 10 pixels of 24 bits are 240 bits, (240
    // + 31) / 32 gives 8 units, so 32 bytes.
    return (bits + 31) / 32 * 4;
}

Bitmap::Bitmap(int width, int height, int bitsPerPixel, RowOrder order) : Bitmap(width, height, bitsPerPixel, order, PixelBytes())
{
}

Bitmap::Bitmap(int width, int height, int bitsPerPixel, RowOrder order, PixelBytes pixels)
    : m_width(width), m_height(height), m_bitsPerPixel(bitsPerPixel), m_order(order)
{
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        throw HResultError(E_INVALIDARG, "unsupported bitmap depth " + std::to_string(bitsPerPixel));
    if (width < 1 || height < 1)
        throw HResultError(E_INVALIDARG,
                           "empty bitmap size " + std::to_string(width) + " x " + std::to_string(height));
    m_stride = strideFor(width, bitsPerPixel);
    // Dividing the limit avoids a product that could overflow; height is at least 1 here, so the
    // division is defined.
    if (m_stride > kMaxBytes / static_cast<std::size_t>(height))
        throw HResultError(E_OUTOFMEMORY, "bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                                              " pixels is too large");
    m_pixels = std::move(pixels);
    m_pixels.resize(m_stride * static_cast<std::size_t>(height));
    if (isIndexed()) m_palette = greyRamp(bitsPerPixel);
}

PixelBytes Bitmap::takePixels()
{
    // The buffer has to leave before the reset, which also clears size, stride and palette so that
    // they no longer describe pixels that are gone.
    PixelBytes pixels = std::move(m_pixels);
    *this = Bitmap();
    return pixels;
}

void Bitmap::setResolution(double dpiX, double dpiY)
{
    m_dpiX = dpiX > 0 ? dpiX : 0;
    m_dpiY = dpiY > 0 ? dpiY : 0;
}

void Bitmap::setPalette(Palette palette)
{
    if (!isIndexed()) throw HResultError(E_INVALIDARG, "a palette needs an indexed bitmap");
    const std::size_t entries = std::size_t{1} << m_bitsPerPixel;
    if (palette.size() > entries)
        throw HResultError(E_INVALIDARG, "palette of " + std::to_string(palette.size()) + " entries for " +
                                             std::to_string(m_bitsPerPixel) + " bits per pixel");
    // With a full table, any index a pixel of this depth can hold has an entry.
    palette.resize(entries);
    m_palette = std::move(palette);
}

bool Bitmap::hasGreyPalette() const
{
    if (!isIndexed()) return false;
    for (const auto& e : m_palette)
        if (e.red != e.green || e.green != e.blue) return false;
    return true;
}

bool Bitmap::hasGreyRampPalette() const { return isIndexed() && isGreyRamp(m_palette, m_bitsPerPixel); }

bool Bitmap::isGreyRamp(const Palette& palette, int bitsPerPixel)
{
    const Palette ramp = greyRamp(bitsPerPixel);
    // Extra entries beyond the ramp are accepted, and the reserved byte is not compared.
    if (palette.size() < ramp.size()) return false;
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        const auto& e = palette[i];
        if (e.red != ramp[i].red || e.green != ramp[i].green || e.blue != ramp[i].blue) return false;
    }
    return true;
}

Palette Bitmap::greyRamp(int bitsPerPixel)
{
    const int entries = 1 << bitsPerPixel;
    Palette palette(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        // The first level is 0 and the last 255; with 4 bits, index 1 gives 255 / 15 = 17.
        const auto level = static_cast<std::uint8_t>(i * 255 / (entries - 1));
        palette[static_cast<std::size_t>(i)] = {level, level, level, 0};
    }
    return palette;
}

} // namespace kf::image
