#pragma once
// JPEG files through libjpeg-turbo.
#include "platform/image/Bitmap.h"
#include "platform/image/ImageInfo.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace kf::image {

// Reads a JPEG file: grey pictures give 8 bits with the grey ramp, colour pictures 24 bits. The
// resolution comes from the JFIF density. Throws HResultError: the file system's error,
// ERROR_INVALID_DATA for damaged or truncated data, ERROR_NOT_SUPPORTED for CMYK pictures.
Bitmap readJpeg(const std::filesystem::path& file);
// The same for JPEG data in memory; sourceName names it in error texts.
Bitmap decodeJpeg(std::span<const std::uint8_t> data, std::string_view sourceName = "JPEG data");

// Proves JPEG data whole without making its pixels: every scan is read and its entropy-coded data decoded,
// but neither the inverse DCT nor the colour conversion runs (a fraction of a decode). Whatever
// decodeJpeg refuses is refused here with the same error, damaged or cut-short data included. Answers
// what the headers say (size, resolution, samples).
ImageInfo checkJpeg(std::span<const std::uint8_t> data, std::string_view sourceName = "JPEG data");

// Reads a JPEG file at 1/denominator of its size (1, 2, 4 or 8; each side rounded up), scaled while it is
// decoded, for previews. The resolution shrinks with it. Throws HResultError as readJpeg, E_INVALIDARG for
// another denominator.
Bitmap readJpegReduced(const std::filesystem::path& file, int denominator);

// Encodes bitmap at quality 1 to 100 (libjpeg's scale; 75 is its default). Bitmaps with a grey palette,
// bitonal ones included, become one grey channel; all others colour. The resolution goes into the JFIF
// header in dots per inch. Throws HResultError.
std::vector<std::uint8_t> encodeJpeg(const Bitmap& bitmap, int quality);
// Encodes into a file that appears only when complete; a file already there stays as it was on failure.
void writeJpeg(const std::filesystem::path& file, const Bitmap& bitmap, int quality);

} // namespace kf::image
