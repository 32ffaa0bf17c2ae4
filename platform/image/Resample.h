#pragma once
// Resizing. Area averaging makes each new pixel the mean of the source area it covers, which keeps thin
// lines and text readable when a page is reduced; the other filters sample the source at each new
// pixel's centre.
#include "platform/image/Bitmap.h"

namespace kf::image {

enum class ResampleFilter {
    AreaAverage,   // the mean of the covered source area
    Nearest,       // the source pixel under the centre
    Bilinear,      // the four source pixels around the centre, without smoothing when reducing
    Bicubic,       // a cubic (Catmull-Rom) kernel widened by the reduction, so reducing smooths as well
};

// A new top-down bitmap of width x height pixels: 8-bit grey for grey and bitonal sources, 24-bit colour
// otherwise. The resolution is scaled along. Throws HResultError(E_INVALIDARG) for an empty source or size.
Bitmap resample(const Bitmap& source, int width, int height, ResampleFilter filter = ResampleFilter::AreaAverage);
// Reduces each axis whose resolution is above dpi to dpi dots per inch. A source without a resolution, or
// at or below dpi on both axes, is returned as a copy.
Bitmap reduceToResolution(const Bitmap& source, double dpi);

} // namespace kf::image
