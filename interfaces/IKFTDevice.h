#pragma once
// IKFTDevice: the interface of a scanner's device object, an in-process component of the scanner that
// registers in CATID_KFTDevice. Every program reaches a scanner through it: the device service for names,
// presence and buttons, the tray program for units, the button sink and the LCD, the scan process for
// parameters, commands and page data. The slot order is part of the interface.
//
// Texts are BSTRs (UTF-8 std::strings); an out text is replaced, never appended to. A failing HRESULT
// fails that call only. Every method may be called from any thread; the object serialises them.
//
// Addresses: the record's fields are 32 bits wide. A command whose argument is an address (a text, a
// buffer, the button sink, the activity-status object) takes it from the KFSCANADDRESSES block passed
// beside the record, in the twin of the field that would carry it; the record's own field is not read.
#include "interfaces/ScanInfo.h"
#include "platform/com/Picture.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <string_view>

constexpr CATID CATID_KFTDevice = makeGuid("7E8EE208-5384-4BCF-8DA0-5F4ECA43D2A0");

struct IKFTDevice : IUnknown {
    static constexpr IID iid = makeGuid("09B12B6B-ED59-40BE-A55E-4FFCDD29197F");

    // 3: not used; answers E_NOTIMPL.
    virtual HRESULT Reserved3() = 0;
    // 4: the device name; a multi-unit device lists its units separated by ":", each "<name> #<unit>".
    virtual HRESULT GetDeviceName(BSTR* name) = 0;
    // 5: not used; answers E_NOTIMPL.
    virtual HRESULT Reserved5() = 0;
    // 6: 1 when the selected unit is present, else 0.
    virtual HRESULT GetPresence(LONG* present) = 0;
    // 7: the number of buttons (or profiles of an LCD device); 0 means no button events.
    virtual HRESULT GetButtonCount(std::int16_t* count) = 0;
    // 8: button names separated by ","; with channels, groups ending in ":" come first.
    virtual HRESULT GetButtonNames(BSTR* names) = 0;
    // 9: optical resolutions in dpi separated by ",".
    virtual HRESULT GetResolutions(BSTR* resolutions) = 0;
    // 10: the device's icon (which: 0 local, 1 network); E_NOTIMPL until devices carry pictures.
    virtual HRESULT GetPicture(LONG which, IPicture** picture) = 0;
    // 11: not used; answers E_NOTIMPL.
    virtual HRESULT Reserved11() = 0;
    // 12: the current parameters of the selected unit in a record of task memory; the caller frees it
    // with CoTaskMemFree.
    virtual HRESULT GetScanInfo(_KFSCANINFO** info) = 0;
    // 13: runs a command (kf::device::Command). info may be null for commands without a record;
    // addresses may be null for commands without an address. *status is 0 on success, else a device
    // status (kf::device::Status); an unknown code answers E_NOTIMPL.
    virtual HRESULT QueryValue(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG* status) = 0;
    // 14: moves page data (kf::device::Transfer): buffer holds bufferSize bytes or is null. *answer is the
    // byte count delivered into buffer, or for StartScan the start status.
    virtual HRESULT TransferData(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG bufferSize,
                                 std::uint8_t* buffer, LONG* answer) = 0;
    // 15: a text for a device status; the device may replace *status by a more specific one (it does for
    // E_PENDING and E_FAIL after a failed call).
    virtual HRESULT GetStatusText(LONG* status, BSTR* text) = 0;
    // 16: the number of channels; above 0 the button names begin with groups ending in ":".
    virtual HRESULT GetUnitNumber(LONG* channels) = 0;
    // 17: capability words (kf::device::Capability), tested as case-sensitive substrings.
    virtual HRESULT GetCapabilities(BSTR* capabilities) = 0;
    // 18: the short name (model name) of the selected unit.
    virtual HRESULT GetModelName(BSTR* model) = 0;
    // 19: the class id of the device's own property page; a failure means it has none.
    virtual HRESULT GetConfigurationPage(CLSID* page) = 0;

protected:
    ~IKFTDevice() = default;
};

constexpr IID IID_IKFTDevice = IKFTDevice::iid;

namespace kf::device {

constexpr LONG deviceStatus(std::uint32_t bits) { return static_cast<LONG>(bits); }

// Command codes of QueryValue. "record" marks the commands that read or answer the record; the address
// twin that a command reads is named after it.
enum Command : DWORD {
    BeginJob = 0x02301000,             // record, Value 0; the device is held for this process until EndJob
    EndJob = 0x02301001,
    FeedSheet = 0x02301002,            // 0, or NoPaper when the feeder is empty
    AfterCancelledFeed = 0x02301003,
    PaperCheck = 0x02301004,           // 1 paper present, or NoPaper, FeederNeedsCleaning, DoubleFeed
    LampCheck = 0x02301006,            // 0 ready, or LampWarmingUp
    CancelFeed = 0x02301011,
    SetPrefixText = 0x02301012,        // Value: zero-terminated text
    ContentAreas = 0x0230101C,         // Value: a pair of areas, 8 LONGs (front and back: left, top, right, bottom)
    AfterContentAreas = 0x02301021,
    ContentAreaValue = 0x02301022,     // answers in the record's Value
    EdgeCleanupSupported = 0x02301029, // record: Value 1 when supported
    ReadHardwareFeature = 0x0230102A,  // record: the feature state in Value
    WriteHardwareFeature = 0x0230102B, // record: the feature state from Value
    WindowGranularity = 0x02301030,    // record: Value 0, or the step that window extents snap to
    MonitoringStarts = 0x02301033,     // record: Value = the number of local devices
    MonitoringStops = 0x02301034,      // the device was dropped or the service stops
    TestFeedCount = 0x02301035,        // record: Value = sheets to feed before the feeder reports empty
    RestartDuplexFeed = 0x02301036,
    MinimumPageLength = 0x02301039,    // record: Value in hundredths of an inch
    MinimumPageWidth = 0x0230103A,     // record: Value in hundredths of an inch
    ProfileListPrepare = 0x0230103B,
    ProfileListRead = 0x0230103C,      // record MaxBufferSize; Value: the buffer
    ProfileListWrite = 0x0230103D,     // Value: zero-terminated text
    MultiUnitQuery = 0x0230103E,       // record: Value = kMultiUnitMarker; refreshes the units, answers their count in Value
    SelectUnit = 0x0230103F,           // record: Value = unit number
    RegisterButtonSink = 0x02301041,   // Value: IKFTButton*, held until Close; null unregisters
    Close = 0x02301042,
    LcdText = 0x02301043,              // record Negative = source flag; Intensity: button name, Value: LCD text
    ReadUnitName = 0x02301044,         // Value: a buffer of kUnitNameBufferSize bytes
    RestartSimplexFeed = 0x02301054,
    DeviceToneTables = 0x0230105A,
    BackgroundFill = 0x0230105B,       // record: the fill value in Value
    HeldElsewhere = 0x0230105C,        // record: Value 1 when a program outside this system holds the device
};

// Codes of TransferData.
enum Transfer : DWORD {
    StartScan = 0x02301009,  // buffer: one byte that receives the background answer (0xFF: none)
    FirstBlock = 0x0230100A, // with a buffer: the front side's first block; without: starts the back side
    NextBlock = 0x0230100B,  // the next block of the current side; 0 bytes ends the side
    EndPage = 0x0230100C,    // with a buffer: the page is done; without: reset after a stop or an error
};

// Device statuses (LONG: the failures are negative).
namespace Status {
constexpr LONG Ok = 0;
constexpr LONG PaperPresent = 1;
constexpr LONG Failed = deviceStatus(0xC0000000);
constexpr LONG NoPaper = deviceStatus(0xC0000001);
constexpr LONG LampWarmingUp = deviceStatus(0xC0000003);
constexpr LONG PaperJam = deviceStatus(0xC0000005);
constexpr LONG LidOpen = deviceStatus(0xC0000006);
constexpr LONG NotFound = deviceStatus(0xC0000007);
constexpr LONG Locked = deviceStatus(0xC0000008);
constexpr LONG InternalFault = deviceStatus(0xC000000A);
constexpr LONG Cancelled = deviceStatus(0xC0000014);
constexpr LONG FeederNeedsCleaning = deviceStatus(0xC000001B);
constexpr LONG DoubleFeed = deviceStatus(0xC000001D);
} // namespace Status

// Capability words of GetCapabilities.
namespace Capability {
constexpr std::string_view MultiScanner = "MULTISCANNER";
constexpr std::string_view ChannelId = "CHANNELID";
constexpr std::string_view LcdProfiles = "LCDPROFILES";
constexpr std::string_view LcdButtons = "KFTLCDBUTTONS";
constexpr std::string_view DoubleFeed = "DOUBLEFD";
constexpr std::string_view Duplex = "DUPLEX";
constexpr std::string_view AutoScan = "AUTOSCAN";
constexpr std::string_view Crop = "CROP";
constexpr std::string_view Moire = "MOIRE";
constexpr std::string_view Invert = "INVERT";
constexpr std::string_view Filter = "FILTER";
constexpr std::string_view Deskew = "DESKEW";
constexpr std::string_view RealTimeDeskew = "RTDESKEW";
constexpr std::string_view AutoSkew = "SCANEX_AUTOSKEW";  // the device straightens every page it scans
constexpr std::string_view AutoRotate90 = "AUTOROTATE90";
} // namespace Capability

// The marker that MultiUnitQuery carries in Value.
constexpr LONG kMultiUnitMarker = 0x4B464D55;
// Size of the buffer that ReadUnitName fills.
constexpr LONG kUnitNameBufferSize = 260;

} // namespace kf::device
