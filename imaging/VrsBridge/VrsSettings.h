#pragma once
// The VRS settings string of a scan configuration: items "key=value;" after a prefix of the colour
// detection and certified flags ("10;"). Composed from the settings record, parsed back into it (with the
// speckle size of the scanner's resolution), and split into the items the settings page does not know.
#include "shared/EnhancementComponents.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kf::vrs {

// The string of the record: the prefix, ColorMode, the eleven switches (1 or 0), BlackBG, ProfileName
// and, when above 0, SpeckleSize. Nothing when ProfileName holds "=" or ";", which would break the item
// apart.
std::optional<std::string> composeVrsSettings(const _KFVRSCONFIG& record);

// The speckle range text ("100:2,150:2,...") of a scanner's profile template; empty when there is none.
using SpeckleRangeReader = std::function<std::string(std::string_view scannerName)>;

// The record of a settings string, cleared first. Keys match without regard to case, and a key takes
// the first known name it begins ("Auto" is AutoBrightness); switches are on only for the value 1; the
// last occurrence of a key wins; an item without its closing ";" is ignored. With ScannerName and DPI
// items, the speckle size is the one the scanner's range pairs with exactly that resolution. A
// ProfileName that does not fit the record's field leaves the field empty.
_KFVRSCONFIG parseVrsSettings(std::string_view settings, const SpeckleRangeReader& readRange);

// The speckle size that range pairs with the resolution text dpi (whole pairs "dpi:size,"); nothing when
// no pair has that resolution.
std::optional<LONG> speckleSizeForResolution(std::string range, std::string_view dpi);

// The items of settings whose keys the settings page does not know, in their order.
std::string SplitUnknownItems(std::string_view settings);

// The leading decimal number of text as the C library's atoi reads it: blanks, a sign, the digits;
// 0 when there are none. Values beyond 32 bits are held at the limit.
LONG leadingNumber(std::string_view text);

} // namespace kf::vrs
