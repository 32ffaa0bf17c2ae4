#pragma once
// Mixed raster content for the searchable PDF: a scanned page split into a 1-bit mask of its text, kept at
// the scan's resolution, and a background at a fraction of it, which together take far less room than the
// whole page as one picture.
#include "platform/image/Bitmap.h"

namespace kf::ocrsdk {

struct MixedRasterPage {
    kf::image::Bitmap mask;         // 1 bit: black (index 0) where the text is
    kf::image::Bitmap background;   // the page without its text, at the reduced resolution
    double red = 0, green = 0, blue = 0;   // the text's mean colour, 0 to 1
    bool hasText = false;
};

// Splits a grey or colour page: text is the dark pixels without a strong colour that form marks of text
// size and stroke (a coloured mark and a large dark area, such as a photograph's shadow, stay in the
// background); its place in the background takes the paper's white before the background is reduced
// to 1/divisor of the page's size. Throws HResultError for a bitonal page or a divisor below 1.
MixedRasterPage splitMixedRaster(const kf::image::Bitmap& page, int divisor);

} // namespace kf::ocrsdk
