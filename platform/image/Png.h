#pragma once
// PNG files through libpng.
#include "platform/image/Bitmap.h"

#include <filesystem>

namespace kf::image {

// Reads a PNG file. Bitonal grey pictures give 1 bit, other grey pictures 8 bits with the grey ramp;
// palette pictures keep their palette (1, 4 or 8 bits); colour pictures give 24 bits. Alpha is dropped,
// 16-bit samples are reduced to 8. The resolution comes from the pHYs chunk. Throws HResultError: the
// file system's error, or ERROR_INVALID_DATA for damaged or truncated data.
Bitmap readPng(const std::filesystem::path& file);

// Writes bitmap as a PNG: the grey ramp as grey samples, other palettes as a palette, 24 and 32 bits as
// RGB; the resolution in a pHYs chunk. The file appears only when complete; a file already there stays
// as it was on failure. Throws HResultError.
void writePng(const std::filesystem::path& file, const Bitmap& bitmap);

} // namespace kf::image
