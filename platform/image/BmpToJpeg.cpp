/*
 * Pulls bands of rows from the BMP reader through one callback while the encoder pushes coded
 * bytes out through another, once the depth and palette show that the pixels fit a grey or a
 * colour JPEG.
 */
#include "platform/image/BmpToJpeg.h"

#include "platform/core/Files.h"
#include "platform/image/Bmp.h"
#include "platform/image/Jpeg.h"

#include <span>

namespace kf::image {

bool writeJpegOfBmp(const std::filesystem::path& bmp, const std::filesystem::path& jpeg, int quality)
{
    BmpRowReader reader(bmp);
    const bool colour = reader.bitsPerPixel() == 24;
    const bool greyRamp = reader.bitsPerPixel() == 8 && Bitmap::isGreyRamp(reader.palette(), 8);
    if (!colour && !greyRamp) return false;
    // Opened only after the depth check, so a refused BMP leaves the target alone.
    kf::core::CompanionFile out(jpeg);
    const JpegRows rows{reader.width(), reader.height(), greyRamp, reader.dpiX(), reader.dpiY(), [&] { return reader.nextRows(); }};
    encodeJpegRows(rows, quality, [&](std::span<const std::uint8_t> part) { out.write({reinterpret_cast<const char*>(part.data()), part.size()}); });
    out.commit();
    return true;
}

} // namespace kf::image
