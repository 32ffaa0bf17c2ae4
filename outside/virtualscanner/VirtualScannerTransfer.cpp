// The virtual scanner's page data and its button watcher.
#include "outside/virtualscanner/VirtualScanner.h"

#include "service/IKFTDevice.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <chrono>
#include <thread>

using kf::core::HResultError;
using namespace kf::device;
namespace dk = kf::devicekit;

namespace kf::virtualscanner {

LONG VirtualScanner::transfer(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES*, LONG bufferSize, std::uint8_t* buffer)
{
    std::lock_guard lock(m_mutex);
    try {
        if (!info) throw HResultError(E_POINTER, "a transfer needs the record");
        if (bufferSize < 0) throw HResultError(E_INVALIDARG, "negative buffer size");
        const UnitDescription* unit = m_description.unit(m_unit);
        if ((unit && !unit->present) || m_state->read().isVanished()) throw HResultError(Status::NotFound, "the unit is gone");
        switch (code) {
        case StartScan: return startScan(*info, bufferSize, buffer);
        case FirstBlock:
            if (!buffer) return startSide(*info, 1); // the back side starts without data
            startSide(*info, 0);
            return deliverLines(*info, bufferSize, buffer);
        case NextBlock: return deliverLines(*info, bufferSize, buffer);
        case EndPage: return endPage(*info, buffer != nullptr);
        default: throw HResultError(E_NOTIMPL, "transfer " + kf::core::nameForHResult(static_cast<HRESULT>(code)));
        }
    } catch (const HResultError& e) {
        fail(e.hresult());
        throw;
    }
}

LONG VirtualScanner::startScan(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer)
{
    if (const LONG warming = takeFault(FaultKind::WarmingUp, 0, true)) return warming;
    m_job.geometry = dk::geometryFromRecord(info);
    dk::writeGeometry(info, m_job.geometry);
    m_job.hardware = info.ScanHardware;
    const bool fromFeeder = m_job.hardware == KFSCANHRDW_ADF || m_job.hardware == KFSCANHRDW_SHEETFED;
    // Only a duplex feeder scans both sides; the record tells the job what it gets.
    m_job.duplex = info.Duplex >= 1 && fromFeeder && m_description.feederDuplex;
    if (!m_job.duplex) info.Duplex = 0;
    if (buffer && bufferSize >= 1) buffer[0] = 0xFF; // no background answer: the capability bits say it
    m_job.started = true;
    m_job.page.reset();
    m_job.sparePixels = {};
    return 0;
}

LONG VirtualScanner::startSide(_KFSCANINFO& info, int side)
{
    if (!m_job.started) throw HResultError(E_UNEXPECTED, "no scan was started");
    const bool fromFeeder = m_job.hardware == KFSCANHRDW_ADF || m_job.hardware == KFSCANHRDW_SHEETFED;
    if (side == 0) {
        if (fromFeeder && !m_job.sheetLoaded) throw HResultError(Status::NoPaper, "no sheet was fed");
        m_job.sheetNumber = m_job.sheetsDone + 1;
    } else if (!m_job.duplex || m_job.sheetNumber != m_job.sheetsDone + 1) {
        throw HResultError(E_UNEXPECTED, "no back side to scan");
    }
    const dk::ScanGeometry& g = m_job.geometry;
    PageSpec spec;
    spec.width = g.width;
    spec.height = g.lines;
    spec.xResolution = g.xResolution;
    spec.yResolution = g.yResolution;
    spec.paperWidth = static_cast<int>(static_cast<long long>(m_description.paperWidth) * g.xResolution / 1000);
    spec.paperHeight = static_cast<int>(static_cast<long long>(m_description.paperHeight) * g.yResolution / 1000);
    spec.sheet = m_job.sheetNumber;
    spec.side = side;
    spec.skewDegrees = m_description.skewOf(spec.sheet, side);
    spec.blank = m_description.isBlank(spec.sheet, side);
    spec.blackBackground = m_description.blackBackground;
    spec.seed = m_description.seed;
    spec.textLines = m_description.textLines;
    // One page in memory at a time: the last side's memory is painted over.
    std::vector<std::uint8_t> recycled = m_job.page ? m_job.page->takePixels() : std::move(m_job.sparePixels);
    m_job.page.reset();
    m_job.sparePixels.clear();
    m_job.page = RenderedPage::render(spec, std::move(recycled));
    m_job.side = side;
    m_job.nextLine = 0;
    m_job.sideRecorded = false;
    info.ActiveSide = side;
    info.LinesScanned = 0;
    return 0;
}

LONG VirtualScanner::deliverLines(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer)
{
    if (!m_job.page) throw HResultError(E_UNEXPECTED, "no side is being scanned");
    const dk::ScanGeometry& g = m_job.geometry;
    if (m_job.side == 0 && m_job.nextLine > 0) {
        if (const LONG jam = takeFault(FaultKind::PaperJam, m_job.sheetNumber)) {
            // The jammed sheet is taken out by the user: it is gone from the device.
            m_job.page.reset();
            m_job.sheetLoaded = false;
            throw HResultError(jam, "paper jam");
        }
    }
    if (m_job.nextLine >= g.lines) {
        recordSide();
        return 0;
    }
    if (!buffer) throw HResultError(E_POINTER, "a block needs a buffer");
    // A slow device: every block of data takes its time (the device is held meanwhile, as a real one is).
    if (m_description.blockDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_description.blockDelayMs));
    const int count = std::min(dk::linesPerBlock(bufferSize, g.widthBytes), g.lines - m_job.nextLine);
    for (int i = 0; i < count; ++i)
        m_job.page->convertRow(m_job.nextLine + i, g.mode, buffer + static_cast<std::size_t>(i) * static_cast<std::size_t>(g.widthBytes));
    m_job.nextLine += count;
    info.LinesScanned = m_job.nextLine;
    return count * g.widthBytes;
}

LONG VirtualScanner::endPage(_KFSCANINFO& info, bool pageDone)
{
    const bool fromFeeder = m_job.hardware == KFSCANHRDW_ADF || m_job.hardware == KFSCANHRDW_SHEETFED;
    if (!pageDone) {
        // Reset after a stop or an error: the sheet in progress leaves the device unscanned.
        m_job.page.reset();
        if (fromFeeder) m_job.sheetLoaded = false;
        m_job.sheetNumber = m_job.sheetsDone;
        return 0;
    }
    if (!m_job.page) return 0;
    m_job.sparePixels = m_job.page->takePixels(); // the next side paints over it
    m_job.page.reset();
    if (m_job.side == 0 && m_job.duplex) return 0; // the back side follows
    ++m_job.sheetsDone;
    info.PagesScanned = m_job.sheetsDone;
    m_job.sheetLoaded = false;
    return 0;
}

void VirtualScanner::recordSide()
{
    if (m_job.sideRecorded || !m_job.page) return;
    m_job.sideRecorded = true;
    DeliveredSide side;
    side.sheet = m_job.sheetNumber;
    side.side = m_job.side;
    side.xResolution = m_job.geometry.xResolution;
    side.yResolution = m_job.geometry.yResolution;
    side.mode = m_job.geometry.mode;
    side.width = m_job.geometry.width;
    side.lines = m_job.geometry.lines;
    side.skewDegrees = m_description.skewOf(side.sheet, side.side);
    side.blank = m_description.isBlank(side.sheet, side.side);
    side.content = m_job.page->content();
    m_state->recordDelivered(side);
}

void VirtualScanner::updateWatcher()
{
    std::lock_guard lock(m_watcherMutex);
    if (m_sink.isSet() && !m_watcher) {
        const UnitState state = stateStore().read();
        m_pressesSeen = state.pressCount; // presses made before the sink came are not replayed
        m_vanishedSeen = state.isVanished();
        m_watcher = std::make_unique<dk::PollingThread>(std::chrono::milliseconds(100), [this] { watchState(); });
    } else if (!m_sink.isSet() && m_watcher) {
        m_watcher.reset();
    }
}

void VirtualScanner::watchState()
{
    try {
        const UnitState state = stateStore().read();
        for (const Press& press : state.presses)
            if (press.sequence > m_pressesSeen) m_sink.buttonPressed(press.button, press.value);
        m_pressesSeen = std::max(m_pressesSeen, state.pressCount);
        if (state.isVanished() != m_vanishedSeen) {
            m_vanishedSeen = state.isVanished();
            m_sink.deviceState(m_vanishedSeen ? 0 : 1);
        }
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("virtual scanner state unreadable: ") + e.what());
    }
}

} // namespace kf::virtualscanner
