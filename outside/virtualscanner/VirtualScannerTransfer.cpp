// The virtual scanner's page data and its button watcher.
#include "outside/virtualscanner/VirtualScanner.h"

#include "interfaces/IKFTDevice.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/crypto/Digest.h"
#include "platform/image/Jpeg.h"
#include "platform/image/Tiff.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using kf::core::HResultError;
using namespace kf::device;
namespace dk = kf::devicekit;

namespace kf::virtualscanner {
namespace {

// Two lower-case digits per byte, high half first: the byte 0x3A becomes "3a", and the 32 bytes of
// a SHA-256 become 64 characters.
std::string hexDigest(const std::vector<std::uint8_t>& bytes)
{
    const std::string digest = kf::crypto::sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Taken as unsigned char: with a signed one, bytes from 0x80 up would shift to a negative
    // index into kDigits.
    for (const unsigned char c : digest) {
        text += kDigits[c >> 4];
        text += kDigits[c & 0xF];
    }
    return text;
}

// Writes lines as the height of the first baseline frame of JPEG data the device coded itself.
void patchJpegFrameHeight(std::vector<std::uint8_t>& jpeg, int lines)
{
    std::size_t at = 2; // after SOI
    // Walks the header segments. Each is 0xFF, a marker byte and a big-endian length that counts
    // its own two bytes but not the marker's. A segment at offset 2 with length 16 therefore puts
    // the next marker at 2 + 2 + 16 = 20.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // 0xC0 is the baseline frame header. After marker and length comes one byte of sample
        // precision, then the height, high byte first: 1100 lines (0x044C) are stored as 04 4C at
        // offsets 5 and 6.
        if (marker == 0xC0 && at + 7 <= jpeg.size()) {
            jpeg[at + 5] = static_cast<std::uint8_t>(lines >> 8);
            jpeg[at + 6] = static_cast<std::uint8_t>(lines & 0xFF);
            return;
        }
        at += 2 + length;
    }
    throw HResultError(E_UNEXPECTED, "the coded page has no baseline frame");
}

} // namespace

// Holds m_mutex for the whole call, block delay included, so commands and blocks of one instance
// cannot interleave. The helpers called from here, fail among them, run under that lock and must
// not take it again. A positive answer to a block request is a byte count; 0 means the side is
// complete.
LONG VirtualScanner::transfer(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES*, LONG bufferSize, std::uint8_t* buffer)
{
    std::lock_guard lock(m_mutex);
    try {
        if (!info) throw HResultError(E_POINTER, "a transfer needs the record");
        if (bufferSize < 0) throw HResultError(E_INVALIDARG, "negative buffer size");
        const UnitDescription* unit = m_description.unit(m_unit);
        // The state is read anew on each transfer, so a unit that vanishes in mid-page ends the
        // job at the next block, not only at the next scan.
        if ((unit && !unit->present) || m_state->read().isVanished()) throw HResultError(Status::NotFound, "the unit is gone");
        switch (code) {
        case StartScan: return startScan(*info, bufferSize, buffer);
        case FirstBlock:
            if (!buffer) return startSide(*info, 1); // the back side starts without data
            // Its answer is dropped because startSide reports failure by throwing; the caller gets
            // the byte count of the first block instead.
            startSide(*info, 0);
            return deliverLines(*info, bufferSize, buffer);
        case NextBlock: return deliverLines(*info, bufferSize, buffer);
        // Here the buffer is only a flag: non-null says the page is done, null asks for a reset.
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
    // Taken before the job is touched and returned instead of thrown, so fail is not called and a
    // later StartScan begins from an unchanged job.
    if (const LONG warming = takeFault(FaultKind::WarmingUp, 0, true)) return warming;
    m_job.geometry = scanGeometry(info);
    // Written back because the description may have replaced the line length; the caller's record
    // then agrees with the lines deliverLines sends.
    dk::writeGeometry(info, m_job.geometry);
    m_job.hardware = info.ScanHardware;
    const bool fromFeeder = m_job.hardware == KFSCANHRDW_ADF || m_job.hardware == KFSCANHRDW_SHEETFED;
    // Only a duplex feeder scans both sides; the record tells the job what it gets.
    m_job.duplex = info.Duplex >= 1 && fromFeeder && m_description.feederDuplex;
    if (!m_job.duplex) info.Duplex = 0;
    if (buffer && bufferSize >= 1) buffer[0] = 0xFF; // no background answer: the capability bits say it
    // Compressed pages only as the description allows them: Group 4 for bitonal scans, JPEG for grey and
    // colour ones.
    m_job.compressionMode = info.Compression & KFSCANCOMPRESSION_MODE_MASK;
    const bool bitonal = m_job.geometry.mode == ColourMode::Bitonal;
    if (m_job.compressionMode == KFSCANCOMPRESSION_TIFF_DIRECT && !(m_description.compression == DeviceCompression::Group4 && bitonal))
        throw HResultError(E_INVALIDARG, "the device delivers no Group 4 pages for this scan");
    if (m_job.compressionMode == KFSCANCOMPRESSION_DEVICE && !(m_description.compression == DeviceCompression::Jpeg && !bitonal))
        throw HResultError(E_INVALIDARG, "the device delivers no JPEG pages for this scan");
    if (m_job.compressionMode > KFSCANCOMPRESSION_TIFF_DIRECT) throw HResultError(E_INVALIDARG, "an unknown compression mode");
    const int quality = (info.Compression >> KFSCANCOMPRESSION_QUALITY_SHIFT) & 0xFFFF;
    // A quality of 0 or 101 falls back to 75; 1 and 100 are taken as they are.
    m_job.jpegQuality = quality >= 1 && quality <= 100 ? quality : 75;
    m_job.cropsPaper = m_description.cropsInDevice && (info.AutoBack & KFAUTOBACK_CONTENT_AREAS_FIRST);
    // Set only after the checks above, so a refused request does not itself open the way to
    // startSide.
    m_job.started = true;
    m_job.page.reset();
    m_job.sparePixels = {};
    return 0;
}

// Prepares a whole side before its first block: numbers the sheet, paints the page, resets the
// delivery counters and, for compressed jobs, codes it. Side 0 is the front, 1 the back.
LONG VirtualScanner::startSide(_KFSCANINFO& info, int side)
{
    if (!m_job.started) throw HResultError(E_UNEXPECTED, "no scan was started");
    const bool fromFeeder = m_job.hardware == KFSCANHRDW_ADF || m_job.hardware == KFSCANHRDW_SHEETFED;
    if (side == 0) {
        if (fromFeeder && !m_job.sheetLoaded) throw HResultError(Status::NoPaper, "no sheet was fed");
        // The back side is accepted only while this equality holds. With two sheets done the front
        // sets 3 and the back passes; after a reset endPage has put the number back to 2, and a
        // back side is refused.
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
    // The description gives paper in thousandths of the resolution's length unit: 8500 at 300 dots
    // gives 2550 pixels. The product is formed in 64 bits so that large values cannot overflow
    // before the division.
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
    // A moved-from vector has no specified content, so it is emptied explicitly.
    m_job.sparePixels.clear();
    m_job.page = RenderedPage::render(spec, std::move(recycled));
    m_job.side = side;
    m_job.nextLine = m_job.cropsPaper ? paperBox(m_job.geometry).top : 0;
    m_job.sideRecorded = false;
    m_job.coded.clear();
    m_job.codedSent = 0;
    // Coding happens up front because deliverCoded needs the total size to find the end and to
    // work out its progress.
    if (m_job.compressionMode != KFSCANCOMPRESSION_NONE) codeSide();
    info.ActiveSide = side;
    info.LinesScanned = 0;
    return 0;
}

dk::ScanGeometry VirtualScanner::scanGeometry(const _KFSCANINFO& info) const
{
    dk::ScanGeometry g = dk::geometryFromRecord(info);
    // A lineBytes of 0 keeps the length computed from the record.
    if (m_description.lineBytes > 0) g.widthBytes = m_description.lineBytes;
    return g;
}

// A paper size of 0 means the paper fills the window in that direction, and larger paper is cut to
// the window. In a window 2550 wide, paper 2480 wide gets left = 35 and right = 2515.
VirtualScanner::PaperBox VirtualScanner::paperBox(const dk::ScanGeometry& g) const
{
    const auto paperWidth = static_cast<LONG>(static_cast<long long>(m_description.paperWidth) * g.xResolution / 1000);
    const auto paperHeight = static_cast<LONG>(static_cast<long long>(m_description.paperHeight) * g.yResolution / 1000);
    PaperBox box;
    const LONG width = paperWidth > 0 ? std::min<LONG>(paperWidth, g.width) : g.width;
    // Paper lies centred across the window and starts at its top.
    box.left = (g.width - width) / 2;
    box.right = box.left + width;
    box.bottom = paperHeight > 0 ? std::min<LONG>(paperHeight, g.lines) : g.lines;
    return box;
}

void VirtualScanner::codeSide()
{
    const dk::ScanGeometry& g = m_job.geometry;
    const PaperBox box = paperBox(g);
    const LONG top = m_job.cropsPaper ? box.top : 0;
    const LONG bottom = m_job.cropsPaper ? box.bottom : g.lines;
    const int bits = g.mode == ColourMode::Bitonal ? 1 : g.mode == ColourMode::Grey ? 8 : 24;
    // Cropping shortens the bitmap only in height; its rows keep the full window width. Row 0 of
    // the bitmap is line top of the page.
    kf::image::Bitmap bitmap(g.width, static_cast<int>(bottom - top), bits);
    bitmap.setResolution(g.xResolution, g.yResolution);
    for (LONG y = top; y < bottom; ++y) m_job.page->convertRow(static_cast<int>(y), g.mode, bitmap.row(static_cast<int>(y - top)));
    if (m_job.compressionMode == KFSCANCOMPRESSION_TIFF_DIRECT) {
        m_job.coded = kf::image::encodeGroup4(bitmap);
        return;
    }
    m_job.coded = kf::image::encodeJpeg(bitmap, m_job.jpegQuality);
    // A device that cuts the paper out still announces the window's lines in the frame.
    if (m_job.cropsPaper) patchJpegFrameHeight(m_job.coded, g.lines);
}

// Sends the coded side in slices of at most bufferSize bytes, cut anywhere in the data and not at
// line ends.
LONG VirtualScanner::deliverCoded(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer)
{
    const std::size_t total = m_job.coded.size();
    // The side is recorded on the call that finds nothing left, not with the last bytes, so a job
    // stopped before that leaves no record of it.
    if (m_job.codedSent >= total) {
        recordSide();
        return 0;
    }
    if (!buffer) throw HResultError(E_POINTER, "a block needs a buffer");
    if (m_description.blockDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_description.blockDelayMs));
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(bufferSize), total - m_job.codedSent);
    // Answering 0 here would read as the end of the side, so an empty buffer is an error.
    if (count == 0) throw HResultError(E_INVALIDARG, "a block of no bytes");
    std::memcpy(buffer, m_job.coded.data() + m_job.codedSent, count);
    m_job.codedSent += count;
    // Coded bytes have no line number, so progress is estimated by proportion: 25000 of 100000
    // bytes of a 3300-line side report 825. The last block reports the full height.
    info.LinesScanned = static_cast<LONG>(static_cast<long long>(m_job.geometry.lines) * static_cast<long long>(m_job.codedSent) /
                                          static_cast<long long>(total));
    return static_cast<LONG>(count);
}

LONG VirtualScanner::deliverLines(_KFSCANINFO& info, LONG bufferSize, std::uint8_t* buffer)
{
    if (!m_job.page) throw HResultError(E_UNEXPECTED, "no side is being scanned");
    const dk::ScanGeometry& g = m_job.geometry;
    // True once a block of this side has gone out. A jam therefore strikes in mid-page, at the
    // earliest on the second block, and is not consumed by the first.
    const bool started = m_job.compressionMode != KFSCANCOMPRESSION_NONE ? m_job.codedSent > 0 : m_job.nextLine > (m_job.cropsPaper ? paperBox(m_job.geometry).top : 0);
    if (m_job.side == 0 && started) {
        if (const LONG jam = takeFault(FaultKind::PaperJam, m_job.sheetNumber)) {
            // The jammed sheet is taken out by the user: it is gone from the device.
            m_job.page.reset();
            // With the page gone, further blocks fail, and a feeder needs a new sheet before
            // startSide accepts a front side again.
            m_job.sheetLoaded = false;
            throw HResultError(jam, "paper jam");
        }
    }
    if (m_job.compressionMode != KFSCANCOMPRESSION_NONE) return deliverCoded(info, bufferSize, buffer);
    const int lastLine = m_job.cropsPaper ? static_cast<int>(paperBox(m_job.geometry).bottom) : g.lines;
    if (m_job.nextLine >= lastLine) {
        recordSide();
        return 0;
    }
    if (!buffer) throw HResultError(E_POINTER, "a block needs a buffer");
    // A slow device: every block of data takes its time (the device is held meanwhile, as a real one is).
    if (m_description.blockDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_description.blockDelayMs));
    // The last block may be shorter than the buffer allows: with 20 lines left and room for 64, it
    // carries 20.
    const int count = std::min(dk::linesPerBlock(bufferSize, g.widthBytes), lastLine - m_job.nextLine);
    const auto line = static_cast<std::size_t>(g.widthBytes);
    const auto pixels = static_cast<std::size_t>(dk::lineBytes(g.width, g.mode));
    for (int i = 0; i < count; ++i) {
        std::uint8_t* out = buffer + static_cast<std::size_t>(i) * line;
        // Equal lengths let the row be converted straight into the caller's buffer. Otherwise a
        // full row could run past the end of a shorter line, so it goes through pixelRow first:
        // 319 bytes of pixels in a 324-byte line get five zero bytes, in a 316-byte line they lose
        // the last three.
        if (line == pixels) {
            m_job.page->convertRow(m_job.nextLine + i, g.mode, out);
            continue;
        }
        // Lines of another length than the pixels: cut, or padded with zeros.
        m_job.pixelRow.resize(pixels);
        m_job.page->convertRow(m_job.nextLine + i, g.mode, m_job.pixelRow.data());
        std::memcpy(out, m_job.pixelRow.data(), std::min(line, pixels));
        if (line > pixels) std::memset(out + pixels, 0, line - pixels);
    }
    m_job.nextLine += count;
    info.LinesScanned = m_job.nextLine;
    // The answer counts bytes, not lines, as deliverCoded's does.
    return count * g.widthBytes;
}

// Closes a side or drops the sheet. sheetsDone rises only when a sheet's last side is done: in a
// duplex job the front returns early, keeping the sheet loaded and its number valid for the back.
LONG VirtualScanner::endPage(_KFSCANINFO& info, bool pageDone)
{
    const bool fromFeeder = m_job.hardware == KFSCANHRDW_ADF || m_job.hardware == KFSCANHRDW_SHEETFED;
    if (!pageDone) {
        // Reset after a stop or an error: the sheet in progress leaves the device unscanned.
        m_job.page.reset();
        if (fromFeeder) m_job.sheetLoaded = false;
        // Undoes the numbering of startSide, so the dropped sheet's number goes to the next one
        // and no back side can follow.
        m_job.sheetNumber = m_job.sheetsDone;
        return 0;
    }
    // A repeated EndPage finds no page and so does not count the sheet twice.
    if (!m_job.page) return 0;
    m_job.sparePixels = m_job.page->takePixels(); // the next side paints over it
    m_job.page.reset();
    if (m_job.side == 0 && m_job.duplex) return 0; // the back side follows
    ++m_job.sheetsDone;
    info.PagesScanned = m_job.sheetsDone;
    m_job.sheetLoaded = false;
    return 0;
}

// Runs whenever a block request finds the side complete. The flag keeps repeated requests from
// recording it again; startSide clears it.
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
    // The window's height, also when cropping delivered fewer lines.
    side.lines = m_job.geometry.lines;
    side.skewDegrees = m_description.skewOf(side.sheet, side.side);
    side.blank = m_description.isBlank(side.sheet, side.side);
    side.content = m_job.page->content();
    // startSide empties coded, so for bitmap lines there is no digest.
    if (!m_job.coded.empty()) side.codedSha256 = hexDigest(m_job.coded);
    m_state->recordDelivered(side);
}

// Brings the watcher in line with the sink: starts it when a sink is set, drops it when none is.
// Calling it again without a change does nothing.
void VirtualScanner::updateWatcher()
{
    std::lock_guard lock(m_watcherMutex);
    if (m_sink.isSet() && !m_watcher) {
        const UnitState state = stateStore().read();
        // Both seen values are set before the thread exists; from then on only watchState touches
        // them, which is why they need no lock.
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
        // With 4 presses seen and sequences 4, 5 and 6 in the list, 5 and 6 are reported.
        for (const Press& press : state.presses)
            if (press.sequence > m_pressesSeen) m_sink.buttonPressed(press.button, press.value);
        // The maximum keeps the mark from falling if the stored count is lower, which would report
        // old presses again.
        m_pressesSeen = std::max(m_pressesSeen, state.pressCount);
        // Only a change is reported, 0 for gone and 1 for back, not the state at every poll.
        if (state.isVanished() != m_vanishedSeen) {
            m_vanishedSeen = state.isVanished();
            m_sink.deviceState(m_vanishedSeen ? 0 : 1);
        }
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("virtual scanner state unreadable: ") + e.what());
    }
}

} // namespace kf::virtualscanner
