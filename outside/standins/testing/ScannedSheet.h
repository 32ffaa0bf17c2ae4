#pragma once
// Test and benchmark support for the page enhancements: the virtual scanner's A4 sheet in grey as a
// scanner with a dark background delivers it, turned by a known angle, and the measures taken on results.
#include "outside/virtualscanner/testing/BlockSkew.h"
#include "platform/image/Bitmap.h"

#include <utility>

namespace kf::standins::testing {

struct Sheet {
    int dpi = 150;
    double skew = 0;          // degrees, clockwise
    int turn = 0;             // fed turned clockwise by 90, 180 or 270 degrees
    bool greyPaper = false;   // paper of level 200 instead of white
    bool specks = false;      // 400 black specks of 2 x 2 pixels scattered over the paper
    unsigned seed = 1;
};

// The sheet as scanned: 8-bit grey, the paper laid on a dark background (level 30) that shows a margin of
// 0.6 inch on every side, then turned as fed. The generator lays the paper's top edge on the window's, so
// a skewed sheet loses its top corners to the background.
kf::image::Bitmap scannedSheet(const Sheet& sheet);
// The number of specks scannedSheet scatters.
constexpr int kSheetSpecks = 400;

// The colour block of a page, measured with the dark areas that reach its edges made white (the block is
// looked for as the one large dark area).
kf::virtualscanner::testing::Block blockOf(const kf::image::Bitmap& page);
// Where the block's centre lies, as shares of the page's width and height; -1 when it is not found.
std::pair<double, double> blockCentre(const kf::image::Bitmap& page);
// The share of pixels darker than 64 in the outer bands (2 % of each side) of a page.
double darkBorderShare(const kf::image::Bitmap& page);

} // namespace kf::standins::testing
