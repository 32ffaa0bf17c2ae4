#pragma once
// TIFF files through libtiff: single pages here, multi-page documents with TiffWriter.
#include "platform/image/Bitmap.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kf::image {

enum class TiffCompression {
    None,
    Lzw,
    Jpeg,     // 8-bit grey or colour (stored as YCbCr); indexed bitmaps are written as grey or colour
    Group4,   // CCITT T.6, bitonal bitmaps only, one strip per page, white stored as 0
};

struct TiffOptions {
    TiffCompression compression = TiffCompression::Lzw;
    int jpegQuality = 75;   // for TiffCompression::Jpeg, 1 to 100
};

// Number of pages (image directories) in a TIFF file. Throws HResultError like readTiff, and
// ERROR_INVALID_DATA when the chain of directories cannot be read to its end.
int tiffPageCount(const std::filesystem::path& file);

// Reads page (from 0) of a TIFF file: bitonal pages give 1 bit, grey and palette pages 4 or 8 bits
// with their palette (white-is-zero grey as a reversed ramp), colour pages 24 bits; other layouts (tiles,
// 16-bit samples, CMYK, planes) are converted to 24 bits. The resolution is read in dots per inch.
// Throws HResultError: the file system's error, ERROR_INVALID_DATA for damaged or truncated data,
// E_INVALIDARG for a page the file does not have.
Bitmap readTiff(const std::filesystem::path& file, int page = 0);

// A TIFF page's pixels with, where the file stores the page as CCITT T.6 (Group 4) data that a PDF
// CCITTFaxDecode filter (K -1) takes as it is, that data.
struct TiffPageWithGroup4 {
    Bitmap bitmap;
    // The data as stored: a bitonal page in one strip, MSB first, without uncompressed runs, that libtiff
    // decoded into bitmap without an error or a warning (so the data is known to give bitmap). Empty for
    // any other page.
    std::vector<std::uint8_t> group4;
    // The page's photometric: the data's white runs are white (white-is-zero, the fax convention; bitmap's
    // 1 bits are black) or black (black-is-zero; its 0 bits are black).
    bool whiteIsZero = true;
};
// Reads page like readTiff, with the page's Group 4 data where it can go on as it is. Throws like readTiff.
TiffPageWithGroup4 readTiffWithGroup4(const std::filesystem::path& file, int page = 0);

// Writes bitmap as a single-page TIFF (see TiffWriter::addPage). The file appears only when complete;
// a file already there stays as it was on failure. Throws HResultError.
void writeTiff(const std::filesystem::path& file, const Bitmap& bitmap, const TiffOptions& options = {});

// The CCITT T.6 (Group 4) data of a bitonal bitmap in one piece, MSB first, white runs for the white
// pixels: what a PDF CCITTFaxDecode filter with K -1 expects. Throws HResultError(E_INVALIDARG) for a
// bitmap that is not 1 bit per pixel.
std::vector<std::uint8_t> encodeGroup4(const Bitmap& bitmap);

} // namespace kf::image
