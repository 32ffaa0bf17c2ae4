#pragma once
// The scan parameters: turns the job's scan configuration into the device record before the device path
// scans (paper source, resolutions, brightness and contrast, cropping, colour mode and line size, tone
// values).
#include "interfaces/ScanInfo.h"

struct IKFTDevice;

namespace kf::scan {

class ScanJob;
struct JobSettings;

// Writes the configuration into the record and the source bits into the event's flags; sets the job's
// straighten mode, configured resolutions (moiré removal) and tone values, and creates the job's deskew
// filter when pages are straightened in software. A job without an event profile (id 0xFFFF) runs with
// the device's own parameters: the record stays as the device gave it. A deskew filter that cannot be
// created, or that refuses the record, leaves the window as it was and a warning says that pages are not
// straightened. Throws HResultError when the device's window or capability query fails. Answers true.
bool PrepareScanParameters(ScanJob& job, JobSettings& settings, IKFTDevice* device, _KFSCANINFO& record);

} // namespace kf::scan
