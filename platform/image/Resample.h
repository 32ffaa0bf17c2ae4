#pragma once
// Resizing by area averaging: each new pixel is the mean of the source area it covers, which keeps thin
// lines and text readable when a page is reduced.
#include "platform/image/Bitmap.h"

namespace kf::image {

// A new top-down bitmap of width x height pixels: 8-bit grey for grey and bitonal sources, 24-bit colour
// otherwise. The resolution is scaled along. Throws HResultError(E_INVALIDARG) for an empty source or size.
Bitmap resample(const Bitmap& source, int width, int height);
// Reduces each axis whose resolution is above dpi to dpi dots per inch. A source without a resolution, or
// at or below dpi on both axes, is returned as a copy.
Bitmap reduceToResolution(const Bitmap& source, double dpi);

} // namespace kf::image
