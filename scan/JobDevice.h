#pragma once
// What the job driver holds for one job besides the job itself: the device object, the settings read for
// the job, the device record and the device traits found while preparing it. The acquisition steps work
// on it too. Lives on the Scan thread.
#include "interfaces/IKFTDevice.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "scan/JobSettings.h"
#include "scan/JobSupport.h"
#include "scan/PageImageOps.h"

#include <string>

namespace kf::scan {

struct JobDevice {
    ComPtr<IKFTDevice> device;
    JobSettings settings;
    kf::com::TaskMemPtr<_KFSCANINFO> record; // from GetScanInfo, freed at the end of the job
    KFSCANADDRESSES addresses;               // the address twins of the record's fields
    RedactionList redaction;
    std::string hardwareName;                // the device's model name
    std::string vidPid;                      // "VVVV:PPPP" for the enhancement settings text
    bool isMultiUnit = false;
    LONG unitNumber = 0;
    HANDLE vrsBusyMark = 0;                  // "Global\KFVRS_BUSY" while this job uses VirtualReScan
};

} // namespace kf::scan
