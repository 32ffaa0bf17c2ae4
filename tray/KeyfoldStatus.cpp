// The status window: set-up, the start position beside the taskbar or the open panel, the slide in and
// back, the status updates and the OCR abort.
#include "tray/KeyfoldStatus.h"

#include "interfaces/TrayMessages.h"
#include "platform/core/Format.h"
#include "platform/core/Log.h"
#include "platform/ui/Screen.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldPanel.h"
#include "tray/TrayHelpers.h"

#include <algorithm>
#include <cstdio>

namespace kf::tray {

using kf::ui::Point;
using kf::ui::Rect;

namespace {

// The destructor and onDestroy clear this only while it still points at their own object, so the
// end of an older window cannot wipe the pointer to a newer one.
CKeyfoldStatus* g_current = nullptr;

// Positions in m_images, which the constructor fills from one strip cut into cells 18 pixels wide.
// They depend on the order of the pictures in that strip.
constexpr int kImageNone = 0;
constexpr int kImageRightOpen = 7;
constexpr int kImageAttention = 10;
constexpr int kImageProgress = 11;
constexpr int kImageFailure = 12;
constexpr int kImageRightClosed = 15;

// Pixels moved per timer tick, not per second: the window comes out 2 pixels at a time and goes
// back 4. The tolerance lets a slide in end up to 2 pixels below its limit.
constexpr LONG kSlideInStep = 2;
constexpr LONG kSlideInTolerance = 2;
constexpr LONG kSlideBackStep = 4;

kf::ui::DialogTemplate statusTemplate()
{
    using kf::ui::ControlKind;
    kf::ui::DialogTemplate t;
    t.id = 214;
    t.cx = 200;
    t.cy = 14;
    t.style = kf::ui::kPopupNoBorder | kf::ui::kToolWindow | kf::ui::kTopmost;
    t.font = kf::ui::FontSpec{"Tahoma", 8};
    t.controls = {
        {CKeyfoldStatus::kLeftIcon, ControlKind::Icon, "", {2, 2, 10, 10}},
        {CKeyfoldStatus::kText, ControlKind::Static, "", {15, 3, 118, 8}, kf::ui::kNoPrefix | kf::ui::kNotify},
        {CKeyfoldStatus::kPercent, ControlKind::Static, "", {134, 3, 18, 8}, kf::ui::kRightText},
        {CKeyfoldStatus::kAbort, ControlKind::PushButton, "Abort", {154, 1, 30, 12}, kf::ui::kHidden},
        {CKeyfoldStatus::kRightIcon, ControlKind::Icon, "", {188, 2, 10, 10}},
    };
    return t;
}

// The clamp keeps the result at two digits and a percent sign: 7 gives "07%", and 100 gives "99%".
// Negative values show as "00%".
std::string percentText(LONG value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d%%", static_cast<int>(std::clamp<LONG>(value, 0, 99)));
    return text;
}

// Whether a scan job runs now (the window does not slide back then).
bool scanRunning()
{
    const CExeModule* module = ModuleIfAny();
    return module && module->localScans.load() > 0;
}

// The value of a status update as the signed number its sender meant.
LONG signedValue(LPARAM value) { return static_cast<LONG>(static_cast<std::int32_t>(value)); }

} // namespace

StatusEnvironment defaultStatusEnvironment()
{
    StatusEnvironment env;
    env.workArea = []() -> std::optional<Rect> {
        Rect area;
        if (!GetTaskbarWorkArea(&area)) return std::nullopt;
        return area;
    };
    env.taskbar = [] { return kf::ui::primaryTaskbarRect(); };
    env.openPanel = [] { return CKeyfoldPanel::openPanelRect(); };
    return env;
}

// The order of the tests matters, since each one assumes that the earlier ones failed. With a work
// area of 0,0 to 1920,1040, a taskbar from 0,1040 to 1920,1080 and a window 300 wide, the first
// taskbar test holds and the start is 1620,1040. A taskbar at the left starts at the same top as
// the work area, so it falls through to the test of its right edge.
Point StatusStart(kf::ui::Size size, const std::optional<Rect>& panel, const Rect& t, const Rect& w)
{
    if (panel) return {panel->right - size.cx, panel->top};
    if (t.top > w.top) return {t.right - size.cx, t.top};       // taskbar at the bottom
    if (t.left > w.left) return {t.left - size.cx, t.bottom};   // at the right
    if (t.right < w.right) return {w.right - size.cx, t.bottom}; // at the left
    if (t.bottom < w.bottom) return {t.right - size.cx, w.bottom}; // at the top
    // No taskbar beside the work area: below its bottom right corner.
    return {w.right - size.cx, w.bottom};
}

// White pixels of the strip become transparent through the mask. If the resource cannot be loaded,
// the image list stays empty and the window is still built.
CKeyfoldStatus::CKeyfoldStatus(StatusEnvironment environment)
    : Dialog(statusTemplate()), m_env(std::move(environment)), m_images(18, 18, kf::ui::ILC_COLOR32 | kf::ui::ILC_MASK, 18, 1)
{
    const kf::ui::Image strip = kf::ui::Image::resource("TrayWatch", 204);
    if (!strip.isNull()) m_images.addMasked(strip, kf::ui::RGB(255, 255, 255));
}

CKeyfoldStatus::~CKeyfoldStatus()
{
    if (g_current == this) g_current = nullptr;
    HWND expected = m_window;
    // The exchange clears the shared handle only if it is still this window's. When onDestroy has
    // already done so, the comparison fails and nothing changes.
    if (CExeModule* module = ModuleIfAny(); module && expected) module->statusWindow.compare_exchange_strong(expected, nullptr);
}

CKeyfoldStatus* CKeyfoldStatus::current() { return g_current; }

bool CKeyfoldStatus::Show(const kf::ui::Window& parent) { return create(parent); }

bool CKeyfoldStatus::onInitDialog()
{
    WriteLog("CKeyfoldStatus::OnInitDialog\r\n");
    m_window = hwnd();
    g_current = this;
    Module().statusWindow = m_window;
    staticControl(kRightIcon).setIcon(m_images.image(kImageRightOpen));
    // This sets the icon without going through setLeftImage, so m_currentImage stays -1 and the
    // first update draws its picture whichever one it is.
    staticControl(kLeftIcon).setIcon(m_images.image(kImageAttention));

    // The work area is read once here and kept. Later placements and slides use this stored value,
    // while the panel and the taskbar are asked for again each time.
    m_workArea = m_env.workArea ? m_env.workArea() : std::nullopt;
    if (!m_workArea) {
        // Nowhere to slide from: the window shows where it was made and hides again, as a slide back
        // would end.
        window().show(kf::ui::SW_SHOWNA);
        window().show(kf::ui::SW_HIDE);
        return false;
    }
    placeAtStart();
    window().show(kf::ui::SW_SHOWNA);
    setTimer(TIMER_FIRST_SLIDE_IN, 10);
    return false;
}

void CKeyfoldStatus::placeAtStart()
{
    if (!m_workArea) return;
    const Rect r = window().windowRect();
    const std::optional<Rect> panel = m_env.openPanel ? m_env.openPanel() : std::nullopt;
    // Without a taskbar rectangle, a strip of no height along the bottom of the work area stands
    // in for it. StatusStart then takes its bottom-taskbar branch and puts the window just below
    // the work area.
    const Rect taskbar = (m_env.taskbar ? m_env.taskbar() : std::nullopt)
                             .value_or(Rect{m_workArea->left, m_workArea->bottom, m_workArea->right, m_workArea->bottom});
    window().setTopmost(true);
    window().setPosition(StatusStart({r.width(), r.height()}, panel, taskbar, *m_workArea));
}

// Each tick asks again, so a panel that opens or closes during a slide moves the target at once.
// With neither a panel nor a work area the limit is 0.
LONG CKeyfoldStatus::slideLimit() const
{
    if (const std::optional<Rect> panel = m_env.openPanel ? m_env.openPanel() : std::nullopt) return panel->top;
    return m_workArea ? m_workArea->bottom : 0;
}

// With a limit of 1040, a window 30 high that starts at top 1040 has its bottom at 1070. It rises
// 2 pixels a tick and stops after 14 ticks, at 1042. The first slide always moves at least once,
// while later ones test first, because the window may already be out.
void CKeyfoldStatus::slideInTick(bool checkFirst)
{
    const std::uint32_t timer = checkFirst ? TIMER_SLIDE_IN : TIMER_FIRST_SLIDE_IN;
    if (checkFirst && window().windowRect().bottom <= slideLimit() + kSlideInTolerance) {
        killTimer(timer);
        return;
    }
    const Rect r = window().windowRect();
    window().setPosition({r.left, r.top - kSlideInStep});
    // Testing again after the move ends the timer in the tick that reaches the limit. The timer
    // killed is the one that called, so the other slide-in timer is left alone.
    if (window().windowRect().bottom <= slideLimit() + kSlideInTolerance) killTimer(timer);
}

void CKeyfoldStatus::slideBackTick()
{
    // A running scan keeps the window out; the timer goes on ticking until the scan ends.
    if (scanRunning()) return;
    const Rect r = window().windowRect();
    // A window at or above the top of the screen is first set at the bottom of the work area, so
    // that it does not travel the whole height in steps of 4.
    if (r.top <= 0 && m_workArea) window().setPosition({r.left, m_workArea->bottom - r.height()});
    else window().setPosition({r.left, r.top + kSlideBackStep});
    // The window hides once its top is strictly below the limit: from 1012 with a limit of 1040 it
    // takes 8 ticks and ends at 1044. Both timers are killed because a close and a hide update can
    // each have started their own.
    if (window().windowRect().top > slideLimit()) {
        killTimer(TIMER_SLIDE_BACK);
        killTimer(TIMER_HIDE);
        window().show(kf::ui::SW_HIDE);
    }
}

void CKeyfoldStatus::onTimer(std::uint32_t id)
{
    switch (id) {
    case TIMER_FIRST_SLIDE_IN: slideInTick(false); break;
    case TIMER_SLIDE_IN: slideInTick(true); break;
    case TIMER_SLIDE_BACK:
    case TIMER_HIDE: slideBackTick(); break;
    default: break;
    }
}

void CKeyfoldStatus::onCommand(int id, int code)
{
    if (id == kf::ui::IDCANCEL) {
        setTimer(TIMER_SLIDE_BACK, 10);
        return;
    }
    // The click only sets a flag. The sender learns of it from the answer to its next
    // STATUS_OCR_PERCENT update, which also clears the flag.
    if (id == kAbort && code == kf::ui::BN_CLICKED) m_abortRequested = true;
}

// WM_CLOSE and Escape slide the window back; the window stays for the next job.
void CKeyfoldStatus::onClose() { setTimer(TIMER_SLIDE_BACK, 10); }

void CKeyfoldStatus::onLButtonDown(Point point)
{
    const kf::ui::Window icon = item(kRightIcon);
    if (!icon) return;
    // The click comes in client coordinates and the icon's rectangle in screen coordinates, so the
    // point is converted before the comparison. The right and bottom edges do not belong to the
    // icon.
    const Point screen = window().clientToScreen(point);
    const Rect r = icon.windowRect();
    if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) setTimer(TIMER_SLIDE_BACK, 10);
}

bool CKeyfoldStatus::onCtlColorStatic(int id, kf::ui::StaticColours& colours)
{
    switch (id) {
    case kText:
        colours.text = kTextColour;
        colours.transparent = true;
        return true;
    case kPercent:
        colours.text = kPercentColour;
        colours.transparent = true;
        return true;
    case kLeftIcon:
    case kRightIcon:
        colours.background = kf::ui::buttonFaceColour();
        return true;
    default: return false;
    }
}

void CKeyfoldStatus::onDestroy()
{
    // The handle and the pointer are withdrawn here, before onFinalMessage deletes the object, so
    // current() no longer returns a window that is going away.
    HWND expected = m_window;
    if (CExeModule* module = ModuleIfAny(); module && expected) module->statusWindow.compare_exchange_strong(expected, nullptr);
    if (g_current == this) g_current = nullptr;
}

void CKeyfoldStatus::onFinalMessage() { delete this; }

LRESULT CKeyfoldStatus::onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    // A message carries numbers only: its value is never taken for a text.
    if (message == WM_STATUSUPDATE) return Update({wParam, lParam, std::nullopt});
    // Sent by the tray window of this process with an update it owns for the length of the send.
    if (message == WM_STATUSTEXT && lParam) return Update(*reinterpret_cast<const StatusUpdate*>(lParam));
    return 0;
}

void CKeyfoldStatus::setLeftImage(int image)
{
    // In OCR mode the picture is frozen. Callers that need a change must therefore call this
    // before they set m_ocrMode or after they clear it.
    if (m_ocrMode || image == m_currentImage) return;
    m_currentImage = image;
    staticControl(kLeftIcon).setIcon(m_images.image(image));
}

void CKeyfoldStatus::setText(const std::optional<std::string>& text)
{
    // An update without a text keeps the one on show. In OCR mode ordinary texts are dropped, and
    // the OCR cases of Update write to the control directly instead.
    if (!text || m_ocrMode) return;
    staticControl(kText).setText(*text);
}

void CKeyfoldStatus::setPercent(LONG value) { staticControl(kPercent).setText(percentText(value)); }

void CKeyfoldStatus::showAbort(bool shown) { item(kAbort).show(shown ? kf::ui::SW_SHOWNA : kf::ui::SW_HIDE); }

LRESULT CKeyfoldStatus::Update(const StatusUpdate& update)
{
    // An update can arrive when the window does not exist, and there are no controls to write to
    // then.
    if (!isWindow()) return 0;
    const LONG value = signedValue(update.value);
    using kf::shared::LoadResourceString;
    switch (update.code) {
    case STATUS_SHARE:
        // The value counts down: 30 left shows "70%", and 0 left shows "99%" because of the clamp.
        // In OCR mode the figure belongs to the OCR updates.
        if (!m_ocrMode) setPercent(100 - value);
        return 0;
    case STATUS_SHOWHIDE:
        if (value == 1) {
            if (window().isVisible()) return 0;
            placeAtStart();
            window().show(kf::ui::SW_SHOWNA);
            placeAtStart();
            // Without a work area there is no slide, and the window simply stays shown where it
            // is.
            if (m_workArea) setTimer(TIMER_SLIDE_IN, 10);
        } else if (window().isVisible() && !scanRunning()) {
            placeAtStart();
            setTimer(TIMER_HIDE, 10);
        }
        return 0;
    case STATUS_RIGHTICON:
        staticControl(kRightIcon).setIcon(m_images.image(value == 1 ? kImageRightOpen : kImageRightClosed));
        return 0;
    case STATUS_PROGRESS:
        setLeftImage(kImageProgress);
        setText(update.text);
        return 0;
    case STATUS_ATTENTION:
    case STATUS_FAILURE:
        // OCR mode has to end first, or setLeftImage and setText would ignore this update.
        m_ocrMode = false;
        showAbort(false);
        setLeftImage(update.code == STATUS_ATTENTION ? kImageAttention : kImageFailure);
        setText(update.text);
        return 0;
    case STATUS_OCR_STAGE:
        if (value == 2 && !m_ocrMode) {
            // The picture is set before the mode is switched on, since setLeftImage does nothing
            // afterwards.
            setLeftImage(kImageProgress);
            m_ocrMode = true;
            showAbort(true);
            staticControl(kText).setText(LoadResourceString(1034));
        } else if (value == 3 && m_ocrMode) {
            staticControl(kText).setText(LoadResourceString(1035));
        }
        return 0;
    case STATUS_OCR_END:
        if (value == 3 && m_ocrMode) {
            m_ocrMode = false;
            showAbort(false);
        }
        return 0;
    case STATUS_OCR_PAGE:
        // After a click on Abort, page updates are ignored until a percentage update has carried
        // the request back.
        if (value == 0 || m_abortRequested) return 0;
        setLeftImage(kImageProgress);
        if (value == -1) {
            staticControl(kText).setText(LoadResourceString(1036));
        } else {
            // If the table text does not fit a single number, formatChecked gives nothing and the
            // previous text stays.
            const auto line = kf::core::formatChecked(LoadResourceString(1037), "d", {std::int64_t{value}});
            if (line) staticControl(kText).setText(*line);
        }
        return 0;
    case STATUS_OCR_PERCENT:
        // The request is answered with 1 exactly once. Clearing the flag and the mode here lets
        // the next job start without an old abort.
        if (m_abortRequested) {
            m_abortRequested = false;
            m_ocrMode = false;
            showAbort(false);
            staticControl(kText).setText(LoadResourceString(1038));
            return 1;
        }
        setPercent(value);
        return 0;
    default:
        setLeftImage(kImageNone);
        setText(update.text);
        return 0;
    }
}

} // namespace kf::tray
