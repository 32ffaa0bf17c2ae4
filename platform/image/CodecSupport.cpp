/*
 * Gives the codecs bitmap rows as grey or blue-green-red bytes, limits on declared picture sizes,
 * resolution conversions and buffered output. Both size checks report through throwCorrupt, so a
 * refusal names its source and format. The row functions keep no state, while BufferedFile gathers
 * small writes in a string and needs commit() as the last call, or the bytes still waiting are
 * lost.
 */
#include "platform/image/CodecSupport.h"

#include "platform/core/HResult.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace kf::image::detail {

using kf::core::HResultError;

void throwCorrupt(std::string_view source, std::string_view format, std::string_view detail)
{
    throw HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                       std::string(source) + ": damaged or truncated " + std::string(format) + " data (" +
                           std::string(detail) + ")");
}

void throwUnsupported(std::string_view source, std::string_view format, std::string_view detail)
{
    throw HResultError(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
                       std::string(source) + ": unsupported " + std::string(format) + " (" + std::string(detail) + ")");
}

void checkPictureSize(std::string_view source, std::string_view format, std::uint64_t width, std::uint64_t height,
                      int bitsPerPixel)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    // This comes first: sides of at most INT32_MAX keep the product below under 64 bits and make
    // the cast to int exact, and a height above zero makes the division possible.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        throwCorrupt(source, format, "picture size out of range: " + size);
    if (width * height > kMaxPicturePixels)
        throwCorrupt(source, format, "picture of " + size + ", larger than any page (at most " +
                                         std::to_string(kMaxPicturePixels) + " pixels)");
    // Dividing the limit by the height avoids a stride times height product that could overflow.
    if (Bitmap::strideFor(static_cast<int>(width), bitsPerPixel) > Bitmap::kMaxBytes / height)
        throwCorrupt(source, format, "picture size out of range: " + size);
}

void checkDataFits(std::string_view source, std::string_view format, std::uint64_t neededBytes,
                   std::uint64_t availableBytes)
{
    if (neededBytes > availableBytes)
        throwCorrupt(source, format, "the picture needs " + std::to_string(neededBytes) + " bytes of data; the file can give " +
                                         std::to_string(availableBytes));
}

void greyRow(const Bitmap& bitmap, int y, std::uint8_t* out)
{
    const std::uint8_t* row = bitmap.row(y);
    const int width = bitmap.width();
    const int bits = bitmap.bitsPerPixel();
    if (bitmap.isIndexed()) {
        // With the ramp palette an index already is its grey level.
        if (bits == 8 && bitmap.hasGreyRampPalette()) {
            std::memcpy(out, row, static_cast<std::size_t>(width));
            return;
        }
        // Luminance is worked out once per palette entry, then looked up for each pixel.
        std::uint8_t levels[256];
        const auto& palette = bitmap.palette();
        for (std::size_t i = 0; i < palette.size(); ++i)
            levels[i] = luminance(palette[i].blue, palette[i].green, palette[i].red);
        for (int x = 0; x < width; ++x) out[x] = levels[pixelIndex(row, x, bits)];
        return;
    }
    // Three or four bytes a pixel; the fourth is stepped over.
    const int step = bits / 8;
    for (int x = 0; x < width; ++x, row += step) out[x] = luminance(row[0], row[1], row[2]);
}

void bgrRow(const Bitmap& bitmap, int y, std::uint8_t* out)
{
    const std::uint8_t* row = bitmap.row(y);
    const int width = bitmap.width();
    const int bits = bitmap.bitsPerPixel();
    if (bits == 24) {
        std::memcpy(out, row, static_cast<std::size_t>(width) * 3);
        return;
    }
    if (bits == 32) {
        for (int x = 0; x < width; ++x, row += 4, out += 3) std::memcpy(out, row, 3);
        return;
    }
    const auto& palette = bitmap.palette();
    for (int x = 0; x < width; ++x, out += 3) {
        const auto& e = palette[pixelIndex(row, x, bits)];
        out[0] = e.blue;
        out[1] = e.green;
        out[2] = e.red;
    }
}

void swapRedBlue(std::uint8_t* pixels, int count, int step)
{
    for (int x = 0; x < count; ++x, pixels += step) std::swap(pixels[0], pixels[2]);
}

double dpiFromPixelsPerMetre(double pixelsPerMetre)
{
    if (pixelsPerMetre <= 0) return 0;
    const double dpi = pixelsPerMetre * 0.0254;
    // A rounded value is kept only if it converts back to the same metric number: 11800 gives
    // 299.72, but 300 dpi would be 11811, so 299.72 stays.
    const double whole = std::round(dpi);
    // 300 dpi is stored as 11811 pixels per metre, which reads back as 299.9994 dpi.
    return std::lround(whole / 0.0254) == std::lround(pixelsPerMetre) ? whole : dpi;
}

std::uint32_t pixelsPerMetre(double dpi)
{
    // 300 dpi gives 11811.02, stored as 11811; zero or less gives 0, which dpiFromPixelsPerMetre
    // also returns as 0.
    return dpi > 0 ? static_cast<std::uint32_t>(std::lround(dpi / 0.0254)) : 0;
}

BufferedFile::BufferedFile(const std::filesystem::path& target) : m_file(target)
{
    // The reserved 256 KiB is also the threshold write() compares with, through capacity().
    m_buffer.reserve(std::size_t{1} << 18);
}

void BufferedFile::write(const void* data, std::size_t size)
{
    // Flushing before the size test keeps the bytes in order: a piece as large as the buffer goes
    // straight to the file, behind everything written earlier.
    if (m_buffer.size() + size > m_buffer.capacity()) flush();
    if (size >= m_buffer.capacity()) {
        m_file.write({static_cast<const char*>(data), size});
        return;
    }
    m_buffer.append(static_cast<const char*>(data), size);
}

void BufferedFile::flush()
{
    m_file.write(m_buffer);
    m_buffer.clear();
}

void BufferedFile::commit()
{
    // The buffered tail has to reach the companion file before it is renamed.
    flush();
    m_file.commit();
}

} // namespace kf::image::detail
