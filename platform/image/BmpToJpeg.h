#pragma once
// A BMP page file coded as a JPEG file without holding the page: a band of rows at a time goes from the BMP
// into the encoder and the coded bytes into the new file as they come, so neither the page nor its JPEG is
// ever whole in memory.
#include <filesystem>

namespace kf::image {

// Writes jpeg with the bytes writeJpeg(jpeg, readBmp(bmp), quality) writes, for a BMP of 24 bits or of 8 bits
// with the grey ramp palette; the file appears only when complete and flushed, a file already there stays as
// it was on failure. False, with nothing written, for any other BMP. Throws HResultError as readBmp does for
// a damaged or unreadable BMP, and as writeJpeg does.
bool writeJpegOfBmp(const std::filesystem::path& bmp, const std::filesystem::path& jpeg, int quality);

} // namespace kf::image
