#pragma once
// The first strong edge of a strip of the page, counted from the strip's column 0: the paper's edge on a
// dark scanner background, the printed area's edge on a light one.
#include "imaging/FilterBox/SkewFit.h"
#include "imaging/FilterBox/WorkingImage.h"

namespace kf::filterbox {

// Looks along the columns of channel 0 of strip for the first peak of the difference of two smoothings
// of its darkness profile. True when an edge was found: point then holds its Offset (column, with a
// fraction), the given Position and its Strength. Throws HResultError when the image library fails.
bool FindEdge(double position, const WorkingImage& strip, EdgePoint& point);

} // namespace kf::filterbox
