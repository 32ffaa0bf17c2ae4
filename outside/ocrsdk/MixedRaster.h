#pragma once
// Mixed raster content for the searchable PDF: a scanned page split into a 1-bit mask of its text, kept at
// the scan's resolution, and a background at a fraction of it, which together take far less room than the
// whole page as one picture.
#include "platform/image/Bitmap.h"

#include <vector>

namespace kf::ocrsdk {

// The marks of one ink colour: a 1-bit mask, black (index 0) where they are, drawn in the ink's mean colour.
struct Ink {
    kf::image::Bitmap mask;
    double red = 0, green = 0, blue = 0;   // 0 to 1
};

struct MixedRasterPage {
    std::vector<Ink> inks;          // none when the page has no text
    kf::image::Bitmap background;   // the page without its text, at the reduced resolution
};

// Splits a grey or colour page: text is the dark pixels of any colour that form marks of text size and
// stroke (a large dark area, such as a photograph's shadow, stays in the background), each mark given to
// the ink nearest its mean colour (a new ink when none is near: black and mid grey are two inks); its
// place in the background takes the paper's white before the background is reduced to 1/divisor of the
// page's size. Throws HResultError for a bitonal page or a divisor below 1.
MixedRasterPage splitMixedRaster(const kf::image::Bitmap& page, int divisor);

} // namespace kf::ocrsdk
