#pragma once
// Conversions between bitmap depths. Each answers a new top-down bitmap with the source's resolution;
// the source is not changed.
#include "platform/image/Bitmap.h"

namespace kf::image {

// How grey levels become black and white.
enum class BitonalMethod {
    Threshold,        // a pixel at or above the threshold is white
    ErrorDiffusion,   // Floyd-Steinberg: the rounding error of each pixel is spread to its neighbours
};

// 8 bits with the grey ramp palette, from any depth (colours by their luminance).
Bitmap toGrey(const Bitmap& source);
// 24 bits, from any depth.
Bitmap toColour(const Bitmap& source);
// 1 bit with palette black (0), white (1), from any depth. threshold is a grey level from 1 to 255.
Bitmap toBitonal(const Bitmap& source, BitonalMethod method, int threshold = 128);

} // namespace kf::image
