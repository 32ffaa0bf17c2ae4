#pragma once
// The image work of the engine stand-ins, on bitmaps of platform/image: levels, thresholds, ink and
// colour measures, margins, rotation and speck removal. Every function answers a new top-down bitmap.
#include "platform/image/Bitmap.h"

#include <array>
#include <cstdint>

namespace kf::standins {

using kf::image::Bitmap;

// The page's grey levels (8 bits); a channel of a colour page when channel is 0 (red), 1 (green) or 2 (blue).
Bitmap greyPage(const Bitmap& page, int channel = -1);
// How many pixels of an 8-bit grey page have each level.
std::array<std::uint64_t, 256> histogram(const Bitmap& grey);
// The darkest level at or below which percent of the pixels lie, and the lightest at or above which they lie.
int lowPercentile(const std::array<std::uint64_t, 256>& counts, double percent);
int highPercentile(const std::array<std::uint64_t, 256>& counts, double percent);
// Levels stretched so that the grey page's low and high percentiles become 0 and 255 (grey or colour page).
Bitmap stretchLevels(const Bitmap& page, double percent);
// Black and white (1 bit, palette black then white): a grey at or above threshold is white.
Bitmap thresholdPage(const Bitmap& grey, int threshold);
// The midpoint of the 5th and 95th grey percentiles: the threshold of pages with weak contrast.
int midpointThreshold(const Bitmap& grey);
// Black and white by error diffusion.
Bitmap diffusePage(const Bitmap& grey);
// The share of pixels darker than 128, in percent.
double inkPercent(const Bitmap& grey);
// The mean colourfulness of a page (max minus min channel), in percent of the full range; 0 for grey pages.
double meanChromaPercent(const Bitmap& page);
// The page with bands of the given widths (pixels) at its edges made white.
Bitmap whitenMargins(const Bitmap& page, int top, int bottom, int left, int right);
// The page turned clockwise by 90, 180 or 270 degrees; unchanged for other amounts.
Bitmap rotatePage(const Bitmap& page, int degrees);
// A black-and-white page without its black specks: 8-connected black areas that fit within width x
// height pixels and do not touch the page's edge.
Bitmap removeSpecks(const Bitmap& bitonal, int width, int height);

} // namespace kf::standins
