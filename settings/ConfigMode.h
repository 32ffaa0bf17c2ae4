#pragma once
// The colour mode of a scan configuration (_KFCONFIG.DataType) from the mode a device reports in its scan
// record (_KFSCANINFO.DataType). The two enumerations number the deep modes differently (16-bit grey is
// 16 in the record and 0x8 in a configuration), so every mode is mapped by name, never copied.
#include "interfaces/KeyfoldRecords.h"
#include "interfaces/ScanInfo.h"

namespace kf::settings {

// The configuration mode of the record's mode. The record's other bits (background, VirtualReScan and
// gamma flags) stay behind; automatic colour detection is carried over. A record mode with no
// counterpart (none, several, or an unknown value) gives the nearest mode among supportedDataTypes
// (colour, then grey, then black and white; colour when the device names none), and is logged.
_KFCNFGMODE configModeFromScanMode(_KFSCANMODE scanMode, LONG32 supportedDataTypes);

} // namespace kf::settings
