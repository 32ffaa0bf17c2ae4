#pragma once
// What a job reads from the user's settings before it touches the scanner: the button's event profile,
// the scan configuration it names, and the per-configuration and per-event values beside the two records.
#include "interfaces/IKFTDevice.h"
#include "interfaces/KeyfoldRecords.h"
#include "scan/PageImageOps.h"
#include "scan/ScanJob.h"

#include <string>
#include <vector>

namespace kf::scan {

// The name template of a job's page files, and of its documents when the button sets none.
inline constexpr const char* kDefaultNameTemplate = "~KF{BatchID}I{#03b}";

struct JobSettings {
    _KFEVENT event{};
    _KFCONFIG config{};
    std::string eventKey;        // empty when no event key is known
    std::string eventNamePrefix; // the channel part of an event name given with id 0xFFFE
    std::string hardwareName;
    int edgeCleanupMode = -1;    // 0 off, 1 on, -1 ask the device
    DWORD doubleFeed = 0;
    DWORD blankPageOptions = 0;
    std::string redactionText;   // the configuration's "Redaction" text
    RedactionList redaction;     // its areas and fill colour for the scanned mode, parsed by the job driver
    // Page files in the temporary folder have names of the job's own; the button's template names only
    // the documents handed to the links (with the side letter "F" or "B" while unique names are checked).
    std::string firstNameTemplate = kDefaultNameTemplate;   // the page files'
    std::string secondNameTemplate;                         // the documents'; empty: as the page files
    std::vector<std::string> extraDestinations; // link signatures served after the event's own link
    std::string defaultEnhancement;
    std::string vidPid;               // "VVVV:PPPP" of the device, for the enhancement engine
    std::string enhancement;     // the Lucenta settings string; empty while no engine exists
    bool virtualReScan = false;
    _KFCPYFLAG copyFlags = 0;
    std::string copyPath;
    LONG copyCount = 0;
    LONG copyCountLeft = 0;
    bool omniPage15 = false;
    bool omniPage16 = false;
};

// Reads the job's settings (see JobSettings). S_OK; the settings store's creation failure; E_INVALIDARG
// when the event or its configuration cannot be read (the copy-to-folder and OCR values are still read);
// or the failure of a device or conversion-component call, which ends the read at once.
HRESULT ReadJobSettings(ScanJob& job, IKFTDevice* device, JobSettings& settings);

// The event profile straight from the store's keys: false when the event's key does not open; a missing
// value leaves its field as it was.
bool ReadEventProfileDirect(const std::string& hardwareName, const std::string& eventKey, _KFEVENT& event);

// Writes "LastPressedName" and the 1-based "LastPressedNumber" (0: not one of the device's buttons) under
// the product key. Throws HResultError when the device cannot list its buttons.
void RecordLastPressed(IKFTDevice* device, const std::string& eventKey);

// The device's text for a button index; false when it has none. Throws HResultError when the button
// count or the channel count cannot be read.
bool ReadButtonName(IKFTDevice* device, DWORD buttonIndex, std::string& text);

// Replaces the job's friendly name by the device's name text. Throws HResultError when the device fails.
void ReadDeviceName(ScanJob& job, IKFTDevice* device);

} // namespace kf::scan
