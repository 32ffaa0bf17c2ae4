#pragma once
// Pixel steps of the conversion: the output resolution, cropping, and how each format is written.
#include "platform/image/Bitmap.h"
#include "platform/image/ImageFile.h"

#include <optional>

namespace kf::conversion {

// The page reduced so that neither axis passes its limit in dots per inch (0: no limit on that axis, the
// other axis's limit applies to both). Pages without a resolution, or within the limits, come back as
// they are. Bitonal pages stay bitonal.
kf::image::Bitmap atOutputResolution(kf::image::Bitmap page, double maxDpiX, double maxDpiY);
// The same reduction of a page the caller keeps; none when the page is within the limits as it is.
std::optional<kf::image::Bitmap> reducedToOutputResolution(const kf::image::Bitmap& page, double maxDpiX, double maxDpiY);

// The pixels of bitmap inside left, top, width x height (which must lie inside it), with its depth,
// palette, resolution and row order.
kf::image::Bitmap cropBitmap(const kf::image::Bitmap& bitmap, int left, int top, int width, int height);

// How a page is written in format: TIFF pages as CCITT Group 4 when bitonal and LZW otherwise, JPEG at
// jpegQuality.
kf::image::WriteOptions writeOptionsFor(kf::image::ImageFormat format, const kf::image::Bitmap& page,
                                        int jpegQuality);

} // namespace kf::conversion
