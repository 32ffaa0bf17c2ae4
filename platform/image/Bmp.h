#pragma once
// Windows bitmap files, read and written by our own code.
#include "platform/image/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace kf::image {

// Reads an uncompressed BMP of 1, 4, 8, 24 or 32 bits (32 bits also with the standard bit-field masks).
// The bitmap keeps the file's row order and colour table; the resolution comes from the pixels per metre.
// Throws HResultError: the file system's error, ERROR_INVALID_DATA for a damaged or truncated file,
// ERROR_NOT_SUPPORTED for compressed or 16-bit files.
Bitmap readBmp(const std::filesystem::path& file);

// A BMP file's rows read a band at a time from the top of the picture into one buffer that every band
// uses again, for a caller that codes a page row by row without holding it whole. The file stays open
// while the reader lives; a bottom-up file's bands are read from its end.
class BmpRowReader {
public:
    // About the bytes of a band: enough rows to read the file in few calls, few enough to stay in a
    // processor's cache while they are coded.
    static constexpr std::size_t kBandBytes = 256 * 1024;

    // Opens file and reads its headers; throws as readBmp does for every file readBmp refuses, before a
    // row is read. A band holds as many whole rows as fit in bandBytes, at least one.
    explicit BmpRowReader(const std::filesystem::path& file, std::size_t bandBytes = kBandBytes);
    ~BmpRowReader();
    BmpRowReader(const BmpRowReader&) = delete;
    BmpRowReader& operator=(const BmpRowReader&) = delete;

    int width() const;
    int height() const;
    int bitsPerPixel() const;
    double dpiX() const;   // as readBmp gives them
    double dpiY() const;
    const Palette& palette() const;   // the colour table of 1-, 4- and 8-bit files, else empty

    // The next band's rows from the top, each as stored (the stride of Bitmap::strideFor); empty once every
    // row was given. They stay valid until the next call. Throws HResultError: ERROR_INVALID_DATA when the
    // file ends before the band (it shrank since it was opened), the file system's error.
    std::span<const std::uint8_t* const> nextRows();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Writes bitmap as a BMP: 1, 8 or 24 bits (a 4-bit bitmap is written as 8 bits, a 32-bit one as 24).
// Layout: the 14-byte file header, the 40-byte info header (no compression, biSizeImage = rows x stride,
// resolution in pixels per metre, biClrUsed and biClrImportant 0), the full colour table (8 bytes for
// 1 bit, 1024 bytes for 8 bits, none for 24), then the rows padded to four bytes, bottom-up (positive
// biHeight) or top-down (negative biHeight) as asked; bfOffBits = 54 + colour table, bfSize = bfOffBits +
// biSizeImage. The file appears only when complete. Throws HResultError; a file already there stays as it was.
void writeBmp(const std::filesystem::path& file, const Bitmap& bitmap, RowOrder order = RowOrder::BottomUp);

// The resolution in dots per inch that readBmp gives a file storing pixelsPerMetre: the whole number of
// dots per inch it came from where there is one, else the exact conversion; 0 for no resolution.
double bmpResolution(std::int32_t pixelsPerMetre);

} // namespace kf::image
