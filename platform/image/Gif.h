#pragma once
// GIF files through giflib.
#include "platform/image/Bitmap.h"

#include <filesystem>

namespace kf::image {

// Reads the first picture of a GIF file: 1 bit when its colour table has two colours, else 8 bits, with
// the colour table as palette. A picture smaller than the file's screen gives a bitmap of its own size. GIF stores no resolution: the bitmap's is 0. Throws HResultError: the
// file system's error, or ERROR_INVALID_DATA for damaged or truncated data.
Bitmap readGif(const std::filesystem::path& file);

// Writes bitmap as a GIF. Indexed bitmaps keep their palette; 24 and 32-bit ones are reduced to a
// palette of at most 256 colours. The file gets the normal permissions (0666 less the umask) and
// appears only when complete; a file already there stays as it was on failure. Throws HResultError.
void writeGif(const std::filesystem::path& file, const Bitmap& bitmap);

} // namespace kf::image
