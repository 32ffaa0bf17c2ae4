#pragma once
// What the deskew and crop filter passes between its steps for one page: the page file's size, resolution
// and pixel format, the format and size to write, and the crop boxes.
#include "platform/core/Types.h"

namespace kf::filterbox {

// Pixel formats of page files, by their GDI+ numbers.
constexpr DWORD PixelFormat1bppIndexed = 0x30101;
constexpr DWORD PixelFormat8bppIndexed = 0x30803;
constexpr DWORD PixelFormat24bppRGB = 0x21808;

struct PageInfo {
    DWORD PixelFormat = 0;   // of the loaded page file; 0 when it is none of the three above
    LONG Width = 0;          // pixels of the loaded page file
    LONG Height = 0;
    LONG XDpi = 0;           // dots per inch, truncated toward zero
    LONG YDpi = 0;
    DWORD OutputFormat = 0;  // one of the three pixel formats above
    LONG OutputWidth = 0;    // pixels of the written page
    LONG OutputHeight = 0;
};

// A region of the working image: columns X to X + Width and rows Y to Y + Height, both ends included
// (Width + 1 columns, Height + 1 rows).
struct CropBox {
    LONG X = 0;
    LONG Y = 0;
    LONG Width = 0;
    LONG Height = 0;
    friend bool operator==(const CropBox&, const CropBox&) = default;
};

} // namespace kf::filterbox
