#pragma once
// SaneScanner: the engine of the SANE device object. One registered class stands for every SANE device:
// each is a unit ("<vendor> <model> #<n>") selected with SelectUnit. Its name text lists every unit until
// one is selected, and then names that unit: the scanner whose settings its callers read and write. Names, buttons and parameters come
// from the unit table without opening the device; the device is opened for a job (BeginJob to EndJob,
// holding the device's named lock so that no other process polls or scans it meanwhile), by the button
// poller while monitoring is on or a sink is registered, and by a refresh of the units (MultiUnitQuery),
// which reads what each free device offers again.
#include "outside/devicekit/ButtonSinkHolder.h"
#include "outside/devicekit/DeviceEngine.h"
#include "outside/devicekit/PollingThread.h"
#include "outside/devicekit/ScanGeometry.h"
#include "outside/sane/ButtonPoller.h"
#include "outside/sane/FrameReader.h"
#include "platform/sane/NamedDeviceHold.h"
#include "platform/sane/SaneUnits.h"
#include "platform/core/Guid.h"
#include "platform/sane/SaneDevice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace kf::sanedevice {

using kf::sane::SaneDevice;
using kf::sane::SaneLibrary;
using kf::sane::Source;
using kf::sane::NamedDeviceHold;
using kf::sane::SaneUnit;
using kf::sane::SaneUnitTable;
using kf::sane::SaneCapabilities;
using kf::sane::SaneDeviceInfo;

// The class id of the SANE device object.
constexpr CLSID CLSID_KFSaneScanner = makeGuid("3F1C7B52-8E4D-4A69-9C0B-2D5E7A1F6B34");

class SaneScanner final : public kf::devicekit::DeviceEngine {
public:
    explicit SaneScanner(const CLSID& classId = CLSID_KFSaneScanner);
    ~SaneScanner() override;

    std::string nameText() override;
    LONG presence() override;
    int buttonCount() override;
    std::string buttonNames() override;
    std::string resolutions() override;
    _KFSCANINFO scanInfo() override;
    LONG command(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses) override;
    LONG transfer(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG bufferSize, std::uint8_t* buffer) override;
    LONG specificStatus(LONG status) override;
    LONG channels() override;
    std::string capabilities() override;
    std::string modelName() override;
    // Every SANE device shows the same scanner picture, local or in the workgroup.
    PictureBits picture(LONG which) override;
    // The options page shows the selected unit's options; those the scan does not set itself can be
    // changed there, and the values chosen are kept with the unit and set at the start of every job.
    std::optional<CLSID> configurationPage() override;
    std::vector<kf::devicekit::DeviceOption> readOptions() override;
    std::vector<kf::devicekit::DeviceOption> writeOptions(const std::map<std::string, std::string>& values) override;

private:
    struct Job {
        std::unique_ptr<SaneDevice> device;
        kf::devicekit::ScanGeometry geometry;
        Source source = Source::Flatbed;
        bool configured = false;   // StartScan set the options
        std::optional<FrameReader> frame;
        bool frameEnded = false;
        int side = 0;
        int sheetsDone = 0;
        int sheetsStarted = 0;
        LONG pendingStatus = 0;    // a start that failed ahead of the sheet, answered by FeedSheet
        int testFeedLimit = 0;
        int threshold = 128;
    };

    void ensureUnits();
    const SaneUnit* selectedUnit() const;
    SaneCapabilities unitCapabilities() const;
    LONG runCommand(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses);
    // Lists the devices again and reads what each one's options offer (see the .cpp for which are read).
    void refreshUnits();
    // Keeps what the device's options offer in the unit table and in m_units when it differs from what
    // was kept.
    void keepCapabilities(const std::string& saneName, const SaneCapabilities& caps);
    LONG beginJob();
    void endJob();
    bool isHeldElsewhere();
    // The selected unit's device, opened for reading or setting its options while holding its lock (not
    // while a job of this object has it open).
    std::unique_ptr<SaneDevice> openForOptions(const SaneUnit& unit, NamedDeviceHold& hold);
    // Sets the values kept for the unit's options on the open device; a value the device refuses now is
    // logged and left out.
    static void setKeptOptions(SaneDevice& device, const SaneUnit& unit);
    LONG paperCheck();
    LONG startScan(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer);
    // Starts the next frame (of a new sheet, or the back of the current one) and reads its parameters;
    // answers the device status of the start.
    LONG startFrame(_KFSCANINFO& info, bool newSheet);
    LONG readBlock(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer);
    LONG endPage(_KFSCANINFO& info, bool pageDone);
    void updatePoller();
    std::optional<std::vector<bool>> readSensors();
    void signalPress(std::size_t button);

    const CLSID m_classId;
    mutable std::mutex m_mutex;
    std::shared_ptr<SaneLibrary> m_library;
    std::vector<SaneUnit> m_units;
    bool m_unitsKnown = false;
    unsigned m_unit = 0;
    bool m_unitSelected = false;  // by SelectUnit, not only the first unit taken until then
    Job m_job;
    LONG m_lastStatus = 0;
    LONG m_hardwareFeature = 0;
    std::atomic<bool> m_monitoring{false}; // read by the poller thread
    kf::devicekit::ButtonSinkHolder m_sink;

    // A device the button poller holds open between its polls. While one is open for a SANE name, that device
    // is this process's: no program outside it can hold the device beside it.
    class PolledDevice {
    public:
        PolledDevice(std::unique_ptr<SaneDevice> device, std::string saneName);
        ~PolledDevice();  // closes the device, then stops counting it as open
        PolledDevice(const PolledDevice&) = delete;
        PolledDevice& operator=(const PolledDevice&) = delete;
        SaneDevice& device() { return *m_device; }
        // Whether a poller of this process holds the device open now. Any thread.
        static bool isOpenInThisProcess(const std::string& saneName);

    private:
        std::unique_ptr<SaneDevice> m_device;
        std::string m_saneName;
    };

    // The poller's own handle and lock; they belong to the poller thread while it runs.
    std::mutex m_pollerMutex;
    std::unique_ptr<kf::devicekit::PollingThread> m_pollerThread;
    std::unique_ptr<ButtonPoller> m_poller;
    std::unique_ptr<PolledDevice> m_pollDevice;
    std::unique_ptr<NamedDeviceHold> m_pollHold;
    std::unique_ptr<NamedDeviceHold> m_jobHold;
    SaneUnit m_pollUnit;
};

} // namespace kf::sanedevice
