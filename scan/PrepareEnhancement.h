#pragma once
// The job's choice of enhancement before scanning: which engine runs on the pages, the scan parameters,
// the channel prefix for the device and whether the progress dialog is shown.
#include "scan/JobDevice.h"
#include "scan/ScanJob.h"

#include <string_view>

namespace kf::scan {

// Chooses the job's engine: a non-empty enhancement string keeps the enhancement engine; otherwise, when
// that engine is not usable, VirtualReScan is used when the scanner has a VRS profile, the configuration
// a VRS setting and the bridge finds the engine; the job then holds the VirtualReScan busy mark in
// jobDevice.vrsBusyMark. Then the scan parameters and the channel prefix.
// S_OK; 0xC000001F when another job holds the busy mark; or the device's non-zero answer to the prefix
// command (as an HRESULT). A failing device call throws HResultError.
HRESULT PrepareEnhancement(ScanJob& job, JobDevice& jobDevice);

// Whether VirtualReScan is used for a job of the device (name up to " #": the model) with the
// configuration's VRS setting text.
bool ChoosesVirtualReScan(std::string_view deviceName, std::string_view vrsConfig);

} // namespace kf::scan
