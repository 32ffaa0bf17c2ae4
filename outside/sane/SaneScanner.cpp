#include "outside/sane/SaneScanner.h"

#include "interfaces/IKFTDevice.h"
#include "outside/devicekit/CommonCommands.h"
#include "outside/devicekit/DevicePicture.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <algorithm>

using kf::core::HResultError;
using namespace kf::device;
namespace dk = kf::devicekit;

namespace kf::sanedevice {
namespace {

constexpr auto kJobLockWait = std::chrono::milliseconds(5000);
// Longer than a poll period: a poller in another process lets the device go within one.
constexpr auto kBusyWait = std::chrono::milliseconds(2000);
constexpr int kFeederCapacity = 50;
// The default page: A4, cut to the bed.
constexpr int kDefaultPageWidth = 8268, kDefaultPageHeight = 11693;

} // namespace

SaneScanner::SaneScanner(const CLSID& classId) : m_classId(classId) {}

SaneScanner::~SaneScanner()
{
    {
        std::lock_guard lock(m_pollerMutex);
        m_pollerThread.reset();
        m_pollDevice.reset();
        m_pollHold.reset();
    }
    std::lock_guard lock(m_mutex);
    endJob();
}

void SaneScanner::ensureUnits()
{
    if (m_unitsKnown) return;
    if (!m_library) m_library = SaneLibrary::acquire();
    m_units = SaneUnitTable::assign(m_library->devices());
    m_unitsKnown = true;
    if (m_unit == 0 && !m_units.empty()) m_unit = m_units.front().number;
}

void SaneScanner::refreshUnits()
{
    if (!m_library) m_library = SaneLibrary::acquire();
    m_units = SaneUnitTable::assign(m_library->refreshDevices());
    m_unitsKnown = true;
    if (m_unit == 0 && !m_units.empty()) m_unit = m_units.front().number;
    // What a device's options offer is read again at every refresh, not only for a device met for the first
    // time: buttons, a feeder or resolutions may have come since it was last read (a driver update, a
    // changed backend configuration, an option that a kept value makes active). The values kept for the
    // device's own options are set first, as a job sets them, so that both read the same option set. A
    // device in use elsewhere keeps what was read before and is read at a later refresh.
    for (auto& unit : m_units) {
        if (m_job.device && unit.number == m_unit) continue;
        try {
            NamedDeviceHold hold(unit.saneName);
            if (!hold.acquire(std::chrono::milliseconds(0))) continue;
            const auto device = SaneDevice::open(m_library, unit.saneName, kBusyWait);
            setKeptOptions(*device, unit);
            keepCapabilities(unit.saneName, device->capabilities());
        } catch (const std::exception& e) {
            kf::core::logWarning("SANE device " + unit.saneName + " not read: " + e.what());
        }
    }
}

void SaneScanner::keepCapabilities(const std::string& saneName, const SaneCapabilities& caps)
{
    for (auto& unit : m_units) {
        if (unit.saneName != saneName || unit.capabilities == caps) continue;
        SaneUnitTable::storeCapabilities(saneName, caps);
        unit.capabilities = caps;
    }
}

const SaneUnit* SaneScanner::selectedUnit() const
{
    for (const auto& unit : m_units)
        if (unit.number == m_unit) return &unit;
    return nullptr;
}

SaneCapabilities SaneScanner::unitCapabilities() const
{
    const SaneUnit* unit = selectedUnit();
    if (unit && unit->capabilities) return *unit->capabilities;
    SaneCapabilities assumed; // until the device was opened once
    assumed.resolutions = {75, 150, 300, 600};
    return assumed;
}

std::string SaneScanner::nameText()
{
    std::lock_guard lock(m_mutex);
    ensureUnits();
    if (m_units.empty()) return "SANE Scanner";
    if (const SaneUnit* unit = selectedUnit(); unit && m_unitSelected) return unit->unitName();
    std::string text;
    for (const auto& unit : m_units) text += (text.empty() ? "" : ":") + unit.unitName();
    return text;
}

LONG SaneScanner::presence()
{
    std::lock_guard lock(m_mutex);
    ensureUnits();
    return selectedUnit() ? 1 : 0;
}

int SaneScanner::buttonCount()
{
    std::lock_guard lock(m_mutex);
    ensureUnits();
    return static_cast<int>(unitCapabilities().buttons.size());
}

std::string SaneScanner::buttonNames()
{
    std::lock_guard lock(m_mutex);
    ensureUnits();
    std::string text;
    for (const auto& name : unitCapabilities().buttons) text += (text.empty() ? "" : ",") + name;
    return text;
}

std::string SaneScanner::resolutions()
{
    std::lock_guard lock(m_mutex);
    ensureUnits();
    std::string text;
    for (int r : unitCapabilities().resolutions) text += (text.empty() ? "" : ",") + std::to_string(r);
    return text;
}

LONG SaneScanner::channels()
{
    return 0;
}

std::string SaneScanner::capabilities()
{
    std::lock_guard lock(m_mutex);
    ensureUnits();
    return unitCapabilities().hasDuplex ? "MULTISCANNER,DUPLEX" : "MULTISCANNER";
}

PictureBits SaneScanner::picture(LONG /*which*/)
{
    return dk::readDevicePicture(kf::core::folderPath(kf::core::Folder::InstallData) / "pictures" / "SaneScanner" / "201.png");
}

std::string SaneScanner::modelName()
{
    std::lock_guard lock(m_mutex);
    ensureUnits();
    const SaneUnit* unit = selectedUnit();
    return unit ? unit->modelName() : "SANE Scanner";
}

_KFSCANINFO SaneScanner::scanInfo()
{
    std::lock_guard lock(m_mutex);
    ensureUnits();
    const SaneCapabilities caps = unitCapabilities();
    _KFSCANINFO info{};
    info.Flatbed = caps.hasFlatbed ? 1 : 0;
    info.ADF = caps.hasFeeder ? (caps.hasDuplex ? 2 : 1) : 0;
    info.OpticalXResolution = info.OpticalYResolution = *std::max_element(caps.resolutions.begin(), caps.resolutions.end());
    info.MaxBitDepthPerPixel = 24;
    info.BedWidth = info.ADFBedWidth = caps.bedWidth;
    info.BedHeight = info.ADFBedHeight = caps.bedHeight;
    info.ADFMaxPages = caps.hasFeeder ? kFeederCapacity : 0;
    const LONG modes = (caps.hasLineArt ? KFSCANMODE_BITONAL : 0) | (caps.hasGrey ? KFSCANMODE_GREY : 0) | (caps.hasColour ? KFSCANMODE_COLOR : 0);
    info.SupportedDataTypes = modes | KFSCANMODE_WHITE_BG | KFSCANCAP_TEST_FEED_COUNT;
    info.Intensity = info.Contrast = 50;
    info.Threshold = 128;
    info.RedGamma = info.GreenGamma = info.BlueGamma = 100;
    // 300 dpi, or the resolution nearest to it.
    const int dpi = *std::min_element(caps.resolutions.begin(), caps.resolutions.end(),
                                      [](int a, int b) { return std::abs(a - 300) < std::abs(b - 300); });
    info.Xresolution = info.Yresolution = dpi;
    const int width = std::min(kDefaultPageWidth, caps.bedWidth), height = std::min(kDefaultPageHeight, caps.bedHeight);
    info.Window = {0, 0, width * dpi / 1000, height * dpi / 1000};
    // The richest mode the device offers.
    info.DataType = caps.hasColour ? KFSCANMODE_COLOR : caps.hasGrey ? KFSCANMODE_GREY : KFSCANMODE_BITONAL;
    dk::writeGeometry(info, dk::geometryFromRecord(info));
    info.ScanHardware = caps.hasFlatbed ? KFSCANHRDW_FLATBED : KFSCANHRDW_ADF;
    info.MaxBufferSize = 0x4FFFFF;
    return info;
}

LONG SaneScanner::specificStatus(LONG status)
{
    std::lock_guard lock(m_mutex);
    if ((status == E_PENDING || status == E_FAIL) && m_lastStatus != 0) return m_lastStatus;
    return status;
}

LONG SaneScanner::command(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses)
{
    LONG status = 0;
    {
        std::lock_guard lock(m_mutex);
        try {
            status = runCommand(code, info, addresses);
        } catch (const HResultError& e) {
            m_lastStatus = e.hresult();
            throw;
        }
        if (status < 0) m_lastStatus = status;
    }
    if (code == RegisterButtonSink || code == Close || code == MonitoringStarts || code == MonitoringStops || code == SelectUnit)
        updatePoller();
    return status;
}

LONG SaneScanner::runCommand(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses)
{
    auto record = [&]() -> _KFSCANINFO& { return dk::requireRecord(info); };
    switch (code) {
    case MultiUnitQuery:
        if (record().Value != kMultiUnitMarker) return Status::Failed;
        refreshUnits();
        record().Value = static_cast<LONG>(m_units.size());
        return 0;
    case SelectUnit: {
        ensureUnits();
        const auto unit = static_cast<unsigned>(record().Value);
        const bool known = std::any_of(m_units.begin(), m_units.end(), [&](const SaneUnit& u) { return u.number == unit; });
        if (!known) return Status::NotFound;
        if (unit != m_unit && m_job.device) return Status::Failed; // not while a job holds the device
        m_unit = unit;
        m_unitSelected = true;
        return 0;
    }
    case MonitoringStarts: m_monitoring = true; return 0;
    case MonitoringStops: m_monitoring = false; return 0;
    case RegisterButtonSink: m_sink.set(static_cast<IKFTButton*>(addresses ? addresses->Value : nullptr)); return 0;
    case Close:
        m_sink.set(nullptr);
        endJob();
        return 0;
    case BeginJob: return beginJob();
    case EndJob: endJob(); return 0;
    case PaperCheck: return paperCheck();
    case FeedSheet: return std::exchange(m_job.pendingStatus, 0);
    case LampCheck: return 0;
    case CancelFeed:
        if (m_job.device) m_job.device->cancel();
        m_job.frame.reset();
        m_job.pendingStatus = 0;
        return 0;
    case TestFeedCount: m_job.testFeedLimit = std::max<LONG>(0, record().Value); return 0;
    // SANE names no smallest page: the status says the value is unknown, so the caller keeps its own.
    case MinimumPageLength:
    case MinimumPageWidth: return Status::Failed;
    case BackgroundFill: record().Value = static_cast<LONG>(0xFFFFFFFF); return 0;
    case HeldElsewhere: record().Value = isHeldElsewhere() ? 1 : 0; return 0;
    case ReadUnitName: {
        ensureUnits();
        char* buffer = static_cast<char*>(addresses ? addresses->Value : nullptr);
        if (!buffer) throw HResultError(E_POINTER, "the unit-name command needs a buffer");
        const SaneUnit* unit = selectedUnit();
        if (!unit) return Status::NotFound;
        kf::core::copyToFieldTruncated(buffer, static_cast<std::size_t>(kUnitNameBufferSize), unit->unitName());
        return 0;
    }
    default:
        if (const auto status = dk::answerCommonCommand(code, info, addresses, m_hardwareFeature)) return *status;
        throw HResultError(E_NOTIMPL, "command " + kf::core::nameForHResult(static_cast<HRESULT>(code)));
    }
}

LONG SaneScanner::beginJob()
{
    ensureUnits();
    const SaneUnit* unit = selectedUnit();
    if (!unit) return Status::NotFound;
    endJob();
    auto hold = std::make_unique<NamedDeviceHold>(unit->saneName);
    if (!hold->acquire(kJobLockWait)) throw HResultError(HRESULT_FROM_WIN32(ERROR_BUSY), unit->saneName + " is in use by another program");
    m_job.device = SaneDevice::open(m_library, unit->saneName, kBusyWait);
    m_jobHold = std::move(hold);
    setKeptOptions(*m_job.device, *unit);
    // What the options offer is read again with every job: a device may have gained a feeder or buttons.
    keepCapabilities(unit->saneName, m_job.device->capabilities());
    m_lastStatus = 0;
    return 0;
}

// A program outside this system (a scan application of the desktop) holds the device when SANE refuses
// to open it as busy while none of our processes holds the device's lock. Our own scans and pollers take
// that lock: a device they hold is not another program's, and a poller of ours lets the device go within
// one poll period once the lock is taken here.
bool SaneScanner::isHeldElsewhere()
{
    ensureUnits();
    const SaneUnit* unit = selectedUnit();
    if (!unit || m_job.device) return false;
    // A device that a poller of this process holds open cannot be open in another program as well. Asking
    // SANE would first wait for the poller to let it go and then pay for an open that the scan repeats.
    if (PolledDevice::isOpenInThisProcess(unit->saneName)) return false;
    NamedDeviceHold hold(unit->saneName);
    if (!hold.acquire(kBusyWait)) return false;
    try {
        SaneDevice::open(m_library, unit->saneName, kBusyWait);
        return false;
    } catch (const HResultError& e) {
        if (e.hresult() == HRESULT_FROM_WIN32(ERROR_BUSY)) return true;
        kf::core::logWarning("SANE device " + unit->saneName + " not checked for another program: " + e.what());
        return false;
    }
}

void SaneScanner::endJob()
{
    m_job = Job{}; // closes the device first
    if (m_jobHold) {
        m_jobHold->release();
        m_jobHold.reset();
    }
}

} // namespace kf::sanedevice
