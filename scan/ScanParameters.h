#pragma once
// The scan parameters: turns the job's scan configuration into the device record before the device path
// scans (paper source, resolutions, brightness and contrast, cropping, colour mode and line size, tone
// values).
#include "scan/ScanInfo.h"

struct IKFTDevice;

namespace kf::scan {

class ScanJob;
struct JobSettings;

// Writes the configuration into the record and the source bits into the event's flags; sets the job's
// straighten mode (0) and tone values. A job without an event profile (id 0xFFFF) runs with the device's
// own parameters: the record stays as the device gave it. Moiré removal and deskewing are not prepared
// yet: a configuration asking for them scans without them and a warning names what was skipped. OCR
// resolution limits and the enhancement engines' changes are not made either. Throws HResultError when
// the device's window command fails. Answers true.
bool PrepareScanParameters(ScanJob& job, JobSettings& settings, IKFTDevice* device, _KFSCANINFO& record);

} // namespace kf::scan
