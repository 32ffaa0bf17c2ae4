#pragma once
// Auto-crop: cuts the working image down to the region that holds dark pixels, leaving a margin.
#include "imaging/FilterBox/PageInfo.h"
#include "imaging/FilterBox/WorkingImage.h"

namespace kf::filterbox {

// For a back page, crops image to the given box. Otherwise finds the region from the darkness profiles of
// the rows and columns of channel 0 (level: the search level, 20.0 in both stages), sets box to it and
// crops image to it, in every channel; an image that lives in a pixel store is cut where it lies. The
// first stage keeps the top row and 12 pixels of margin, the second 2 pixels. Throws HResultError when the
// image library fails (an empty image).
void CropImage(WorkingImage& image, double level, CropBox& box, bool isBackPage, bool isFirstStage);

} // namespace kf::filterbox
