#pragma once
// Redaction of page bitmaps: the configured areas of a front or back page filled with one colour before
// the page goes anywhere. Used on the page worker's thread.
#include "scan/PageImageOps.h"

#include <filesystem>

namespace kf::scan {

// Fills the page's areas: the front list for a file name holding "F.", the back list for one holding "B."
// (a name can hold both). Areas are thousandths of an inch, scaled by the page's horizontal resolution
// across and its vertical resolution down; an area outside the page, or empty or reversed once clipped to
// it, is skipped. 24-bit pixels take the colour's blue, green and red bytes, 8-bit pixels its lowest byte,
// and 1-bit rows its lowest byte in every byte the area touches (whole bytes: an area never leaves a
// pixel of its own unfilled). The page is rewritten through a companion file.
// True when the page needs no fill or was filled; false when it has areas that cannot be filled (a JPEG
// or TIFF page, an unreadable bitmap or one of another depth, a failed write): the page file is then as
// it was, and must not be delivered.
bool ApplyRegionFill(const RedactionList& list, const std::filesystem::path& page);

} // namespace kf::scan
