#pragma once
// The scanner that store methods naming no scanner work on: one per module, shared by every store object
// and thread of the process, replaced by SetActiveHardware (class and name) and GetConfigDetails (name).
#include "platform/core/Guid.h"

#include <string>

namespace kf::settings {

struct ScannerIdentity {
    GUID deviceClass;  // class of the scanner's device object
    std::string name;  // the scanner's registry name
};

// A consistent copy of the active scanner; safe from any thread.
ScannerIdentity activeScanner();
void setActiveScanner(const GUID& deviceClass, std::string name);
void setActiveScannerName(std::string name);

} // namespace kf::settings
