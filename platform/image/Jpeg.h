#pragma once
// JPEG files through libjpeg-turbo.
#include "platform/image/Bitmap.h"
#include "platform/image/ImageInfo.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// A picture whose rows reach the encoder a band at a time, top row first, so that it is never whole in
// memory.
struct JpegRows {
    int width = 0;
    int height = 0;
    bool isGrey = false;   // rows of width grey levels; else of width blue-green-red triplets
    double dpiX = 0;       // into the JFIF header as encodeJpeg puts them
    double dpiY = 0;
    // The next rows; called until height rows came. What it throws stops the encoding and reaches the caller.
    std::function<std::span<const std::uint8_t* const>()> next;
};
// Takes a JPEG's bytes in order, in parts of at most kJpegSinkPart bytes, as they are coded.
using JpegSink = std::function<void(std::span<const std::uint8_t>)>;
constexpr std::size_t kJpegSinkPart = 64 * 1024;
// Encodes the rows as encodeJpeg encodes a bitmap of the same samples, to the same bytes, handing them to
// sink as they are coded: neither the picture nor its JPEG is ever whole in memory. Answers the number of
// bytes. Throws HResultError: E_INVALIDARG for a size encodeJpeg refuses, ERROR_INVALID_DATA when next
// gives no rows before the last one came, E_FAIL when the encoder fails; what next or sink throws stops
// the encoding and reaches the caller as it was thrown.
std::uint64_t encodeJpegRows(const JpegRows& rows, int quality, const JpegSink& sink);

// Encodes into a file that appears only when complete; a file already there stays as it was on failure.
void writeJpeg(const std::filesystem::path& file, const Bitmap& bitmap, int quality);

} // namespace kf::image
