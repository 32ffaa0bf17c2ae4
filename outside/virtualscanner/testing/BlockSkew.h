#pragma once
// Test and benchmark support: the skew left on a page of the virtual scanner, measured on the edges of its
// colour block, which a deskew filter never looks at alone. Good to about 0.005 degrees on a 300 dpi page
// in colour or grey, 0.04 in black and white.
#include "platform/image/Bitmap.h"

#include <cstdint>
#include <vector>

namespace kf::virtualscanner::testing {

// A page in grey, one byte per pixel, rows from the top.
struct GreyPage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};

// The page of a 1-, 8- or 24-bit bitmap in grey (colour as luma, 1 bit through the palette's greens).
GreyPage greyOf(const kf::image::Bitmap& bitmap);

struct Block {
    bool isFound = false;
    int left = 0, top = 0, right = 0, bottom = 0;  // the cells that lie inside it, in pixels
    double degrees = 0;                            // its skew, clockwise positive
};

// The colour block of a page and its skew from its four edges. The block is the one large solid dark area:
// cells of 32 pixels square whose mean is below 130 lie inside it (red, green and blue blocks are 82, 103
// and 62 in grey), and a letter that darkens a cell that far stands far from the middle of those cells.
// Each edge is found to a fraction of a pixel in every column (or row) of its middle (away from the
// corners, where a walk out of the turned block would leave it through the next edge), walking out from the
// block's middle to where the level passes half-way to the paper; a line is fitted through the edges
// found. The four edges' angles count by the spread of their points, to which each one's precision is
// owed. For pages of up to 300 dpi with a block turned by at most 5 degrees.
Block findBlock(const GreyPage& page);

} // namespace kf::virtualscanner::testing
