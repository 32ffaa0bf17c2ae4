#include "platform/image/BmpToJpeg.h"

#include "platform/core/Files.h"
#include "platform/image/Bmp.h"
#include "platform/image/Jpeg.h"

#include <algorithm>
#include <span>

namespace kf::image {

bool writeJpegOfBmp(const std::filesystem::path& bmp, const std::filesystem::path& jpeg, int quality)
{
    BmpRowReader reader(bmp);
    const bool colour = reader.bitsPerPixel() == 24;
    const Palette ramp = Bitmap::greyRamp(8);
    const auto sameEntry = [](const PaletteEntry& a, const PaletteEntry& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; };
    const bool greyRamp = reader.bitsPerPixel() == 8 && reader.palette().size() >= ramp.size() &&
                          std::equal(ramp.begin(), ramp.end(), reader.palette().begin(), sameEntry);
    if (!colour && !greyRamp) return false;
    kf::core::CompanionFile out(jpeg);
    const JpegRows rows{reader.width(), reader.height(), greyRamp, reader.dpiX(), reader.dpiY(), [&] { return reader.nextRows(); }};
    encodeJpegRows(rows, quality, [&](std::span<const std::uint8_t> part) { out.write({reinterpret_cast<const char*>(part.data()), part.size()}); });
    out.commit();
    return true;
}

} // namespace kf::image
