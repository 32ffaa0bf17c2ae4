/*
 * Plays a scanner in software, answering device commands from a fixed description and from the
 * unit's shared state file. A command enters under the instance's mutex and is dispatched in two
 * stages: unit management first, then, if the unit is there, the job, feeder, LCD and profile
 * commands. Progress of the current job stays in this object, while sheets, armed faults and LCD
 * text go through the state store, so other processes see and influence them. Device conditions
 * come back as status values, and negative ones are remembered for a later, more exact answer;
 * wrong arguments are thrown as HResultError.
 */
#include "outside/virtualscanner/VirtualScanner.h"

#include "interfaces/IKFTDevice.h"
#include "outside/devicekit/CommonCommands.h"
#include "outside/devicekit/DevicePicture.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cstring>

using kf::core::HResultError;
using namespace kf::device;
namespace dk = kf::devicekit;

namespace kf::virtualscanner {
namespace {

constexpr LONG kProfileListMaximum = 511;

// Copies up to the terminator but reads at most maximum characters, so a text without a terminator
// still ends. The address must not be null; callers check it first.
std::string textAt(const void* address, std::size_t maximum)
{
    const char* text = static_cast<const char*>(address);
    return std::string(text, strnlen(text, maximum));
}

// The address twin a command needs; a missing one is the caller's mistake.
void* requireAddress(void* address, std::string_view what)
{
    if (!address) throw HResultError(E_POINTER, std::string(what) + " needs an address");
    return address;
}

} // namespace

VirtualScanner::VirtualScanner(Description description) : m_description(std::move(description))
{
    // A description with several units starts on its first one until SelectUnit changes it. The
    // member is used here because the parameter has been moved from.
    m_unit = m_description.isMultiUnit() ? m_description.units.front().number : 0;
    m_state = std::make_unique<StateStore>(m_description.classId, m_unit, m_description.initialSheets);
    // An unset edgeCleanup counts as 0. The value is handed to answerCommonCommand.
    m_hardwareFeature = m_description.edgeCleanup.value_or(false) ? 1 : 0;
}

VirtualScanner::~VirtualScanner()
{
    // Runs before any member is destroyed, so the watcher goes while the rest of the object still
    // exists.
    std::lock_guard lock(m_watcherMutex);
    m_watcher.reset();
}

// Answers a copy, since SelectUnit replaces the object behind m_state and a reference would then
// dangle. The copy stays with the unit that was selected at the time of the call.
StateStore VirtualScanner::stateStore() const
{
    std::lock_guard lock(m_mutex);
    return *m_state;
}

std::string VirtualScanner::nameText()
{
    return m_description.nameText();
}

// A unit that the description does not list counts as present. The state is read on each call, so
// a vanish armed by another process shows at once.
LONG VirtualScanner::presence()
{
    std::lock_guard lock(m_mutex);
    const UnitDescription* unit = m_description.unit(m_unit);
    if (unit && !unit->present) return 0;
    return m_state->read().isVanished() ? 0 : 1;
}

int VirtualScanner::buttonCount()
{
    return m_description.buttonCount;
}

std::string VirtualScanner::buttonNames()
{
    return m_description.buttonText;
}

std::string VirtualScanner::resolutions()
{
    std::string text;
    // Resolutions 200 and 300 become "200,300"; an empty list gives an empty text.
    for (int r : m_description.resolutions) text += (text.empty() ? "" : ",") + std::to_string(r);
    return text;
}

LONG VirtualScanner::channels()
{
    return m_description.channels;
}

std::string VirtualScanner::capabilities()
{
    return m_description.capabilities();
}

std::string VirtualScanner::modelName()
{
    std::lock_guard lock(m_mutex);
    const UnitDescription* unit = m_description.unit(m_unit);
    // Only units numbered from 500 answer their own label here. ReadUnitName differs: it gives the
    // label of any listed unit.
    return unit && m_unit >= 500 ? unit->label : m_description.shortName;
}

// Fills a zeroed record from the description alone and needs no lock for it, as no method here
// changes the description after construction.
_KFSCANINFO VirtualScanner::scanInfo()
{
    const Description& d = m_description;
    _KFSCANINFO info{};
    info.Flatbed = d.hasFlatbed ? 1 : 0;
    info.Sheetfed = d.isSheetFed ? 1 : 0;
    info.ADF = d.hasFeeder ? (d.feederDuplex ? 2 : 1) : 0;
    info.OpticalXResolution = info.OpticalYResolution = d.opticalResolution;
    info.MaxBitDepthPerPixel = 24;
    info.BedWidth = d.flatbedWidth;
    info.BedHeight = d.flatbedHeight;
    info.ADFBedWidth = d.feederWidth;
    info.ADFBedHeight = d.feederHeight;
    info.ADFMaxPages = d.feederCapacity;
    // Software cropping may be asked for, and the test feed count is understood.
    info.SupportedDataTypes = KFSCANMODE_BITONAL | KFSCANMODE_GREY | KFSCANMODE_COLOR | KFSCANCAP_SOFTWARE_CROP | KFSCANCAP_TEST_FEED_COUNT |
                              (d.blackBackground ? KFSCANMODE_BLACK_BG : KFSCANMODE_WHITE_BG) |
                              (d.enhancesInDevice ? KFSCANCAP_IN_DEVICE_ENHANCEMENT : 0) | (d.cropsInDevice ? KFSCANCAP_LINE_STRIDE : 0) |
                              (d.toneTables > 0 ? KFSCANCAP_DEVICE_TONE_TABLES : 0);
    info.SupportedCompressionType = d.compression == DeviceCompression::Group4 ? KFSCANCOMPCAP_G4_PAGES
                                    : d.compression == DeviceCompression::Jpeg ? KFSCANCOMPCAP_JPEG_PAGES
                                                                               : 0;
    info.Intensity = info.Contrast = 50;
    info.Threshold = 128;
    info.RedGamma = m_description.redGamma;
    info.GreenGamma = m_description.greenGamma;
    info.BlueGamma = m_description.blueGamma;
    info.ToneMapParams.RedGamma = info.ToneMapParams.GreenGamma = info.ToneMapParams.BlueGamma = info.ToneMapParams.GreyGamma = 100;
    info.Xresolution = info.Yresolution = d.resolution;
    // A page width of 8500 at resolution 300 gives 8500 * 300 / 1000 = 2550 pixels; the division
    // drops any fraction.
    info.Window = {0, 0, d.pageWidth * d.resolution / 1000, d.pageHeight * d.resolution / 1000};
    info.DataType = static_cast<LONG>(d.mode);
    // scanGeometry is handed the record as filled so far, so the window, resolution and data type
    // have to be set above this line.
    dk::writeGeometry(info, scanGeometry(info));
    // The feeder is chosen only if the description asks for it and has one. Sheet-fed is reported
    // only without a flatbed; everything else falls to the flatbed.
    info.ScanHardware = d.scanFromFeeder && d.hasFeeder ? KFSCANHRDW_ADF : d.isSheetFed && !d.hasFlatbed ? KFSCANHRDW_SHEETFED : KFSCANHRDW_FLATBED;
    info.Duplex = d.scanDuplex && d.feederDuplex ? 1 : 0;
    info.MaxBufferSize = 0x4FFFFF;
    return info;
}

// Replaces the two general codes by the last failure kept, if there is one; any other status
// passes unchanged. A successful BeginJob clears the kept value.
LONG VirtualScanner::specificStatus(LONG status)
{
    std::lock_guard lock(m_mutex);
    if ((status == E_PENDING || status == E_FAIL) && m_lastStatus != 0) return m_lastStatus;
    return status;
}

// Takes no lock itself; command calls it with m_mutex held.
void VirtualScanner::fail(LONG status)
{
    m_lastStatus = status;
}

LONG VirtualScanner::command(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses)
{
    bool sinkChanged = false;
    LONG status = 0;
    {
        std::lock_guard lock(m_mutex);
        status = runCommand(code, info, addresses);
        // Only negative statuses are kept, and a later success does not wipe them. An exception
        // from runCommand bypasses this line and the watcher update.
        if (status < 0) fail(status);
        sinkChanged = code == RegisterButtonSink || code == Close;
    }
    // The inner block has ended, so m_mutex is free again while the watcher is updated; the call
    // has to stay outside that block.
    if (sinkChanged) updateWatcher();
    return status;
}

// Expects m_mutex to be held. The record is checked only when a command calls record(), so
// commands that do not use it accept a null one.
LONG VirtualScanner::runCommand(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses)
{
    auto record = [&]() -> _KFSCANINFO& { return dk::requireRecord(info); };
    // Commands that still work while the unit is gone: unit management, monitoring and the sink.
    switch (code) {
    case MultiUnitQuery:
        // Value carries the marker in and the number of units out. A description without units
        // answers 1.
        if (record().Value != kMultiUnitMarker) return Status::Failed;
        record().Value = static_cast<LONG>(std::max<std::size_t>(1, m_description.units.size()));
        return 0;
    case SelectUnit: {
        const auto unit = static_cast<unsigned>(record().Value);
        if (!m_description.isMultiUnit()) return unit == 0 ? 0 : Status::NotFound;
        if (!m_description.unit(unit)) return Status::NotFound;
        // Selecting the current unit again keeps the job. Another unit gets its own state file and
        // an empty job, because the loaded sheet and the counts belong to the old one.
        if (unit != m_unit) {
            m_unit = unit;
            m_state = std::make_unique<StateStore>(m_description.classId, m_unit, m_description.initialSheets);
            m_job = Job{};
        }
        return 0;
    }
    case MonitoringStarts: m_monitoring = true; return 0;
    case MonitoringStops: m_monitoring = false; return 0;
    case RegisterButtonSink:
        // Without an address the sink is set to null, the same as Close does.
        m_sink.set(static_cast<IKFTButton*>(addresses ? addresses->Value : nullptr));
        return 0;
    case Close:
        m_sink.set(nullptr);
        m_job = Job{};
        return 0;
    default: break;
    }
    const UnitDescription* unit = m_description.unit(m_unit);
    // Checked before any fault is taken, so commands sent to a missing unit do not use up the
    // counts of other armed faults.
    if ((unit && !unit->present) || m_state->read().isVanished()) return Status::NotFound;

    switch (code) {
    case BeginJob: {
        // When the lid fault fires, the locked fault is not touched and waits for the next
        // attempt; the old job also stays as it was.
        if (const LONG status = takeFault(FaultKind::LidOpen, 0)) return status;
        if (const LONG status = takeFault(FaultKind::Locked, 0)) return status;
        // The reset also drops a test feed limit, so TestFeedCount has to come after BeginJob.
        m_job = Job{};
        m_job.active = true;
        m_lastStatus = 0;
        return 0;
    }
    case EndJob: m_job = Job{}; return 0;
    case PaperCheck: return paperCheck();
    case FeedSheet: return feedSheet();
    // After a double feed the user restacks the pages and the feed restarts with the next sheet.
    case RestartDuplexFeed:
    case RestartSimplexFeed: return feedSheet();
    case LampCheck: return takeFault(FaultKind::WarmingUp, 0);
    // The sheet does not go back to the feeder: sheetsLeft was lowered when it was fed, and
    // sheetsFed still counts it.
    case CancelFeed: m_job.sheetLoaded = false; m_job.page.reset(); return 0;
    case ProfileListPrepare: return 0;
    case MinimumPageLength: record().Value = m_description.minimumPageLength; return 0;
    // Answers whether the description states edge cleanup at all: a stated false gives 1 as well.
    case EdgeCleanupSupported: record().Value = m_description.edgeCleanup ? 1 : 0; return 0;
    case MinimumPageWidth: record().Value = m_description.minimumPageWidth; return 0;
    case DeviceToneTables: return deviceToneTables(record(), addresses);
    case BackgroundFill: record().Value = m_description.blackBackground ? 0 : static_cast<LONG>(0xFFFFFFFF); return 0;
    case TestFeedCount:
        // Negative limits become 0, which paperCheck and feedSheet take as no limit.
        m_job.testFeedLimit = std::max<LONG>(0, record().Value);
        return 0;
    case LcdText: {
        // The button is optional, the text is not. Both are copied before the update, so a missing
        // address throws before the state is touched.
        const std::string button = addresses && addresses->Intensity ? textAt(addresses->Intensity, 4096) : std::string();
        const std::string text = textAt(requireAddress(addresses ? addresses->Value : nullptr, "the LCD text command"), 4096);
        const LONG source = record().Negative;
        m_state->update([&](UnitState& s) {
            s.lcdButton = button;
            s.lcdText = text;
            s.lcdSource = source;
            ++s.lcdUpdates;
        });
        return 0;
    }
    case ReadUnitName: {
        char* buffer = static_cast<char*>(requireAddress(addresses ? addresses->Value : nullptr, "the unit-name command"));
        kf::core::copyToFieldTruncated(buffer, static_cast<std::size_t>(kUnitNameBufferSize), unit ? unit->label : m_description.shortName);
        return 0;
    }
    case HeldElsewhere:  // no program outside this system can hold a virtual device
        record().Value = 0;
        return 0;
    case ProfileListRead: {
        char* buffer = static_cast<char*>(requireAddress(addresses ? addresses->Value : nullptr, "the profile-list read"));
        const LONG size = record().MaxBufferSize;
        // Must come before the cast below, which would turn a negative size into a huge one.
        if (size < 1) throw HResultError(E_INVALIDARG, "the profile-list read needs MaxBufferSize");
        kf::core::copyToFieldTruncated(buffer, static_cast<std::size_t>(size), m_state->read().profileList);
        return 0;
    }
    case ProfileListWrite: {
        // Reads one character more than fits, so that a text that is too long can be told from one
        // that just fits: 511 characters are stored, 600 are cut to 512 and refused.
        const std::string text = textAt(requireAddress(addresses ? addresses->Value : nullptr, "the profile-list write"), kProfileListMaximum + 1);
        if (static_cast<LONG>(text.size()) > kProfileListMaximum) return Status::Failed; // the device holds 511 characters
        m_state->update([&](UnitState& s) {
            s.profileList = text;
            ++s.profileListWrites;
        });
        return 0;
    }
    case ContentAreas:
        if (!addresses || !addresses->Value) throw HResultError(E_POINTER, "the content-area command needs the areas");
        // Without cropping in the device, or without the flag, the command succeeds and leaves the
        // caller's areas as they were.
        if (m_description.cropsInDevice && (record().AutoBack & KFAUTOBACK_CONTENT_AREAS_FIRST)) {
            // Both sides' areas: the paper's box in the record's window.
            auto* areas = static_cast<LONG*>(addresses->Value);
            // The caller must provide eight LONGs: the front's left, top, right and bottom in 0 to
            // 3, the back's in 4 to 7. Both sides get the same box.
            const PaperBox box = paperBox(dk::geometryFromRecord(record()));
            for (int side = 0; side < 2; ++side) {
                areas[side * 4 + 0] = box.left;
                areas[side * 4 + 1] = box.top;
                areas[side * 4 + 2] = box.right;
                areas[side * 4 + 3] = box.bottom;
            }
        }
        return 0;
    default:
        if (const auto status = dk::answerCommonCommand(code, info, addresses, m_hardwareFeature)) return *status;
        throw HResultError(E_NOTIMPL, "command " + kf::core::nameForHResult(static_cast<HRESULT>(code)));
    }
}

// Meant to be called twice: without an address it answers the number of sets, with one it fills
// 1024 bytes per set, so two sets need a buffer of 2048 bytes.
LONG VirtualScanner::deviceToneTables(_KFSCANINFO& record, KFSCANADDRESSES* addresses)
{
    const int sets = m_description.toneTables;
    if (sets == 0) return Status::Failed;
    if (!addresses || !addresses->Value) {
        record.Value = sets;
        return 0;
    }
    auto* buffer = static_cast<std::uint8_t*>(addresses->Value);
    // Each table is a ramp shifted by its table and set, so a mixed-up table can be recognised.
    // The cast wraps at 256: set 1, table 2, entry 200 is 200 + 128 + 1 = 329, stored as 73 at
    // offset 1736.
    for (int set = 0; set < std::max(sets, 0); ++set)
        for (int table = 0; table < 4; ++table)
            for (int i = 0; i < 256; ++i) buffer[set * 1024 + table * 256 + i] = static_cast<std::uint8_t>(i + 64 * table + set);
    return 0;
}

// Uses up one count of the first matching fault and answers its status, or 0 when none is armed.
// forStart picks the start count in place of the ordinary one.
LONG VirtualScanner::takeFault(FaultKind kind, int sheet, bool forStart)
{
    // A fault without a sheet matches any call. A caller that passes sheet 0 matches only those,
    // so "lid@2" does not fire at BeginJob.
    auto armed = [&](const Fault& f) { return f.kind == kind && (f.sheet == 0 || f.sheet == sheet) && (forStart ? f.startCount : f.count) > 0; };
    const UnitState current = m_state->read();
    if (std::none_of(current.faults.begin(), current.faults.end(), armed)) return 0; // nothing to write
    LONG status = 0;
    m_state->update([&](UnitState& s) {
        for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
            // Tested again under the state's lock, since another process may have used the fault
            // up after the read above; the status then stays 0.
            if (!armed(*it)) continue;
            --(forStart ? it->startCount : it->count);
            status = faultStatus(kind);
            // A warming fault stays while either count is left: "warming*1/2" becomes
            // "warming*0/2" after one lamp check. Erasing invalidates the iterator, so the return
            // must follow at once.
            if (it->count <= 0 && it->startCount <= 0) s.faults.erase(it);
            return;
        }
    });
    return status;
}

LONG VirtualScanner::paperCheck()
{
    // Sheet faults are matched against the sheet after those already done, counted from 1.
    const int sheet = m_job.sheetsDone + 1;
    // The order decides which of several armed faults is answered; the others wait for later
    // checks. Faults come before the test for a feeder.
    for (FaultKind kind : {FaultKind::NoPaper, FaultKind::NeedsCleaning, FaultKind::DoubleFeed})
        if (const LONG status = takeFault(kind, sheet)) return status;
    if (!m_description.hasFeeder && !m_description.isSheetFed) return Status::NoPaper;
    // Comes before the count in the feeder, because a loaded sheet has already been taken off it:
    // with the last sheet in place, sheetsLeft is 0.
    if (m_job.sheetLoaded) return Status::PaperPresent;
    if (m_job.testFeedLimit > 0 && m_job.sheetsFed >= m_job.testFeedLimit) return Status::NoPaper;
    return m_state->read().sheetsLeft > 0 ? Status::PaperPresent : Status::NoPaper;
}

LONG VirtualScanner::feedSheet()
{
    if (m_job.sheetLoaded) return 0; // the sheet is already in place
    if (!m_description.hasFeeder && !m_description.isSheetFed) return Status::NoPaper;
    // In test mode the feeder stops after the test feed count, whatever paper is left.
    if (m_job.testFeedLimit > 0 && m_job.sheetsFed >= m_job.testFeedLimit) return Status::NoPaper;
    bool fed = false;
    // Test and decrement happen in one update, so two instances cannot both take the last sheet.
    // The job's counters change only after the sheet was really taken.
    m_state->update([&](UnitState& s) {
        if (s.sheetsLeft > 0) {
            --s.sheetsLeft;
            fed = true;
        }
    });
    if (!fed) return Status::NoPaper;
    ++m_job.sheetsFed;
    m_job.sheetLoaded = true;
    return 0;
}

PictureBits VirtualScanner::picture(LONG which)
{
    // 1 selects the network picture, any other value the ordinary one. An empty path throws; the
    // other picture is not used in its place.
    const std::filesystem::path& file = which == 1 ? m_description.networkPicture : m_description.picture;
    if (file.empty()) throw HResultError(E_NOTIMPL, "the description names no picture");
    return kf::devicekit::readDevicePicture(file);
}

} // namespace kf::virtualscanner
