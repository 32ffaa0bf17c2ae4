#pragma once
// The small pieces of the device-object path: device commands that raise their failures, the clock the
// path waits on, the scan window, the test-mode feed count, the direct-TIFF test, the device error
// handler with its prompts, and the activity-status object the device calls.
#include "interfaces/IKFTDevice.h"
#include "interfaces/KeyfoldRecords.h"
#include "interfaces/ScanInfo.h"
#include "platform/com/ComObject.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kf::scan {

class ScanJob;
struct JobSettings;

// Milliseconds and sleeping, for the waits of the device path; tests run them on their own clock.
class AcquisitionClock {
public:
    virtual DWORD now() const = 0;
    virtual void sleep(DWORD milliseconds) const = 0;

protected:
    ~AcquisitionClock() = default;
};
// The tick count and the real sleep.
const AcquisitionClock& systemClock();

// What the device path's steps share for one job.
struct DeviceSession {
    ScanJob& job;
    JobSettings& settings;
    IKFTDevice* device;
    _KFSCANINFO& record;
    const AcquisitionClock& clock;
    KFSCANADDRESSES addresses{};
    // The device holds a sheet its feeder gave that no end of its last side and no reset has sent on yet;
    // a feed asked for meanwhile moves no other sheet.
    bool sheetInPlace = false;
};

// A device command (record may be null for commands without one); a failing HRESULT is raised.
LONG DeviceCommand(IKFTDevice* device, DWORD code, _KFSCANINFO* record, KFSCANADDRESSES* addresses = nullptr);
// A command that may take a sheet from the feeder (the feed, the restarts after a double feed). Unless the
// device holds a sheet already, the job's journal notes the ask before the command goes out and, once the
// device answers that it gave the sheet, the sheet: a process that dies from then on until the sheet's pages
// are named still counts it. A failing HRESULT is raised.
LONG FeedCommand(DeviceSession& session, DWORD code, _KFSCANINFO* record);
// A transfer; answers the byte count (or the start status). A failing HRESULT is raised.
LONG DeviceTransfer(IKFTDevice* device, DWORD code, _KFSCANINFO* record, LONG bufferSize, std::uint8_t* buffer,
                    KFSCANADDRESSES* addresses = nullptr);
// The device's text for a status; the device may replace the status. Failures give an empty text.
std::string DeviceStatusText(IKFTDevice* device, LONG& status);
// The device's name text ("" when it cannot tell).
std::string DeviceNameText(IKFTDevice* device);

// Scan area left, top, right, bottom in thousandths of an inch.
struct ScanRectangle {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};
// Sets the record's Window, WidthPixels and Lines for the page size (feeder pages centred on the feeder),
// snapping to the device's window step when AutoBack asks for it.
void ComputeScanWindow(IKFTDevice* device, const _KFCONFIG& config, _KFSCANINFO& record,
                       const ScanRectangle* rectangle = nullptr);

// Tells the device the test-mode feed count (doubled for duplex) when test mode asks for one on a feeder
// that understands it; answers the count in force (0 otherwise), which becomes the job's feed count.
LONG SetTestFeedCount(ScanJob& job, IKFTDevice* device, _KFSCANINFO& record);

// True when the device can deliver the page as Group 4 data for a bitonal TIFF that needs no processing
// and has no redaction areas.
bool CanWriteTiffDirect(const ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record);

// The device error handler: asks the user where the error allows a choice, may set the job's retry flag
// and return, or raises the job's error (HResultError).
void HandleDeviceError(DeviceSession& session, HRESULT hr);
// The retry prompt (Cancel / Try Again / Continue).
void AskRetryAfterError(DeviceSession& session, HRESULT hr);
// Raises a status above 0 as the job's error; 0 and negative statuses do nothing.
void RaiseDeviceStatus(LONG status);

// The activity-status object the device calls during calibration and scanning.
struct IZTRActvStatus : IUnknown {
    static constexpr IID iid = makeGuid("B3B5978A-710C-4353-88EF-89A74F41700A");
    virtual HRESULT Method1(LONG) = 0;
    virtual HRESULT Method2(LONG) = 0;
    virtual HRESULT Method3(LONG) = 0;
    virtual HRESULT Method4(LONG, LONG, LONG) = 0;
    virtual HRESULT ShowActivity(LONG stage, LONG total, LONG done, LONG ignored) = 0;
    virtual HRESULT Method6(LONG) = 0;
    virtual HRESULT IsCancelled(VARIANT_BOOL* cancelled) = 0;

protected:
    ~IZTRActvStatus() = default;
};

// What the activity-status object reports to: the progress dialog while its window is open. Called on
// whatever thread the device reports on.
class ActivityTarget {
public:
    virtual void ShowActivity(LONG stage, LONG total, LONG done) = 0;
    virtual bool isCancelled() const = 0;
    virtual bool isWindowAlive() const = 0;

protected:
    ~ActivityTarget() = default;
};

// The activity-status object. It holds only a weak reference to its progress dialog, which the dialog
// clears when its window goes: a device that calls after that (or after the dialog is gone) reports to
// nothing and is never cancelled.
class CCalStatus final : public kf::com::ComObject<CCalStatus, IZTRActvStatus> {
public:
    HRESULT Method1(LONG) override { return E_NOTIMPL; }
    HRESULT Method2(LONG) override { return E_NOTIMPL; }
    HRESULT Method3(LONG) override { return E_NOTIMPL; }
    HRESULT Method4(LONG, LONG, LONG) override { return S_OK; }
    HRESULT ShowActivity(LONG stage, LONG total, LONG done, LONG ignored) override;
    HRESULT Method6(LONG) override { return E_NOTIMPL; }
    HRESULT IsCancelled(VARIANT_BOOL* cancelled) override;
    // Any thread.
    void setTarget(std::weak_ptr<ActivityTarget> target);

private:
    std::shared_ptr<ActivityTarget> target() const;

    mutable std::mutex m_lock;
    std::weak_ptr<ActivityTarget> m_target;
};
// A new activity-status object with one reference, for the caller to release.
IZTRActvStatus* CreateCalStatus();

} // namespace kf::scan
