/*
 * Takes one scan job from creating the device object to settling the job's status and files. run()
 * resets the job, acquires the pages and then ends the job, also after a failed acquisition.
 * acquire() reads settings and the scan record, prepares the enhancement and hands over to a
 * driver interface or to the device page loop. The steps share m_job, which outlives the driver,
 * and m_jobDevice, which holds the device, its record and the settings, so their order matters.
 * Failures travel as exceptions to run(), where handleError turns them into job state.
 */
#include "scan/ScanDriver.h"

#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/KeyfoldRecords.h"
#include "interfaces/ScanStatus.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ui/MessageBox.h"
#include "scan/DevicePageLoop.h"
#include "scan/DeviceScanSupport.h"
#include "scan/JobEvents.h"
#include "scan/JobMessageBox.h"
#include "scan/JobOutcome.h"
#include "scan/JobTwainSite.h"
#include "scan/PageNames.h"
#include "scan/PageQueue.h"
#include "scan/PrepareEnhancement.h"
#include "scan/ProgressHost.h"
#include "scan/VrsScanner.h"
#include "scan/Watchdog.h"

#include <cstdlib>
#include <utility>

namespace kf::scan {
namespace {

using kf::core::HResultError;
using kf::core::throwIfFailed;

constexpr unsigned kProductName = 100;
constexpr unsigned kLowDiskText = 1046;   // "You are running low on available disk space, ..."
constexpr unsigned kScanningLine = 3041;  // "'%1!s!' scanning document .."
constexpr unsigned kVrsNotLoadedText = 3067;      // "VRS server not found or not loaded ..."
constexpr unsigned kVrsNotAccessibleText = 3072;  // "Keyfold VRS appears to be installed but not accessible. ..."
constexpr const char* kInternalLink = "SENDMESSAGE_INTERNAL";
// The link of a button that was left without a destination (no program or device could take its pages).
constexpr std::string_view kNoDestinationLink = "KEYFOLD4_INTERNAL:UNKNOWN";
// The driver version from which the device delivers JPEG pages that can be written as they come.
constexpr const char* kDirectPagesDriverVersion = "4.0.9.911";
// How long endJob waits before it closes the progress window of a flatbed scan.
constexpr DWORD kFlatbedSettleMs = 500;

// A missing text comes back empty, so a message box or status line can still be made without it.
std::string jobText(unsigned id) { return kf::core::StringTable::forModule("JobRunner").text(id).value_or(""); }

// For these data types acquire() takes the pages through StartTwainScan instead of the device page
// loop.
bool isDriverInterface(DWORD dataType)
{
    return dataType == KFCNFGMODE_ISIS || dataType == KFCNFGMODE_WIA || dataType == KFCNFGMODE_TWAIN ||
           dataType == KFCNFGMODE_ZEZIR;
}

// The unit of a multi-unit scanner: the decimal number after the first "#" of the friendly name.
LONG unitNumberOf(const std::string& friendlyName)
{
    // "Scanner #2" gives 2. A name without "#", or without digits after it, gives unit 0.
    const auto hash = friendlyName.find('#');
    if (hash == std::string::npos) return 0;
    return static_cast<LONG>(std::strtol(friendlyName.c_str() + hash + 1, nullptr, 10));
}

// What the worker wait reads of the job's page queue, each under the queue lock.
PageQueueView pageQueueView(ScanJob& job)
{
    // The functions keep a reference to the job, so it must outlive the view. Each call sees the
    // queue at its own moment: a page can change state between a count and the file list.
    return {
        .readyPages =
            [&job] {
                std::lock_guard lock(job.pageQueueLock);
                DWORD ready = 0;
                for (const auto& entry : job.pageQueue) ready += entry.ready && !entry.done ? 1 : 0;
                return ready;
            },
        .queuedPages = [&job] { return static_cast<DWORD>(QueueLength(job)); },
        .pageFiles =
            [&job] {
                std::lock_guard lock(job.pageQueueLock);
                std::vector<std::string> files;
                for (const auto& entry : job.pageQueue)
                    if (!entry.done) files.push_back(entry.pageFile);
                return files;
            },
    };
}

HRESULT createFromClassTable(const GUID& deviceClass, ComPtr<IKFTDevice>& device)
{
    return CoCreateInstance(deviceClass, nullptr, CLSCTX_ALL, IID_IKFTDevice, device.putVoid());
}

} // namespace

// services has been moved from by the time m_clock is set, so the clock is taken from m_services.
// Members are initialised in the order of their declaration, which must therefore put m_services
// before m_clock.
ScanDriver::ScanDriver(ScanJob& job, DriverServices services)
    : m_job(job), m_services(std::move(services)), m_clock(m_services.clock ? *m_services.clock : systemJobClock())
{
    if (!m_services.freeSpace) m_services.freeSpace = systemFreeSpace();
    if (!m_services.createDevice) m_services.createDevice = &createFromClassTable;
}

void ScanDriver::run()
{
    resetJob();
    try {
        acquire();
    } catch (...) {
        // Must be called inside the handler, where the exception is still the current one.
        handleError(kf::core::hresultFromCurrentException("the scan job"));
    }
    endJob();
}

void ScanDriver::resetJob()
{
    // An event that already exists is kept. A new one starts unsignalled and resets itself after
    // releasing one waiter.
    if (!m_job.pageQueuedEvent) m_job.pageQueuedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_job.isAbandoned = false;
    m_job.removesBlankPages = false;
    m_job.isScanning = true;
    m_job.pageInProgress = false;
    m_job.compressionMode = KFSCANCOMPRESSION_NONE;
    m_job.inDeviceEnhancement = false;
    m_job.softwareCrop = false;
    m_job.pagesInMemory = false;
    m_job.jpegQualityWhileScanning = 0;
    m_job.conversionError = 0;
    m_job.pageNumber = 0;
    m_job.sheetNumber = 0;
    // endJob reads these settings even when acquire() fails at its first step, so they have to
    // start from defaults and not from an earlier run.
    m_jobDevice = JobDevice{};
}

// Two kinds of failure are kept apart: a failed call throws, while the device's own status is
// returned for the caller to judge. beginJob takes a non-zero status as an error.
LONG ScanDriver::command(DWORD code, _KFSCANINFO* record)
{
    LONG status = 0;
    throwIfFailed(m_jobDevice.device->QueryValue(code, record, &m_jobDevice.addresses, &status), "a device command");
    return status;
}

void ScanDriver::acquire()
{
    openDevice();
    readDeviceSettings();
    prepareRecord();
    checkDiskSpace();
    _KFSCANINFO& record = *m_jobDevice.record;
    const _KFCONFIG& config = m_jobDevice.settings.config;
    // Both bits go into the record before PrepareEnhancement is handed the job's device data,
    // record included.
    if (config.Autorotate90) record.AutoBack |= KFAUTOBACK_AUTOROTATE90;
    if (m_jobDevice.settings.doubleFeed & 0x100) record.AutoBack |= KFAUTOBACK_DOUBLE_FEED;

    // The result is held back until the redaction list is parsed, so the list is filled in even
    // when preparing the enhancement fails.
    const HRESULT enhancement = PrepareEnhancement(m_job, m_jobDevice);
    ParseRedactionList(m_jobDevice.settings.redactionText, record.DataType, m_jobDevice.redaction);
    throwIfFailed(enhancement, "preparing the enhancement");
    // The page loop is passed the settings and not m_jobDevice, so it needs the parsed list there
    // as well.
    m_jobDevice.settings.redaction = m_jobDevice.redaction;

    JobSettings& settings = m_jobDevice.settings;
    IKFTDevice* device = m_jobDevice.device.get();
    // Both templates are expanded before beginJob, so a bad name template ends the job before the
    // device is told to begin.
    throwIfFailed(ExpandJobTokens(m_job, settings, device, settings.firstNameTemplate, record), "expanding the name template");
    if (!settings.secondNameTemplate.empty())
        throwIfFailed(ExpandJobTokens(m_job, settings, device, settings.secondNameTemplate, record),
                      "expanding the documents' name template");

    const bool viaDriverInterface = isDriverInterface(config.DataType);
    beginJob(viaDriverInterface);
    if (viaDriverInterface) {
        runDriverInterface();
        return;
    }
    // A refusal has already set the job's error text and marked it abandoned. It returns without
    // an exception, so handleError does not run for it.
    if (!prepareDevice()) return;
    // Acquisition ends with the loop, however it ends: the busy event and its name say so to the other
    // processes. The page worker, when it exists, is woken at the end of the job.
    struct EndOfAcquisition {
        ScanJob& job;
        ~EndOfAcquisition() { endBusyEvents(job); }
    } end{m_job};
    RunDevicePageLoop(m_job, m_jobDevice.settings, m_jobDevice.device.get(), *m_jobDevice.record);
}

void ScanDriver::openDevice()
{
    auto& device = m_jobDevice.device;
    throwIfFailed(m_services.createDevice(m_job.deviceClass, device), "creating the scanner's device object");
    // A creator can report success and still hand back no object; every later step uses the device
    // without checking.
    if (!device) throw HResultError(E_NOINTERFACE, "the scanner's device object");
    BSTR capabilities;
    throwIfFailed(device->GetCapabilities(&capabilities), "reading the device's capabilities");
    if (capabilities.find(kf::device::Capability::MultiScanner) != std::string::npos) {
        m_jobDevice.isMultiUnit = true;
        // Read here, before readDeviceSettings lets ReadDeviceName replace the friendly name that
        // carries the unit number.
        m_jobDevice.unitNumber = unitNumberOf(m_job.friendlyName);
        // The device's own scan record is not fetched until prepareRecord, so the unit is selected
        // with an empty one.
        _KFSCANINFO select{};
        select.Value = m_jobDevice.unitNumber;
        command(kf::device::SelectUnit, &select);
    }
}

void ScanDriver::readDeviceSettings()
{
    ReadDeviceName(m_job, m_jobDevice.device.get());
    // ReadDeviceName made the friendly name the device's name text: the hardware name.
    m_jobDevice.hardwareName = m_job.friendlyName;
    const TestMode testMode = ReadTestMode(m_jobDevice.hardwareName);
    m_job.testMode = testMode.mode;
    m_job.feedCount = static_cast<LONG>(testMode.feedCount);
    if (m_job.testMode) WriteTestStatus(m_job.testMode, m_job.friendlyName, "Start Job");

    throwIfFailed(ReadJobSettings(m_job, m_jobDevice.device.get(), m_jobDevice.settings), "reading the job's settings");
    // A button without a destination would scan pages that nothing takes: the press ends here, before any
    // sheet leaves the feeder, and says why.
    const JobSettings& settings = m_jobDevice.settings;
    if (kf::core::equalsNoCase(kf::core::fieldText(settings.event.Link), kNoDestinationLink)) {
        m_job.errorText = "The button \"" + kf::core::fieldText(settings.event.name) +
                          "\" has no destination that can take its pages: choose one in the button's settings.";
        throw HResultError(E_INVALIDARG, m_job.errorText);
    }
    _KFCONFIG& config = m_jobDevice.settings.config;
    // With the page turned by 90 degrees its sides change places: 8 wide and 11 high becomes 11
    // wide and 8 high. Jobs with event id 0xFFFF keep the configured sides.
    if (m_job.eventId != 0xFFFF && config.Autorotate90) std::swap(config.PageWidth, config.PageHeight);
}

void ScanDriver::prepareRecord()
{
    _KFSCANINFO* raw = nullptr;
    throwIfFailed(m_jobDevice.device->GetScanInfo(&raw), "reading the device's scan record");
    // From here m_jobDevice owns the record, until endJob releases it or a new run replaces it.
    m_jobDevice.record.reset(raw);
    if (!raw) throw HResultError(E_OUTOFMEMORY, "the device gave no scan record");
    // beginJob, runDriverInterface and prepareDevice all branch on this flag, so the record has to
    // be read before them.
    m_job.inDeviceEnhancement = (raw->SupportedDataTypes & KFSCANCAP_IN_DEVICE_ENHANCEMENT) != 0;
}

void ScanDriver::checkDiskSpace()
{
    if (SUCCEEDED(CheckTempSpace(m_jobDevice.record.get(), m_services.freeSpace))) return;
    jobMessageBox(m_job, jobText(kLowDiskText), jobText(kProductName), kf::ui::MB_ICONSTOP);
    // Set before the throw, so the status already names the cause when handleError runs.
    m_job.status = JobStatus::LowDisk;
    throw HResultError(E_OUTOFMEMORY, "the temporary folder's disk is nearly full");
}

void ScanDriver::beginJob(bool viaDriverInterface)
{
    // Must match the first line of runDriverInterface: a job that is not begun here is not ended
    // there either.
    if (m_job.inDeviceEnhancement && viaDriverInterface) return;
    _KFSCANINFO& record = *m_jobDevice.record;
    record.Value = 0;
    if (const LONG status = command(kf::device::BeginJob, &record))
        throw HResultError(static_cast<HRESULT>(status), "beginning the job on the device");
}

void ScanDriver::runDriverInterface()
{
    // Ends the job that beginJob has just begun, so the device has no open job when the driver
    // interface starts scanning.
    if (!m_job.inDeviceEnhancement) command(kf::device::EndJob, nullptr);
    HRESULT hr = S_OK;
    {
        // Acquisition ends with the connection: the busy event and its name say so to the other processes.
        struct EndOfAcquisition {
            ScanJob& job;
            ~EndOfAcquisition() { endBusyEvents(job); }
        } end{m_job};
        hr = StartTwainScan(m_job, m_jobDevice, m_services.freeSpace);
    }
    // Taken over before hr is checked, so the reason is in the status even if the next line
    // throws. A condition that maps to 0 leaves the status as it was.
    if (const DWORD status = StatusOfTwainCondition(m_job.twainConditionCode)) m_job.status = status;
    throwIfFailed(hr, "starting the driver interface");
    // S_FALSE counts as success and passes throwIfFailed, so it has to be tested by itself.
    if (hr == S_FALSE) m_job.isAbandoned = true;
    const LONG hardware = m_jobDevice.record->ScanHardware;
    if (hardware == KFSCANHRDW_ADF || hardware == KFSCANHRDW_SHEETFED) {
        // A feeder scan that left no worker event has no page worker to wait for, and the job
        // counts as abandoned.
        if (!m_job.workerEndedEvent) m_job.isAbandoned = true;
    }
}

bool ScanDriver::prepareDevice()
{
    const JobSettings& settings = m_jobDevice.settings;
    if (settings.event.transfer & KFTRANSFER_OCR) {
        CLSID clsid{};
        ComPtr<IKeyfoldConfig> store;
        throwIfFailed(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid), "finding the settings store");
        throwIfFailed(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKeyfoldConfig, store.putVoid()), "creating the settings store");
        // These defaults keep blank pages: if the flags cannot be read, sendEmptyFile stays 1 and
        // no page is removed. A settings store that cannot be created ends the job instead.
        LONG sendEmptyFile = 1, showMessages = 0;
        if (store && SUCCEEDED(store->GetOCRFlags(&sendEmptyFile, &showMessages)) && sendEmptyFile == 0)
            m_job.removesBlankPages = true;
    }
    m_job.addStatus(kStatusProgress, 60, kScanningLine, m_job.shortName);

    _KFSCANINFO& record = *m_jobDevice.record;
    // Three ways from here: software enhancement, the VRS engine, or pages without either.
    // Enhancement done in the device skips the first branch but can still take one of the other
    // two.
    if (!settings.enhancement.empty() && !m_job.inDeviceEnhancement) {
        m_jobDevice.vidPid = m_jobDevice.settings.vidPid = GetVidPid(m_jobDevice.hardwareName);
        saveHardwareFeature();
        const std::string& text = settings.enhancement;
        if ((record.SupportedDataTypes & KFSCANCAP_SOFTWARE_CROP) &&
            (text.find("AutoCrop=1") != std::string::npos || text.find("AutoDeskew=1") != std::string::npos ||
             text.find("RotateImage=4") != std::string::npos))
            m_job.softwareCrop = true;
    } else if (settings.virtualReScan) {
        // Without the engine the job stops before a page is scanned. The box and the error text
        // use different messages.
        if (!SetVrsScanner(DeviceNameText(m_jobDevice.device.get()))) {
            jobMessageBox(m_job, jobText(kVrsNotAccessibleText), jobText(kProductName), kf::ui::MB_ICONSTOP);
            m_job.errorText = jobText(kVrsNotLoadedText);
            m_job.isAbandoned = true;
            return false;
        }
        saveHardwareFeature();
        // The engine works on bitmaps: the device's coded pages are taken as bitmaps on this path.
        const std::string text = kf::core::fieldText(settings.config.VRSConfig);
        // The semicolon is part of the match, so AutoCrop=10; does not count as AutoCrop=1.
        if ((record.SupportedDataTypes & KFSCANCAP_SOFTWARE_CROP) &&
            (text.find("AutoCrop=1;") != std::string::npos || text.find("AutoDeskew=1;") != std::string::npos))
            m_job.softwareCrop = true;
    } else {
        // Pages that need no processing come as the device codes them: JPEG pages as they are, Group 4
        // pages wrapped into TIFF files.
        if (qualifiesForDirectPages())
            m_job.compressionMode = KFSCANCOMPRESSION_DEVICE;
        else if (CanWriteTiffDirect(m_job, settings, record))
            m_job.compressionMode = KFSCANCOMPRESSION_TIFF_DIRECT;
        prepareEdgeCleanup();
    }
    return true;
}

// Keeps the device's present value in the job and then switches the feature off with 0.
// record.Value carries the answer of the read and the argument of the write, so it must be copied
// before it is cleared.
void ScanDriver::saveHardwareFeature()
{
    _KFSCANINFO& record = *m_jobDevice.record;
    command(kf::device::ReadHardwareFeature, &record);
    m_job.savedHardwareFeature = record.Value;
    record.Value = 0;
    command(kf::device::WriteHardwareFeature, &record);
}

void ScanDriver::prepareEdgeCleanup()
{
    _KFSCANINFO& record = *m_jobDevice.record;
    int& mode = m_jobDevice.settings.edgeCleanupMode;
    // Cleared first, so a device that leaves the field untouched counts as one without edge
    // cleanup.
    record.Value = 0;
    command(kf::device::EdgeCleanupSupported, &record);
    if (record.Value == 0) return;
    // -1 leaves the choice to the device: a stored value of 1 gives mode 1 and any other value
    // gives 0.
    if (mode == -1) {
        command(kf::device::ReadHardwareFeature, &record);
        mode = record.Value == 1 ? 1 : 0;
    }
    const bool deviceCropsAreas = record.AutoBack & (KFAUTOBACK_CONTENT_AREAS_FIRST | KFAUTOBACK_CONTENT_AREAS_SECOND);
    // A device that crops content areas itself is sent 0 in place of 1. The setting is not
    // changed: edgeCleanupMode stays 1 while the device receives 0.
    record.Value = (mode == 1 && deviceCropsAreas) ? 0 : mode;
    command(kf::device::WriteHardwareFeature, &record);
}

bool ScanDriver::qualifiesForDirectPages()
{
    const JobSettings& settings = m_jobDevice.settings;
    const _KFSCANINFO& record = *m_jobDevice.record;
    const DWORD transfer = settings.event.transfer;
    const DWORD dataType = settings.config.DataType;
    // Redaction rules direct pages out because ApplyRegionFill refuses JPEG files. The driver
    // version stands last, so the device is asked for it when all the other conditions hold.
    return (transfer & 0x20000) && (transfer & 0x2) && (dataType == KFCNFGMODE_GREY || dataType == KFCNFGMODE_COLOR) &&
           (record.SupportedCompressionType & KFSCANCOMPCAP_JPEG_PAGES) && m_jobDevice.redaction.front.empty() &&
           m_jobDevice.redaction.back.empty() && !NeedsPageProcessing(m_job, settings, record) &&
           DriverVersionAtLeast(m_jobDevice.device.get(), kDirectPagesDriverVersion);
}

void ScanDriver::handleError(HRESULT error)
{
    IKFTDevice* device = m_jobDevice.device.get();
    const bool wasAbandoned = m_job.isAbandoned;
    const bool endsPageAndJob = ApplyJobError(m_job, error, device);
    // Remembers the error that made the job abandoned, for SettleWithoutWorker in endJob. If the
    // job was abandoned before, this error did not cause it and is not recorded.
    if (m_job.isAbandoned && !wasAbandoned) m_abandoningError = error;
    if (!m_job.isAbandoned) m_abandoningError = S_OK;
    if (!endsPageAndJob || !device) return;
    LONG answer = 0;
    // Closes the page and then the job on the device. The calls are made directly and their
    // results dropped, because command() would throw out of run()'s handler and endJob would be
    // skipped.
    device->TransferData(kf::device::EndPage, m_jobDevice.record.get(), &m_jobDevice.addresses, 0, nullptr, &answer);
    LONG status = 0;
    device->QueryValue(kf::device::EndJob, nullptr, nullptr, &status);
}

void ScanDriver::endJob()
{
    const JobSettings& settings = m_jobDevice.settings;
    if (settings.config.ShowProgress == 1) {
        // The record is missing when the job failed before prepareRecord, hence the test.
        if (m_jobDevice.record && m_jobDevice.record->ScanHardware == KFSCANHRDW_FLATBED) m_clock.sleep(kFlatbedSettleMs);
        StopProgressHost(m_job);
    }
    m_job.isScanning = false;
    m_job.updateStatus(kAcquisitionPass, 0);

    // A worker event means a page worker exists and its pages are waited for. Without one the job
    // is settled here, unless its link is the internal one.
    if (m_job.workerEndedEvent) {
        WaitForPageWorker(m_job, settings.event.transfer, settings.config.Xresolution, m_clock, pageQueueView(m_job));
    } else if (kf::core::fieldText(settings.event.Link) != kInternalLink) {
        SettleWithoutWorker(m_job, m_abandoningError);
    }
    // Pages no conversion took leave memory for their files before the job's files are settled.
    WriteOutHeldPages(m_job);

    m_jobDevice.record.reset();
    // The handle is set to 0 as it is closed, so it cannot be closed a second time.
    if (m_jobDevice.vrsBusyMark) CloseHandle(std::exchange(m_jobDevice.vrsBusyMark, 0));
    // Cancelled is the fallback for an abandoned job that gives no other reason: a status such as
    // LowDisk or an error text already present is kept.
    if (m_job.isAbandoned && m_job.status == 0 && m_job.errorText.empty()) m_job.status = JobStatus::Cancelled;
    // Comes last, after the worker wait and the writing of held pages, so the 1 is reported once
    // this function has nothing left to do.
    m_job.updateStatus(kAcquisitionPass, 1);
}

// A clock given in services is used through its pointer, so it must live until this call returns.
void RunScanJob(ScanJob& job, DriverServices services)
{
    ScanDriver driver(job, std::move(services));
    driver.run();
}

} // namespace kf::scan
