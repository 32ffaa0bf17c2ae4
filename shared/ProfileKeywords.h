#pragma once
// Items of a scanner's profile template in the installation's Profiles folder: "<scanner>.kf", else
// "<scanner>.kf4", ANSI text or UTF-16 with a byte-order mark. An item is a keyword followed by its
// value up to the next ";".
#include "platform/core/Types.h"

#include <string>
#include <string_view>

namespace kf::shared {

// The number of ";SpeckleSize=": true with the number; false (size unchanged) when no template exists or
// it has no such item.
bool GetProfileSpeckleSize(std::string_view scannerName, LONG* size);
// The text of ";SpeckleRange=" (pairs of resolution ":" speckle size); the default
// "100:2,150:2,200:3,300:5,400:6,500:8,600:10," when the template has no such item. False (range
// unchanged) when no template exists.
bool GetProfileSpeckleRange(std::string_view scannerName, std::string* range);

} // namespace kf::shared
