/*
 * Turns a PNG file into the 32-bit pixels of a picture, row by row from row 0. Converting to
 * colour first means the loop has only one pixel layout to handle.
 */
#include "outside/devicekit/DevicePicture.h"

#include "platform/image/BitmapConversions.h"
#include "platform/image/Png.h"

namespace kf::devicekit {

PictureBits readDevicePicture(const std::filesystem::path& file)
{
    const kf::image::Bitmap colour = kf::image::toColour(kf::image::readPng(file));
    PictureBits bits;
    bits.width = colour.width();
    bits.height = colour.height();
    bits.pixels.reserve(static_cast<std::size_t>(bits.width) * static_cast<std::size_t>(bits.height));
    for (int y = 0; y < colour.height(); ++y) {
        const std::uint8_t* row = colour.row(y);
        // 24-bit rows hold blue, green, red. White is the icon's mask: those pixels are transparent.
        for (int x = 0; x < colour.width(); ++x) {
            // Bytes 0x10, 0x20, 0x30 give 0x302010, stored opaque as 0xFF302010; pure white stays
            // 0x00FFFFFF, with alpha 0.
            const std::uint32_t rgb = (std::uint32_t{row[3 * x + 2]} << 16) | (std::uint32_t{row[3 * x + 1]} << 8) | row[3 * x];
            bits.pixels.push_back(rgb == 0xFFFFFFu ? rgb : 0xFF000000u | rgb);
        }
    }
    return bits;
}

} // namespace kf::devicekit
