#pragma once
// The property-set document handed to the engine with each page: one "shortProperty" line per property
// that the settings record and the chosen VRS profile call for.
#include "interfaces/IVrsInfo.h"
#include "shared/EnhancementComponents.h"

#include <string>
#include <string_view>

namespace kf::vrs {

// The properties by their kind numbers 1 to 12.
enum PropertyKind : int {
    kAutoBrightness = 1, kDespeckle, kEdgeCleanup, kAutoCrop, kAutoDeskew, kAutoOrientation, kBlankPageDeletion,
    kColorDetect, kBackgroundBleach, kAdvancedClarity, kColorMode, kBlackBackground
};

// The line(s) of one property, or an empty text. Without an information object nothing is written. A
// switch that is off is written as 0 only when the profile carries the property, so that a profile's own
// setting is not turned off by a record that never chose it.
std::string BuildPropertyFragment(const _KFVRSCONFIG& record, int kind, IVrsInfo* info);

// The whole document for a record whose ColorMode and AutoRotate are final, for the named scanner.
std::string buildPropertySet(_KFVRSCONFIG record, std::string_view scannerName, IVrsInfo* info);

} // namespace kf::vrs
