#pragma once
// Windows bitmap files, read and written by our own code.
#include "platform/image/Bitmap.h"

#include <cstdint>
#include <filesystem>

namespace kf::image {

// Reads an uncompressed BMP of 1, 4, 8, 24 or 32 bits (32 bits also with the standard bit-field masks).
// The bitmap keeps the file's row order and colour table; the resolution comes from the pixels per metre.
// Throws HResultError: the file system's error, ERROR_INVALID_DATA for a damaged or truncated file,
// ERROR_NOT_SUPPORTED for compressed or 16-bit files.
Bitmap readBmp(const std::filesystem::path& file);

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
