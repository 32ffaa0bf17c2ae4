#pragma once
// The scanner the helpers of this module work on, set by the module's host when it is told which scanner
// it serves (a configuration host's SetActiveHardware). One per module; safe from any thread.
#include <string>
#include <string_view>

namespace kf::shared {

void setActiveScannerName(std::string name);
std::string activeScannerName();
// The model part of a scanner name: the name cut before " #" (the unit number of a multi-unit device).
std::string modelName(std::string_view scannerName);

} // namespace kf::shared
