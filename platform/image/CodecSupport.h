#pragma once
// Helpers shared by the codecs of the image layer; not part of its public interface.
#include "platform/core/Files.h"
#include "platform/image/Bitmap.h"
#include "platform/image/ImageInfo.h"

#include <cstdint>
#include <string>
#include <span>
#include <string_view>

namespace kf::image::detail {

// Damaged or truncated input: HRESULT_FROM_WIN32(ERROR_INVALID_DATA) naming the source and the format.
[[noreturn]] void throwCorrupt(std::string_view source, std::string_view format, std::string_view detail);
// Valid input of a kind this layer does not read or write: HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED).
[[noreturn]] void throwUnsupported(std::string_view source, std::string_view format, std::string_view detail);

// The most pixels a reader accepts in one picture: more than a scanner's largest page at 1200 dpi (A3,
// 14031 x 19843; legal, 10200 x 16800) with room to spare. A file declaring more is refused before any
// pixel memory is taken, so that no file can cost much more memory than a real page.
constexpr std::uint64_t kMaxPicturePixels = 300000000;
// Refuses a declared picture before its bitmap is allocated: ERROR_INVALID_DATA for a size below one
// pixel, more than kMaxPicturePixels, or a bitmap of bitsPerPixel past Bitmap::kMaxBytes.
void checkPictureSize(std::string_view source, std::string_view format, std::uint64_t width, std::uint64_t height,
                      int bitsPerPixel);
// Refuses pixel data that cannot come from the file: ERROR_INVALID_DATA when the picture needs more
// bytes than the file's data can give (its own size for uncompressed rows, that size times the codec's
// largest expansion for compressed data).
void checkDataFits(std::string_view source, std::string_view format, std::uint64_t neededBytes,
                   std::uint64_t availableBytes);

// Grey level of a colour with the usual luminance weights (0.299 red, 0.587 green, 0.114 blue).
inline std::uint8_t luminance(unsigned blue, unsigned green, unsigned red)
{
    return static_cast<std::uint8_t>((red * 19595u + green * 38470u + blue * 7471u + 32768u) >> 16);
}

// Palette index of pixel x in a row of an indexed bitmap.
inline unsigned pixelIndex(const std::uint8_t* row, int x, int bitsPerPixel)
{
    const auto i = static_cast<std::size_t>(x);
    switch (bitsPerPixel) {
    case 1: return (row[i >> 3] >> (7 - (i & 7))) & 1u;
    case 4: return (row[i >> 1] >> ((i & 1) ? 0 : 4)) & 0xFu;
    default: return row[i];
    }
}

// True for indexed bitmaps whose colours are all grey: they are written as one grey channel.
inline bool isGreyscale(const Bitmap& bitmap) { return bitmap.isIndexed() && bitmap.hasGreyPalette(); }

// Row y of any bitmap as width grey levels, or as width blue-green-red triplets.
void greyRow(const Bitmap& bitmap, int y, std::uint8_t* out);
void bgrRow(const Bitmap& bitmap, int y, std::uint8_t* out);
// Swaps the first and third byte of each of count pixels that are step bytes apart (RGB <-> BGR).
void swapRedBlue(std::uint8_t* pixels, int count, int step);

// Resolution conversions; a metric value that came from a whole number of dots per inch gives it back.
double dpiFromPixelsPerMetre(double pixelsPerMetre);
std::uint32_t pixelsPerMetre(double dpi);

// Header readers of readImageInfo for the formats whose library parses the headers; data is the whole
// file. Throw HResultError(ERROR_INVALID_DATA) for headers that cannot be read.
ImageInfo jpegInfo(std::span<const std::uint8_t> data, std::string_view source);
ImageInfo jpeg2000Info(std::span<const std::uint8_t> data, std::string_view source);

// Output through a companion file with a large buffer; commit() renames it over the target.
class BufferedFile {
public:
    explicit BufferedFile(const std::filesystem::path& target);
    void write(const void* data, std::size_t size);
    void commit();
    kf::core::CompanionFile& file() { return m_file; }

private:
    void flush();
    kf::core::CompanionFile m_file;
    std::string m_buffer;
};

} // namespace kf::image::detail
