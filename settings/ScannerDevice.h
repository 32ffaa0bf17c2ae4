#pragma once
// What the store asks of a scanner's device object: its default scan parameters and the names of its
// button events. The object is created in process by its class for each question and released at once.
#include "interfaces/ScanInfo.h"
#include "platform/core/Guid.h"

#include <optional>
#include <string>
#include <vector>

namespace kf::settings {

// The device's current scan parameters; nothing when the object cannot be created or does not answer.
std::optional<_KFSCANINFO> deviceScanDefaults(const GUID& deviceClass);

// The event key names of the device's buttons: its button text after the last ":" (channel groups come
// first), split at ",". Empty when the object cannot be created, fails, or reports no names.
std::vector<std::string> deviceEventNames(const GUID& deviceClass);

} // namespace kf::settings
