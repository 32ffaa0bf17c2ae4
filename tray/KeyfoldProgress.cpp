// The progress dialog: layout from the scan's record, the worker that reduces image blocks into the
// panes, the text lines and the buttons.
#include "tray/KeyfoldProgress.h"

#include "platform/core/Log.h"
#include "platform/core/SystemFacts.h"
#include "platform/msg/Message.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Painter.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/TrayHelpers.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kf::tray {

using kf::ui::Rect;

namespace {

// With page 10 announced, a queued block of page 7 is dropped (10 - 7 = 3) and one of page 8 is
// kept.
constexpr LONG kSequenceLag = 3;     // pages this far behind the newest announced are dropped
// Counted in pane lines after reduction, not in scan lines: three inked lines still make a blank
// page, four do not.
constexpr LONG kBlankLines = 4;      // fewer inked lines than this make a page blank
const kf::ui::FontSpec kTextFont{"Arial", 0, 9, 100};

// The sizes here are provisional. onInitDialog moves the front pane, the Cancel button and the
// window to the computed layout, and places and shows the back pane only for a duplex scan.
kf::ui::DialogTemplate progressTemplate()
{
    using kf::ui::ControlKind;
    kf::ui::DialogTemplate t;
    t.id = 118;
    t.caption = "Keyfold 4.6 Progress";
    t.cx = 200;
    t.cy = 150;
    t.style = kf::ui::kCaption | kf::ui::kSysMenu | kf::ui::kToolWindow;
    t.font = kf::ui::FontSpec{"Tahoma", 8};
    t.controls = {
        {CKeyfoldProgress::kFrontPane, ControlKind::Static, "", {4, 4, 190, 110}, kf::ui::kOwnerDraw},
        {CKeyfoldProgress::kBackPane, ControlKind::Static, "", {4, 4, 190, 110}, kf::ui::kOwnerDraw | kf::ui::kHidden},
        {kf::ui::IDCANCEL, ControlKind::PushButton, "Cancel", {75, 120, 50, 14}, kf::ui::kTabStop},
        {CKeyfoldProgress::kPause, ControlKind::PushButton, "Pause", {130, 120, 50, 14}, kf::ui::kTabStop | kf::ui::kHidden},
    };
    return t;
}

} // namespace

// The work area is looked up when a dialog is created, not when the environment is built. An empty
// result is passed on to LayoutPreview, just as when no function is set at all.
ProgressEnvironment defaultProgressEnvironment()
{
    ProgressEnvironment env;
    env.workArea = []() -> std::optional<Rect> {
        Rect area;
        if (!GetTaskbarWorkArea(&area)) return std::nullopt;
        return area;
    };
    return env;
}

CKeyfoldProgress::CKeyfoldProgress(ProgressEnvironment environment)
    : Dialog(progressTemplate()), m_env(std::move(environment))
{
}

// Repeats the shutdown in onDestroy for an object whose window was not destroyed first, since
// destroying a std::thread that is still joinable terminates the program. After onDestroy the
// joinable test makes this a no-op.
CKeyfoldProgress::~CKeyfoldProgress()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

// The return value is the reduction factor of the layout, or zero when no dialog came up, either
// because the scan's record was refused or because the window could not be created.
LONG CKeyfoldProgress::Create(const kf::ui::Window& owner, const _KFSCANINFO& info)
{
    std::string refusal;
    const std::optional<PreviewLayout> layout = LayoutPreview(info, m_env.workArea ? m_env.workArea() : std::nullopt, &refusal);
    if (!layout) {
        kf::core::logWarning("TrayWatch: no progress dialog for this scan: " + refusal);
        return 0;
    }
    // These must be filled before create: onInitDialog sizes everything from m_layout and starts
    // the worker, which reads both m_layout and m_format without the lock.
    m_info = info;
    m_layout = *layout;
    m_format = {info.WidthPixels, info.WidthBytes, info.DataType, layout->factor, layout->paneWidth};
    if (!create(owner)) return 0;
    window().setTopmost(true);
    // Shown without being activated, so the dialog does not take the keyboard focus from the
    // window the user is working in.
    window().show(kf::ui::SW_SHOWNA);
    return m_layout.factor;
}

bool CKeyfoldProgress::onInitDialog()
{
    // The handle is kept in a member because repaint needs it from the worker thread.
    m_window = hwnd();
    // The panes are held at the screen's density, so that their text is drawn at its detail rather than
    // enlarged from window pixels.
    const double ratio = window().devicePixelRatio();
    for (SideState* side : {&m_front, &m_back}) {
        side->pane = kf::ui::Image(m_layout.paneWidth, m_layout.paneLines, ratio);
        side->pane.fill(kf::ui::RGB(255, 255, 255));
    }
    const LONG pw = m_layout.paneWidth;
    const LONG ph = m_layout.paneLines;
    // Pixel coordinates with a margin of 4 and a gap of 3 between panes: for a pane width of 200
    // the front spans 4 to 204 and the back 207 to 407.
    const Rect front{4, 4, 4 + pw, 4 + ph};
    item(kFrontPane).move(front);
    if (m_layout.duplex) {
        window().setText(window().text() + " - " + kf::shared::LoadResourceString(1016));
        item(kBackPane).move({front.right + 3, front.top, front.right + 3 + pw, front.bottom});
        item(kBackPane).show(kf::ui::SW_SHOWNA);
    }
    window().move({m_layout.position.x, m_layout.position.y, m_layout.position.x + m_layout.dialog.cx,
                   m_layout.position.y + m_layout.dialog.cy});
    item(kPause).show(kf::ui::SW_HIDE);
    // Measured after the window has been given its final size; read any earlier, the button would
    // be centred in the template's provisional client area.
    const Rect client = window().clientRect();
    kf::ui::Window cancel = item(kf::ui::IDCANCEL);
    const Rect button = cancel.windowRect();
    const LONG bw = button.width();
    const LONG bh = button.height();
    // For a client area of 400 by 300, a pane ending at 264 and a button of 80 by 20, left is 160
    // and top is 264 + (300 - 264 - 20) / 2 = 272. If the strip is lower than the button, the zero
    // limit keeps the button from sliding up over the pane.
    const LONG left = (client.width() - bw) / 2;
    // Below the pane, in the middle of the strip the layout leaves for it.
    const LONG top = front.bottom + std::max<LONG>(0, (client.height() - front.bottom - bh) / 2);
    cancel.move({left, top, left + bw, top + bh});

    // Started last, because the worker draws into the panes and posts repaints to the handle
    // prepared above.
    m_worker = std::thread([this] { work(); });
    return false;
}

// IDOK is the command that ends the dialog. Cancel and Pause merely change flags and their
// buttons; the worker looks at neither flag and goes on drawing whatever is queued.
void CKeyfoldProgress::onCommand(int id, int code)
{
    if (id == kf::ui::IDOK) {
        destroyWindow();
        return;
    }
    if (id == kf::ui::IDCANCEL) {
        m_cancelled = true;
        item(kf::ui::IDCANCEL).enable(false);
        return;
    }
    if (id == kPause && code == kf::ui::BN_CLICKED) {
        m_paused = !m_paused;
        item(kPause).setText(kf::shared::LoadResourceString(m_paused ? 1033 : 1032));
    }
}

// The close box and Escape are the user's Cancel; the dialog stays until its owner ends it.
void CKeyfoldProgress::onClose() { onCommand(kf::ui::IDCANCEL, kf::ui::BN_CLICKED); }

// The lock is released before the join, since the worker needs it to see m_stop and leave its
// loop; joining while holding it would deadlock. m_pending is used by the worker without the lock,
// so it is cleared only after the thread has ended.
void CKeyfoldProgress::onDestroy()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
    m_pending.reset();
}

// The dialog owns itself once its window exists, so it must be allocated with new, and its creator
// must not use the pointer after the window is gone.
void CKeyfoldProgress::onFinalMessage() { delete this; }

void CKeyfoldProgress::onDrawItem(kf::ui::DrawItem& drawn)
{
    if (!drawn.painter) return;
    const Side side = drawn.controlId == kBackPane ? Side::Back : Side::Front;
    drawn.painter->drawImage(pane(side), kf::ui::Point{0, 0});
}

// The image is fetched under the lock because the worker writes pane and row together; the lock is
// released again before onDrawItem paints.
kf::ui::Image CKeyfoldProgress::pane(Side side) const
{
    std::lock_guard lock(m_lock);
    return state(side).pane;
}

// Minus one means the pane is full; otherwise this is the number of pane lines drawn so far for
// the page.
LONG CKeyfoldProgress::row(Side side) const
{
    std::lock_guard lock(m_lock);
    return state(side).row;
}

// Both tests are needed: a block being processed has already left the queue, and m_busy stands for
// it. Leftover bytes in m_pending do not count as work, as they wait for a further block.
bool CKeyfoldProgress::isIdle() const
{
    std::lock_guard lock(m_lock);
    return m_queue.empty() && !m_busy;
}

// Called from the worker as well as from the text methods, so the redraw is posted to the GUI
// thread instead of touching the control here. For a scan that is not duplex, a request for the
// back redraws the front pane.
void CKeyfoldProgress::repaint(Side side)
{
    const HWND window = m_window;
    const int id = side == Side::Back && m_layout.duplex ? kBackPane : kFrontPane;
    kf::ui::postToGuiThread([this, window, id] {
        // The dialog may be gone by the time this runs: its handle tells.
        if (!IsWindow(window)) return;
        staticControl(id).redraw();
    });
}

// ---------------------------------------------------------------- text

void CKeyfoldProgress::SetLine(const std::string& text, bool front)
{
    {
        std::lock_guard lock(m_lock);
        SideState& side = state(front ? Side::Front : Side::Back);
        // The text ends three lines above the current row, or above the pane's foot once the page
        // is full: row 100 gives a bottom of 97, a full pane of 260 lines gives 257.
        const LONG row = side.row < 0 ? m_layout.paneLines : side.row;
        const LONG bottom = row - 3;
        kf::ui::paintInto(side.pane, [&](kf::ui::Painter& painter) {
            painter.setFont(kTextFont);
            painter.setTextColour(kSetLineColour);
            const LONG height = painter.textExtent(text).cy;
            painter.drawText({0, bottom - height, m_layout.paneWidth, bottom}, text,
                             kf::ui::DT_CENTER | kf::ui::DT_BOTTOM | kf::ui::DT_SINGLELINE | kf::ui::DT_NOPREFIX);
        });
    }
    repaint(front ? Side::Front : Side::Back);
}

void CKeyfoldProgress::DrawLine(const std::string& text, bool front, bool indent)
{
    {
        std::lock_guard lock(m_lock);
        SideState& side = state(front ? Side::Front : Side::Back);
        const LONG bottom = side.row < 0 ? m_layout.paneLines : side.row;
        // x is the centre of the text, not its left edge: 40 when indented, otherwise 20 right of
        // the middle, which is 120 in a pane of 200.
        const LONG x = indent ? 40 : m_layout.paneWidth / 2 + 20;
        kf::ui::paintInto(side.pane, [&](kf::ui::Painter& painter) {
            painter.setFont(kTextFont);
            painter.setTextColour(kDrawLineColour);
            // The box is two pixels wider than the text, and the remainder term makes up for the
            // halving of odd widths: a text of 31 at x = 120 gets 104 to 137, which is 33 pixels.
            const kf::ui::Size size = painter.textExtent(text);
            // Aligned on its bottom centre at x.
            painter.drawText({x - size.cx / 2 - 1, bottom - size.cy, x + size.cx / 2 + 1 + size.cx % 2, bottom}, text,
                             kf::ui::DT_CENTER | kf::ui::DT_BOTTOM | kf::ui::DT_SINGLELINE | kf::ui::DT_NOPREFIX);
        });
    }
    repaint(front ? Side::Front : Side::Back);
}

// ---------------------------------------------------------------- producer

void CKeyfoldProgress::AddBlock(std::vector<std::uint8_t> bytes, LONG sequence, Side side)
{
    {
        std::lock_guard lock(m_lock);
        // Blocks are processed in the order they are queued. process relies on this to join a
        // group of lines split between two blocks, so a page's data must arrive in sequence.
        m_queue.push_back({std::move(bytes), sequence, side});
    }
    m_wake.notify_all();
}

// Just records the number. Outdated blocks are discarded in process when it meets a new page, so
// the worker need not be woken here.
void CKeyfoldProgress::AnnounceSequence(LONG sequence)
{
    std::lock_guard lock(m_lock);
    m_newestSequence = sequence;
}

// ---------------------------------------------------------------- worker

void CKeyfoldProgress::work()
{
    kf::core::lowerThreadPriority();
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        // The wait ends on a stop request, on a queued block or after 10 ms; a timeout simply
        // leads back to the test of m_stop.
        m_wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_stop || !m_queue.empty(); });
        while (!m_stop && !m_queue.empty()) {
            Block block = std::move(m_queue.front());
            m_queue.pop_front();
            // Set under the same hold of the lock that removed the block, so isIdle cannot catch
            // the moment between the two and report idle too early.
            m_busy = true;
            // The lock is dropped while processing, because process and the methods it calls take
            // it themselves and AddBlock must be able to queue more meanwhile.
            lock.unlock();
            process(std::move(block));
            lock.lock();
            m_busy = false;
        }
    }
}

// Cuts the data into units of factor scan lines, each giving one pane line. With 100 bytes a line
// and factor 4 a unit is 400: a block of 1000 draws 800 and leaves 200 in m_pending; the next 1000
// give 200 to complete that unit and draw the other 800. m_pending and m_currentSequence need no
// lock, as this runs on the worker alone.
void CKeyfoldProgress::process(Block block)
{
    const std::size_t unit = static_cast<std::size_t>(m_format.widthBytes) * static_cast<std::size_t>(m_layout.factor);
    // A zero unit would make the remainder below a division by zero.
    if (unit == 0 || m_format.paneWidth < 1 || m_format.widthPixels < 1) return;

    // The lines of one pane line that the last block left over are completed from this block's start, and
    // that pane line is drawn before this block's own: the block itself is drawn where it lies, not copied
    // behind the leftover.
    std::vector<std::uint8_t> head;
    std::size_t start = 0;
    if (m_pending && m_pending->sequence == block.sequence && m_pending->side == block.side) {
        // A short block may not complete the unit: with 200 of 400 bytes pending and a block of
        // 100, start is 100, the pending data grows to 300, and the code below finds nothing left
        // to draw or store.
        start = std::min(unit - m_pending->data.size(), block.data.size());
        m_pending->data.insert(m_pending->data.end(), block.data.begin(), block.data.begin() + static_cast<std::ptrdiff_t>(start));
        if (m_pending->data.size() == unit) {
            head = std::move(m_pending->data);
            m_pending.reset();
        }
    } else if (m_pending) {
        // The tail of another page: only the whole lines it holds make its last pane line.
        Block tail = std::move(*m_pending);
        m_pending.reset();
        // A change of side lands here too. With 100 bytes a line, a tail of 250 draws two lines
        // and loses the odd 50 bytes. It has to happen before the panes are cleared below, or the
        // old page's last line would appear on the new page.
        const std::size_t whole = tail.data.size() / static_cast<std::size_t>(m_format.widthBytes);
        if (whole > 0) drawLines(tail.data.data(), whole * static_cast<std::size_t>(m_format.widthBytes), tail.side);
    }

    const std::size_t rest = block.data.size() - start;
    const std::size_t used = rest - rest % unit;
    if (used < rest)
        m_pending = Block{std::vector<std::uint8_t>(block.data.begin() + static_cast<std::ptrdiff_t>(start + used), block.data.end()),
                          block.sequence, block.side};

    // Minus one means no block has been handled yet, so the first page clears nothing. A new page
    // resets both sides at once, and row zero reopens a pane that was full. The block in hand is
    // drawn however old it is; only queued ones are dropped, from the front up to the first that
    // is recent enough.
    if (block.sequence != m_currentSequence && m_currentSequence != -1) {
        std::lock_guard lock(m_lock);
        kf::core::logInfo("** bitonal black pixelcounts: FRONT - " + std::to_string(m_front.black) + ", BACK - " +
                          std::to_string(m_back.black));
        for (SideState* side : {&m_front, &m_back}) {
            side->row = 0;
            side->lines = 0;
            side->black = 0;
            side->pane.fill(kf::ui::RGB(255, 255, 255));
        }
        // A producer far ahead: the pages it has left behind are not drawn.
        while (!m_queue.empty() && m_newestSequence - m_queue.front().sequence >= kSequenceLag) m_queue.pop_front();
    }
    m_currentSequence = block.sequence;
    if (!head.empty()) drawLines(head.data(), head.size(), block.side);
    if (used > 0) drawLines(block.data.data() + start, used, block.side);
}

void CKeyfoldProgress::drawLines(const std::uint8_t* data, std::size_t bytes, Side which)
{
    const std::size_t lineBytes = static_cast<std::size_t>(m_format.widthBytes);
    const std::size_t lines = bytes / lineBytes;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(m_format.paneWidth));
    bool drew = false;
    for (std::size_t first = 0; first < lines; first += static_cast<std::size_t>(m_layout.factor)) {
        // The last group may be short: a tail of two lines with factor 4 is reduced as two lines.
        const LONG count = static_cast<LONG>(std::min<std::size_t>(static_cast<std::size_t>(m_layout.factor), lines - first));
        // The reduction runs outside the lock, which is then taken for one pane line at a time, so
        // the GUI thread can fetch a pane or add text between lines.
        const std::uint64_t black = ReducePaneLine(data + first * lineBytes, count, m_format, pixels.data());
        bool inked = false;
        for (const std::uint32_t p : pixels) inked = inked || p != 0xFFFFFF;
        std::lock_guard lock(m_lock);
        SideState& side = state(which);
        // A full pane ignores the rest of its page: surplus lines are neither drawn nor added to
        // the black count until the next page resets the row.
        if (side.row < 0) continue;
        side.black += black;
        paneLine(side, pixels.data(), inked);
        drew = true;
    }
    // One repaint covers all lines of this call instead of posting one for each line.
    if (drew) repaint(which);
}

// The caller must hold m_lock and have checked that the row is not negative.
void CKeyfoldProgress::paneLine(SideState& side, const std::uint32_t* pixels, bool inked)
{
    const LONG y = m_bottomUp ? m_layout.paneLines - 1 - side.row : side.row;
    // A pane pixel covers the device pixels from its own edge up to the next one's.
    const double ratio = side.pane.pixelRatio();
    // At a ratio of 1.5 the edges are 0, 1, 3, 4, so pane pixel 0 covers device pixel 0 and pane
    // pixel 1 covers 1 and 2. Sharing edges this way leaves neither gaps nor overlaps.
    const auto edge = [ratio](LONG at) { return static_cast<int>(std::floor(at * ratio)); };
    for (LONG x = 0; x < m_layout.paneWidth; ++x) {
        const std::uint32_t p = pixels[x];
        // The reduced pixel holds red in its high byte, whereas a COLORREF holds it in the low
        // one, so the channels are taken apart and repacked.
        const kf::ui::COLORREF colour = kf::ui::RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        for (int dy = edge(y); dy < edge(y + 1); ++dy)
            for (int dx = edge(x); dx < edge(x + 1); ++dx) side.pane.setPixel(dx, dy, colour);
    }
    if (inked) ++side.lines;
    ++side.row;
    if (side.row < m_layout.paneLines) return;
    // Judged only when the pane is full, since until then a later line could still bring ink.
    if (side.lines < kBlankLines) {
        const std::string text = kf::shared::LoadResourceString(1031);
        kf::ui::paintInto(side.pane, [&](kf::ui::Painter& painter) {
            painter.setFont(kTextFont);
            painter.setTextColour(kBlankColour);
            painter.drawText({0, 0, m_layout.paneWidth, m_layout.paneLines}, text,
                             kf::ui::DT_CENTER | kf::ui::DT_VCENTER | kf::ui::DT_SINGLELINE | kf::ui::DT_NOPREFIX);
        });
    }
    // Marks the pane as full: drawLines skips it, SetLine and DrawLine measure from its foot, and
    // process sets it back to zero at the next page.
    side.row = -1;
}

} // namespace kf::tray
