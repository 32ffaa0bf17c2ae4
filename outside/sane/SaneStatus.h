#pragma once
// SANE's status codes in our terms: HRESULTs for failed calls and the device statuses of the scan loop.
// The only place outside the .cpp files of this folder that knows SANE_Status values.
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <string>

namespace kf::sanedevice {

// A SANE_Status as an int, so that callers need not include sane.h.
HRESULT toHResult(int saneStatus);
// The device status for the states a scanner reports (no documents, jammed, cover open, warming up,
// locked); 0 for good, Status::Failed for the rest.
LONG toDeviceStatus(int saneStatus);
std::string statusText(int saneStatus);
// Throws HResultError carrying toDeviceStatus (when it names a device state) or toHResult, with what
// and SANE's text.
[[noreturn]] void throwSaneStatus(int saneStatus, const std::string& what);

} // namespace kf::sanedevice
