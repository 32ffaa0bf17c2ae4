#pragma once
// What an image file stores, read from its headers without decoding a pixel: size, resolution, the
// stored sample layout (which readImage hides: it drops alpha and reduces 16-bit samples), the palette,
// and for TIFF files how a bitonal page is coded.
#include "platform/image/Bitmap.h"
#include "platform/image/ImageFile.h"

#include <filesystem>

namespace kf::image {

enum class ColourModel {
    Grey,      // one grey sample (white-is-zero TIFF pages too; their palette runs from white to black)
    Palette,   // one palette index
    Rgb,
    Cmyk,      // CMYK or YCCK
    Other,     // a layout this layer reads only by converting it (YCbCr TIFF, CIELab, ...)
};

// How a TIFF page's pixels are coded; meaningful for TIFF files only.
struct TiffCoding {
    bool isLittleEndian = true;
    bool isGroup4 = false;            // CCITT T.6
    bool isWhiteZero = false;         // photometric white-is-zero
    bool isMsbFirst = true;           // fill order: the leftmost pixel in the high bit
    bool hasUncompressedMode = false; // Group 4 options allow uncompressed runs
    bool isTiled = false;
};

struct ImageInfo {
    ImageFormat format = ImageFormat::Unknown;
    int width = 0;
    int height = 0;
    double dpiX = 0;          // 0 when the file does not say
    double dpiY = 0;
    int bitsPerSample = 0;    // as stored
    int samplesPerPixel = 0;  // as stored, alpha and padding samples included
    ColourModel colour = ColourModel::Other;
    bool hasAlpha = false;    // an alpha channel or transparency information
    Palette palette;          // for Palette pictures, and the ramp of Grey pictures of 1 to 8 bits
    TiffCoding tiff;

    int bitsPerPixel() const { return bitsPerSample * samplesPerPixel; }
};

// The first picture (a TIFF's first page) of file. Throws HResultError: the file system's error,
// ERROR_INVALID_DATA for a file of no known format or headers that do not hold together. A page held in
// memory under file's name (PageMemory.h) is described as the BMP file it would be written as.
ImageInfo readImageInfo(const std::filesystem::path& file);

} // namespace kf::image
