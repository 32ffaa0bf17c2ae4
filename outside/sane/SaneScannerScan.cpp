// The SANE device object's page data and its button poller.
#include "outside/sane/SaneScanner.h"

#include "interfaces/IKFTDevice.h"
#include "outside/devicekit/ButtonEvents.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/sane/SaneStatus.h"

#include <map>
#include <mutex>

using kf::core::HResultError;
using namespace kf::device;
namespace dk = kf::devicekit;

namespace kf::sanedevice {
namespace {

// A poller lets go of the lock after each reading but closes its device only when it finds the
// lock taken, so another program may have to wait about this long for the device.
constexpr auto kPollPeriod = std::chrono::milliseconds(250);

// The conditions the SANE layer reports are the device statuses this object answers, passed up unchanged.
namespace cond = kf::sane::Condition;
// The statuses are passed on without translation, so the build has to stop as soon as one of the
// two sets of numbers changes.
static_assert(cond::NoDocuments == Status::NoPaper && cond::WarmingUp == Status::LampWarmingUp &&
              cond::Jammed == Status::PaperJam && cond::CoverOpen == Status::LidOpen && cond::NotFound == Status::NotFound &&
              cond::Locked == Status::Locked && cond::Cancelled == Status::Cancelled && cond::Failed == Status::Failed);

kf::sane::ScanMode toScanMode(dk::ColourMode mode)
{
    switch (mode) {
    case dk::ColourMode::Bitonal: return kf::sane::ScanMode::LineArt;
    case dk::ColourMode::Grey: return kf::sane::ScanMode::Grey;
    case dk::ColourMode::Colour: break;
    }
    return kf::sane::ScanMode::Colour;
}

} // namespace

// For a feeder this is more than a question: it may start the next sheet, and the order of the
// tests keeps it from starting one while another is unread. The frame it starts stays in the job,
// and FirstBlock reads it without a second start.
LONG SaneScanner::paperCheck()
{
    if (m_job.pendingStatus) return Status::PaperPresent; // FeedSheet answers what the start met
    // Before StartScan the source is not chosen yet, so the answer rests on whether the unit has a
    // feeder at all.
    if (!m_job.configured) return unitCapabilities().hasFeeder ? Status::PaperPresent : Status::NoPaper;
    if (m_job.source == Source::Flatbed) return Status::NoPaper;
    if (m_job.frame && !m_job.frameEnded) return Status::PaperPresent; // a sheet is started and unread
    if (!m_job.device) return Status::NotFound;
    // A feeder knows it holds paper only by starting the next sheet, which the next block then reads.
    if (m_job.testFeedLimit > 0 && m_job.sheetsStarted >= m_job.testFeedLimit) return Status::NoPaper;
    // startFrame writes the sizes of the side into a record, and this check has none to fill.
    _KFSCANINFO unused{};
    const LONG status = startFrame(unused, true);
    if (status == 0) return Status::PaperPresent;
    m_job.device->cancel();
    if (status == Status::NoPaper) return Status::NoPaper;
    // Any other failure, a jam for example, is answered as paper present so that the caller goes
    // on to feed and gets the status there. While it is pending, the first test above answers and
    // no further start is tried.
    m_job.pendingStatus = status;
    return Status::PaperPresent;
}

// A side runs from FirstBlock through NextBlock until a block of 0 bytes, then EndPage. The buffer
// also carries meaning: FirstBlock without one turns to the back side, and EndPage without one
// abandons the scan. The whole call runs under m_mutex, so the methods called from here must not
// lock it again.
LONG SaneScanner::transfer(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES*, LONG bufferSize, std::uint8_t* buffer)
{
    std::lock_guard lock(m_mutex);
    try {
        if (!info) throw HResultError(E_POINTER, "a transfer needs the record");
        if (bufferSize < 0) throw HResultError(E_INVALIDARG, "negative buffer size");
        switch (code) {
        case StartScan: return startScan(*info, bufferSize, buffer);
        case FirstBlock:
            if (!m_job.configured) throw HResultError(E_UNEXPECTED, "no scan was started");
            if (!buffer) {
                // The back side of a duplex sheet is the next frame.
                if (const LONG status = startFrame(*info, false)) throw HResultError(status, "starting the back side");
                m_job.side = info->ActiveSide = 1;
                return 0;
            }
            // An unread frame is used as it is: StartScan has already started the first sheet, and
            // paperCheck may have started a later one. Starting again here would skip that sheet.
            if (!m_job.frame || m_job.frameEnded) {
                if (m_job.testFeedLimit > 0 && m_job.sheetsStarted >= m_job.testFeedLimit) throw HResultError(Status::NoPaper, "test feed count reached");
                if (const LONG status = startFrame(*info, true)) throw HResultError(status, "starting a sheet");
            }
            m_job.side = info->ActiveSide = 0;
            return readBlock(*info, bufferSize, buffer);
        case NextBlock: return readBlock(*info, bufferSize, buffer);
        case EndPage: return endPage(*info, buffer != nullptr);
        default: throw HResultError(E_NOTIMPL, "transfer " + kf::core::nameForHResult(static_cast<HRESULT>(code)));
        }
    } catch (const HResultError& e) {
        // Kept before the exception goes on, so that the status is still known after the call has
        // failed.
        m_lastStatus = e.hresult();
        throw;
    }
}

// Works in both directions: the record says what is wanted, and the duplex flag, resolution and
// sizes that really apply are written back into it. Failures of the start come back as a status,
// while a wrong request may throw.
LONG SaneScanner::startScan(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer)
{
    if (!m_job.device) {
        if (const LONG status = beginJob()) return status;
    }
    if (m_job.frame && !m_job.frameEnded) m_job.device->cancel(); // a start again after a warm-up answer
    const SaneCapabilities caps = unitCapabilities();
    m_job.geometry = dk::geometryFromRecord(info);
    const bool fromFeeder = info.ScanHardware == KFSCANHRDW_ADF || info.ScanHardware == KFSCANHRDW_SHEETFED;
    // For example, Duplex 1 with a flatbed, or with a feeder that has no duplex, becomes 0, and
    // the source below is then Flatbed or Feeder.
    if (info.Duplex >= 1 && !(fromFeeder && caps.hasDuplex)) info.Duplex = 0; // the record tells the job
    m_job.source = !fromFeeder ? Source::Flatbed : info.Duplex >= 1 ? Source::FeederDuplex : Source::Feeder;
    kf::sane::ScanRequest request;
    request.mode = toScanMode(m_job.geometry.mode);
    request.xResolution = m_job.geometry.xResolution;
    request.yResolution = m_job.geometry.yResolution;
    request.left = info.Window.xPos;
    request.top = info.Window.yPos;
    request.width = m_job.geometry.width;
    request.height = m_job.geometry.lines;
    request.source = m_job.source;
    // The device may settle on another resolution than the one asked for. Its one answer replaces
    // both axes: if 300 by 300 is asked and 200 is answered, the geometry goes into the record
    // with 200 by 200.
    const int dpi = m_job.device->configure(request);
    m_job.geometry.xResolution = m_job.geometry.yResolution = dpi;
    m_job.threshold = info.Threshold;
    dk::writeGeometry(info, m_job.geometry);
    if (buffer && bufferSize >= 1) buffer[0] = 0xFF; // no background answer
    m_job.configured = true;
    // Cleared before the start below, which counts the first sheet; clearing afterwards would lose
    // it and let a test feed run one sheet too far.
    m_job.sheetsDone = m_job.sheetsStarted = 0;
    const LONG status = startFrame(info, true);
    if (status != 0) m_job.device->cancel();
    return status;
}

// The old frame goes first, so that after a failed start there is none and readBlock refuses to
// read. Needs an open device.
LONG SaneScanner::startFrame(_KFSCANINFO& info, bool newSheet)
{
    m_job.frame.reset();
    const LONG status = m_job.device->start();
    if (status != 0) return status;
    // Asked after the start, because SANE guarantees exact parameters only from then on; before it
    // they are estimates.
    const FrameParameters parameters = m_job.device->parameters();
    // The frame reads through this plain pointer, so it must not be used once the device is
    // closed.
    SaneDevice* device = m_job.device.get();
    m_job.frame.emplace(parameters, m_job.geometry.mode, m_job.threshold,
                        [device](std::uint8_t* data, std::size_t size, bool* ended) { return device->read(data, size, ended); });
    m_job.frameEnded = false;
    // The back of a sheet is not counted: with a test feed limit of 2, a duplex job starts four
    // frames but two sheets.
    if (newSheet) ++m_job.sheetsStarted;
    info.WidthPixels = m_job.frame->widthPixels();
    info.WidthBytes = m_job.frame->widthBytes();
    // A device that does not know the length yet (a hand-held one) is read until the frame ends.
    info.Lines = parameters.lines > 0 ? parameters.lines : m_job.geometry.lines;
    info.PixelBits = dk::pixelBits(m_job.geometry.mode);
    info.LinesScanned = 0;
    return 0;
}

LONG SaneScanner::readBlock(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer)
{
    if (!m_job.frame) throw HResultError(E_UNEXPECTED, "no side is being scanned");
    // Once a side has ended, further calls answer 0 without asking the device again.
    if (m_job.frameEnded) return 0;
    const long got = m_job.frame->readBlock(buffer, bufferSize);
    info.LinesScanned = m_job.frame->linesDelivered();
    // A short block does not end the side; it takes one of 0 bytes, so the caller has to read
    // until it gets 0.
    if (got == 0) m_job.frameEnded = true;
    return static_cast<LONG>(got);
}

LONG SaneScanner::endPage(_KFSCANINFO& info, bool pageDone)
{
    if (!m_job.device) return 0;
    if (!pageDone) {
        // Reset after a stop or an error: the scan in progress ends.
        m_job.device->cancel();
        m_job.frame.reset();
        m_job.pendingStatus = 0;
        m_job.side = 0;
        return 0;
    }
    // In a duplex job the front leaves the count alone. FirstBlock without a buffer then sets side
    // 1, and the EndPage after it counts the sheet once and goes back to side 0.
    if (m_job.side == 0 && m_job.source == Source::FeederDuplex) return 0; // the back side follows
    ++m_job.sheetsDone;
    info.PagesScanned = m_job.sheetsDone;
    m_job.side = 0;
    // A feeder is not cancelled here, since that would end the batch; the next start takes the
    // next sheet.
    if (m_job.source == Source::Flatbed) {
        m_job.device->cancel(); // a flatbed scan is one sheet
        m_job.frame.reset();
    }
    return 0;
}

namespace {

// The devices the button pollers of this process hold open, by SANE name, with how many pollers hold each.
std::mutex g_polledMutex;
std::map<std::string, int> g_polledDevices;

} // namespace

SaneScanner::PolledDevice::PolledDevice(std::unique_ptr<SaneDevice> device, std::string saneName)
    : m_device(std::move(device)), m_saneName(std::move(saneName))
{
    std::lock_guard lock(g_polledMutex);
    ++g_polledDevices[m_saneName];
}

SaneScanner::PolledDevice::~PolledDevice()
{
    // Closed before the count drops, so that nobody is told the device is free while it is still
    // open.
    m_device.reset();
    std::lock_guard lock(g_polledMutex);
    // With two pollers on one device the count goes from 2 to 1 and the name stays; the last one
    // removes it.
    if (--g_polledDevices[m_saneName] <= 0) g_polledDevices.erase(m_saneName);
}

bool SaneScanner::PolledDevice::isOpenInThisProcess(const std::string& saneName)
{
    std::lock_guard lock(g_polledMutex);
    return g_polledDevices.count(saneName) != 0;
}

// Takes m_mutex itself, so it must be called without it. The unit is copied under that lock, which
// is let go before m_pollerMutex is taken, so the wait for the old thread does not block scans.
void SaneScanner::updatePoller()
{
    std::vector<std::string> buttons;
    SaneUnit unit;
    bool wanted = false;
    {
        std::lock_guard lock(m_mutex);
        if (const SaneUnit* selected = selectedUnit()) {
            unit = *selected;
            buttons = unitCapabilities().buttons;
            wanted = (m_monitoring || m_sink.isSet()) && !buttons.empty();
        }
    }
    std::lock_guard lock(m_pollerMutex);
    const bool sameUnit = m_pollerThread && m_pollUnit.saneName == unit.saneName;
    if (wanted && sameUnit) return;
    m_pollerThread.reset(); // joins the thread: the poller's handle and lock are free to touch below
    m_poller.reset();
    // The device is closed before the hold on it is dropped.
    m_pollDevice.reset();
    m_pollHold.reset();
    if (!wanted) return;
    // Set before the thread starts, because the thread reads it without a lock.
    m_pollUnit = unit;
    m_poller = std::make_unique<ButtonPoller>(buttons.size(), [this] { return readSensors(); }, [this](std::size_t i) { signalPress(i); });
    m_pollerThread = std::make_unique<dk::PollingThread>(kPollPeriod, [this] { m_poller->poll(ButtonPoller::Clock::now()); });
}

// Runs on the poller thread. No value means that nothing could be read this time, which is not the
// same as all buttons being up.
std::optional<std::vector<bool>> SaneScanner::readSensors()
{
    try {
        if (!m_pollHold) m_pollHold = std::make_unique<NamedDeviceHold>(m_pollUnit.saneName);
        // A wait of zero: a poll gives up at once when the device is taken and leaves it to the
        // next period.
        if (!m_pollHold->acquire(std::chrono::milliseconds(0))) {
            m_pollDevice.reset(); // a scan holds the device: let it open it
            return std::nullopt;
        }
        if (!m_pollDevice)
            m_pollDevice = std::make_unique<PolledDevice>(SaneDevice::open(m_library, m_pollUnit.saneName), m_pollUnit.saneName);
        auto states = m_pollDevice->device().readSensors(m_pollUnit.capabilities ? m_pollUnit.capabilities->buttons : std::vector<std::string>{});
        // The lock goes after each reading while the device stays open, which saves opening it for
        // every poll.
        m_pollHold->release();
        return states;
    } catch (const std::exception& e) {
        // The handle is dropped after any failure, so the next poll opens the device afresh.
        m_pollDevice.reset();
        if (m_pollHold) m_pollHold->release();
        kf::core::logDebug(std::string("button poll skipped: ") + e.what());
        return std::nullopt;
    }
}

// Runs on the poller thread. The index counts in the unit's own button list, and one beyond it is
// ignored. Named events are set while monitoring is on; the sink is told in either case.
void SaneScanner::signalPress(std::size_t button)
{
    if (!m_pollUnit.capabilities || button >= m_pollUnit.capabilities->buttons.size()) return;
    const std::string& name = m_pollUnit.capabilities->buttons[button];
    if (m_monitoring) {
        std::string text;
        // Two buttons "scan" and "copy" give "scan,copy". The events are made for the whole list,
        // and the one whose button was pressed is set.
        for (const auto& b : m_pollUnit.capabilities->buttons) text += (text.empty() ? "" : ",") + b;
        const auto count = static_cast<int>(m_pollUnit.capabilities->buttons.size());
        for (const auto& event : dk::buttonEvents(dk::deviceId(m_classId, m_pollUnit.unitName()), text, count, 0, "MULTISCANNER"))
            if (event.button == name && !dk::setNamedEvent(event.name)) kf::core::logDebug("no one waits on " + event.name);
    }
    m_sink.buttonPressed(name, 0);
}

} // namespace kf::sanedevice
