// The panel as a window: creation, placement at the taskbar, the slide in and out, the layout of each
// view, the label colours and the end of the panel.
#include "tray/KeyfoldPanel.h"

#include "interfaces/TrayMessages.h"
#include "platform/com/Activation.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/MessageHook.h"
#include "platform/ui/Screen.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"
#include "tray/KeyfoldStatus.h"
#include "tray/PanelRules.h"
#include "tray/TrayHandler.h"
#include "tray/TrayHelpers.h"
#include "tray/TrayOptions.h"
#include "tray/TrayWindow.h"

namespace kf::tray {

using kf::ui::Point;
using kf::ui::Rect;

namespace {

// The process's one mouse hook and the panel it serves.
int g_hook = 0;
CKeyfoldPanel* g_hookPanel = nullptr;
// The panel whose window exists (at most one is open at a time).
CKeyfoldPanel* g_openPanel = nullptr;

// Slide steps in pixels: slide-in step and end tolerance, slide-out step.
struct SlideSteps {
    LONG in;
    LONG tolerance;
    LONG out;
};
SlideSteps slideSteps() { return Module().isWindows9x ? SlideSteps{6, 3, 10} : SlideSteps{2, 2, 5}; }

constexpr LONG kStatusAbovePanel = 24;
constexpr LONG kArrowStrip = 20;   // the width the scroll arrows take from the list
constexpr LONG kOneButtonListWidth = 60;

kf::ui::DialogTemplate panelTemplate()
{
    using kf::ui::ControlKind;
    kf::ui::DialogTemplate t;
    t.id = 103;
    t.cx = 201;
    t.cy = 51;
    t.style = kf::ui::kPopupNoBorder | kf::ui::kToolWindow | kf::ui::kTopmost;
    t.font = kf::ui::FontSpec{"Tahoma", 8};
    t.controls = {
        {CKeyfoldPanel::kKind, ControlKind::Icon, "", {2, 1, 10, 10}},
        {CKeyfoldPanel::kName, ControlKind::Static, "", {14, 2, 138, 9}, kf::ui::kNoPrefix},
        {CKeyfoldPanel::kName2, ControlKind::Static, "", {112, 2, 40, 9}, kf::ui::kNoPrefix | kf::ui::kHidden},
        {CKeyfoldPanel::kUp, ControlKind::Icon, "", {156, 1, 10, 10}},
        {CKeyfoldPanel::kDown, ControlKind::Icon, "", {168, 1, 10, 10}},
        {CKeyfoldPanel::kClose, ControlKind::Icon, "", {189, 1, 10, 10}},
        // The list pages through its items by the arrows: it shows no scroll bar of its own.
        {CKeyfoldPanel::kList, ControlKind::ListView, "", {0, 12, 201, 39}, kf::ui::kSingleSelection | kf::ui::kNoScroll},
        // The title and summary show "&&" as "&": their texts double the configuration name's "&".
        // Wide enough for summary lines of 42 characters, up to the enhancement marker.
        {CKeyfoldPanel::kTitle, ControlKind::Static, "", {36, 13, 152, 9}, kf::ui::kHidden},
        {CKeyfoldPanel::kSummary, ControlKind::Static, "", {36, 22, 152, 28}, kf::ui::kMultiLine | kf::ui::kHidden},
        {CKeyfoldPanel::kEnhanced, ControlKind::Icon, "", {188, 40, 10, 10}, kf::ui::kHidden},
        {CKeyfoldPanel::kBack, ControlKind::PushButton, "<", {190, 13, 10, 18}, kf::ui::kHidden},
        {CKeyfoldPanel::kForward, ControlKind::PushButton, ">", {190, 32, 10, 18}, kf::ui::kHidden},
    };
    return t;
}

} // namespace

PanelEnvironment defaultPanelEnvironment(CTrayHandler* handler)
{
    PanelEnvironment env;
    env.workArea = []() -> std::optional<Rect> {
        Rect area;
        if (!GetTaskbarWorkArea(&area)) return std::nullopt;
        return area;
    };
    env.taskbar = [] { return kf::ui::primaryTaskbarRect(); };
    env.holdsDevice = [handler](const std::string& device) {
        const TrayWindow* window = handler ? handler->trayWindowState() : nullptr;
        return window && window->holdsDevice(device);
    };
    env.moveStatusWindow = [](Point to) {
        if (CKeyfoldStatus* status = CKeyfoldStatus::current()) status->window().setPosition(to);
    };
    env.probeDevice = [](const std::string& device) {
        CHALMutex probe(device);
        return probe.Create() && probe.IsLocked();
    };
    env.deviceMutex = [handler](const std::string& device, bool* created) -> CHALMutex* {
        TrayWindow* window = handler ? handler->trayWindowState() : nullptr;
        return window ? &window->deviceMutex(device, created) : nullptr;
    };
    env.releaseDevice = [handler](const std::string& device) {
        if (TrayWindow* window = handler ? handler->trayWindowState() : nullptr) window->releaseDevice(device);
    };
    env.createHost = []() -> ComPtr<IConfigureCtrl> {
        ComPtr<IConfigureCtrl> host;
        if (FAILED(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_ALL, IConfigureCtrl::iid, host.putVoid()))) return {};
        return host;
    };
    env.showFrame = [](const kf::ui::PropertyFrameParams& params) { return kf::ui::showPropertyFrame(params); };
    env.ledFontFile = kf::core::folderPath(kf::core::Folder::InstallData) / "fonts" / "KeyfoldLED.ttf";
    return env;
}

CKeyfoldPanel::CKeyfoldPanel(HardwareSnapshot table, CTrayHandler* handler, PanelEnvironment environment)
    : Dialog(panelTemplate()),
      m_handler(handler),
      m_env(std::move(environment)),
      m_scannerImages(36, 36, kf::ui::ILC_COLOR32 | kf::ui::ILC_MASK, 1, 1),
      m_smallImages(18, 18, kf::ui::ILC_COLOR32 | kf::ui::ILC_MASK, 1, 1),
      m_buttonImages(42, 36, kf::ui::ILC_COLOR32 | kf::ui::ILC_MASK, 10, 1),
      m_linkImages(32, 32, kf::ui::ILC_COLOR32 | kf::ui::ILC_MASK, 4, 1)
{
    if (table) m_devices = *table;
    const kf::ui::Image blank = kf::ui::Image::resource("TrayWatch", 428);
    for (int i = 0; i < 10; ++i) m_buttonImages.addIcon(blank.isNull() ? kf::ui::Image(42, 36) : blank);
    loadSmallImages();
}

CKeyfoldPanel::~CKeyfoldPanel()
{
    if (isWindow()) destroyWindow();
    if (g_openPanel == this) g_openPanel = nullptr;
    if (m_prober.joinable()) m_prober.join();
    if (m_linkLoader.joinable()) m_linkLoader.join();
    HWND expected = m_window;
    if (expected) Module().panelWindow.compare_exchange_strong(expected, nullptr);
}

bool CKeyfoldPanel::Show(const kf::ui::Window& parent)
{
    if (!create(parent)) return false;
    window().show(kf::ui::SW_SHOWNORMAL);
    return true;
}

void CKeyfoldPanel::loadSmallImages()
{
    const kf::ui::Image strip = kf::ui::Image::resource("TrayWatch", 204);
    // Index 0 stays unused so that the images keep their numbers when the strip is missing.
    if (strip.isNull()) m_smallImages.add(kf::ui::Image(18 * 18, 18));
    else m_smallImages.addMasked(strip, kf::ui::RGB(255, 255, 255));
}

void CKeyfoldPanel::loadLedFont()
{
    // The face is looked for by its exact name. Its file is added for this process only and stays added,
    // so a later panel finds the face present.
    bool present = kf::ui::hasFontFamily(kLedFontFamily);
    if (!present && !m_env.ledFontFile.empty() && kf::ui::addApplicationFont(m_env.ledFontFile) > 0) {
        m_ledFontAdded = true;
        present = true;
    }
    if (present) {
        m_ledFont = kf::ui::FontSpec{kLedFontFamily, 0, 10};
    } else {
        // Without the face: the default font, 11 pixels high and 7 wide on average.
        m_ledFont = kf::ui::FontSpec{"", 0, 11};
        m_ledFont.averageWidth = 7;
    }
}

// ---------------------------------------------------------------- initialisation

bool CKeyfoldPanel::onInitDialog()
{
    m_window = hwnd();
    Module().panelWindow = m_window;
    g_openPanel = this;
    if (!g_hook) {
        g_hookPanel = this;
        g_hook = kf::ui::installMouseHook([](const kf::ui::MouseMessage& message) {
            if (g_hookPanel) g_hookPanel->RelayListTooltip(message);
        });
        m_hook = g_hook;
    }
    kf::ui::FontSpec bold = dialogTemplate().font;
    bold.weight = 700;
    staticControl(kTitle).setFont(bold);
    // The arrows share a 20-pixel strip beside the list: a smaller face keeps "<" and ">" inside them.
    for (const int arrow : {kBack, kForward}) button(arrow).setFont(kf::ui::FontSpec{"Tahoma", 7});
    loadLedFont();

    m_lucentaAvailable = IsLucentaActive();
    LoadLinkInfo(false);

    m_view = m_devices.size() == 1 ? PANEL_VIEW_BUTTONS : PANEL_VIEW_SCANNERS;
    m_currentScanner = 0;
    m_currentButton = 0;
    m_listHeight = item(kList).windowRect().height();
    BuildScannerIcons();
    LayoutPanel(true, false);

    const auto area = m_env.workArea ? m_env.workArea() : std::nullopt;
    m_hasWorkArea = area.has_value();
    if (area) {
        m_workArea = *area;
        placeBesideTaskbar();
        setTimer(TIMER_SLIDE_IN, 10);
    } else {
        // Without a work area the panel stays where it was made: it is shown from the start.
        endSlideIn();
    }
    setTimer(TIMER_BUSY_REFRESH, 1000);
    return true;
}

// ---------------------------------------------------------------- placement

void CKeyfoldPanel::placePanel()
{
    const Rect panel = window().windowRect();
    const Rect taskbar = m_env.taskbar ? m_env.taskbar().value_or(Rect{m_workArea.left, m_workArea.bottom,
                                                                       m_workArea.right, m_workArea.bottom})
                                       : Rect{m_workArea.left, m_workArea.bottom, m_workArea.right, m_workArea.bottom};
    window().setTopmost(true);
    window().setPosition(PanelStart(panel, taskbar, m_workArea));
}

void CKeyfoldPanel::placeBesideTaskbar()
{
    placePanel();
    // The desktop's own panel cannot be raised from here; the panel slides over it.
}

void CKeyfoldPanel::onDisplayChange()
{
    const auto area = m_env.workArea ? m_env.workArea() : std::nullopt;
    if (!area) return;
    m_workArea = *area;
    m_hasWorkArea = true;
    placeBesideTaskbar();
    killTimer(TIMER_BUSY_REFRESH);
    setTimer(TIMER_SLIDE_IN, 10);
    setTimer(TIMER_BUSY_REFRESH, 1000);
    placePanel();
}

// ---------------------------------------------------------------- sliding

void CKeyfoldPanel::moveBy(LONG dy)
{
    const Rect r = window().windowRect();
    const Point to{r.left, r.top + dy};
    window().setPosition(to);
    if (Module().statusWindow.load() && m_env.moveStatusWindow) m_env.moveStatusWindow({to.x, to.y - kStatusAbovePanel});
}

void CKeyfoldPanel::slideInTick()
{
    const SlideSteps steps = slideSteps();
    Rect r = window().windowRect();
    if (r.bottom <= m_workArea.bottom) {
        // Already inside the work area: nothing to slide, the panel is shown as it stands.
        killTimer(TIMER_SLIDE_IN);
        endSlideIn();
        return;
    }
    moveBy(-steps.in);
    r = window().windowRect();
    if (r.bottom >= m_workArea.bottom + steps.tolerance) return;
    killTimer(TIMER_SLIDE_IN);
    endSlideIn();
}

void CKeyfoldPanel::endSlideIn()
{
    if (m_shown) return;
    m_shown = true;
    if (m_configurePending) {
        setTimer(TIMER_CONFIGURE_RETURN, 10'000);
        postMessage(WM_CONFIGUREBUTTON);
    }
}

void CKeyfoldPanel::SlideOut()
{
    window().setTopmost(true);
    if (!m_hasWorkArea) {
        // Nothing to slide behind: the panel goes at once.
        m_shown = false;
        destroyWindow();
        return;
    }
    setTimer(TIMER_SLIDE_OUT, 10);
}

void CKeyfoldPanel::slideOutTick()
{
    m_shown = false;
    moveBy(slideSteps().out);
    if (window().windowRect().top > m_workArea.bottom) {
        killTimer(TIMER_SLIDE_OUT);
        destroyWindow();
    }
}

void CKeyfoldPanel::onTimer(std::uint32_t id)
{
    switch (id) {
    case TIMER_SLIDE_IN: slideInTick(); break;
    case TIMER_SLIDE_OUT: slideOutTick(); break;
    case TIMER_CONFIGURE_RETURN:
        killTimer(TIMER_CONFIGURE_RETURN);
        m_view = PANEL_VIEW_BUTTONS;
        LayoutPanel(true, false);
        break;
    case TIMER_BUSY_REFRESH:
        if (m_view == PANEL_VIEW_SCANNERS) RefreshBusyMarks();
        killTimer(TIMER_BUSY_REFRESH);
        setTimer(TIMER_BUSY_REFRESH, 1000);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- messages

void CKeyfoldPanel::onCommand(int id, int code)
{
    if (id == kf::ui::IDCANCEL) {
        SlideOut();
        return;
    }
    if (code != 0) return;
    if (id == kBack) ScrollBack();
    else if (id == kForward) ScrollForward();
}

void CKeyfoldPanel::onClose() { SlideOut(); }

LRESULT CKeyfoldPanel::onNotify(int id, int code, kf::ui::NotifyInfo& info)
{
    if (id != kList) return 0;
    if (code == kf::ui::LVN_ITEMCHANGED) OnItemChanged(info);
    else if (code == kf::ui::NM_CLICK || code == kf::ui::NM_RCLICK) OnItemClick(code == kf::ui::NM_RCLICK, info);
    return 0;
}

bool CKeyfoldPanel::onCtlColorStatic(int id, kf::ui::StaticColours& colours)
{
    if (id == kName || id == kTitle || id == kSummary) {
        colours.transparent = true;
        colours.text = kLabelColour;
        return true;
    }
    if (id == kUp || id == kDown || id == kKind) {
        colours.background = kf::ui::buttonFaceColour();
        return true;
    }
    return false;
}

void CKeyfoldPanel::onLButtonDown(Point point)
{
    const auto hit = [&](int id) {
        const kf::ui::Window control = item(id);
        if (!control.isVisible()) return false;
        const Rect r = control.windowRect();
        const Point topLeft = window().screenToClient({r.left, r.top});
        return Rect::fromSize(topLeft.x, topLeft.y, r.width(), r.height()).contains(point);
    };
    if (hit(kKind)) ConfigureDevice();
    else if (hit(kUp)) GoUp();
    else if (hit(kDown)) DrillDown();
    else if (m_view == PANEL_VIEW_BUTTON && !m_shown) return;
    else if (m_view == PANEL_VIEW_BUTTON && (hit(kTitle) || hit(kSummary))) ConfigureButton();
    else if (hit(kClose)) SlideOut();
}

bool CKeyfoldPanel::onMouseWheel(int delta, Point)
{
    if (delta > 0) ScrollBack();
    else ScrollForward();
    return true;
}

LRESULT CKeyfoldPanel::onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_UPDATEHARDWARE: OnUpdateHardware(reinterpret_cast<const HardwareSnapshot*>(lParam)); return 0;
    case WM_EVENTCONFIG: OnEventConfig(wParam, lParam); return 0;
    case WM_CONFIGUREEVENT:
        OnConfigureEvent(reinterpret_cast<const CLSID*>(wParam), reinterpret_cast<const char*>(lParam));
        return 0;
    case WM_CONFIGUREBUTTON:
        if (!m_configuring) ConfigureButton();
        return 0;
    case kf::ui::WM_DISPLAYCHANGE: onDisplayChange(); return 0;
    case WM_LINKINFO:
        onLinkInfo(lParam);
        return 0;
    case WM_BUSYANSWER:
        if (const auto answer = kf::msg::takePayload<BusyAnswer>(lParam)) applyBusyAnswer(*answer);
        return 0;
    default: return 0;
    }
}

std::optional<Rect> CKeyfoldPanel::openPanelRect()
{
    if (!g_openPanel || !g_openPanel->isWindow()) return std::nullopt;
    return g_openPanel->window().windowRect();
}

void CKeyfoldPanel::onDestroy()
{
    if (g_openPanel == this) g_openPanel = nullptr;
    if (m_hook && g_hook == m_hook) {
        kf::ui::removeMouseHook(g_hook);
        g_hook = 0;
        g_hookPanel = nullptr;
    }
    m_hook = 0;
    ClearTooltips();
    m_tooltip.hide();
    // The core posts to the panel only while it is entered; from here on there is none.
    HWND expected = m_window;
    if (expected) Module().panelWindow.compare_exchange_strong(expected, nullptr);
}

void CKeyfoldPanel::onFinalMessage()
{
    // A configuration frame runs its loop inside one of this panel's handlers: the object stays until
    // that frame has closed and the handler has returned.
    if (m_frameOpen) m_destroyPending = true;
    else delete this;
}

bool CKeyfoldPanel::hasMouseHook() const { return m_hook != 0 && g_hook == m_hook; }

// ---------------------------------------------------------------- layout

void CKeyfoldPanel::showControl(int id, bool shown) { item(id).show(shown ? kf::ui::SW_SHOW : kf::ui::SW_HIDE); }

void CKeyfoldPanel::setListWidth(LONG width)
{
    kf::ui::Window list = item(kList);
    const Rect r = list.windowRect();
    const Point topLeft = window().screenToClient({r.left, r.top});
    list.move(Rect::fromSize(topLeft.x, topLeft.y, width, r.height()));
    // The arrows take the strip the narrower list leaves at the right.
    const LONG client = window().clientRect().width();
    const LONG half = r.height() / 2;
    item(kBack).move(Rect::fromSize(client - kArrowStrip, topLeft.y, kArrowStrip, half - 1));
    item(kForward).move(Rect::fromSize(client - kArrowStrip, topLeft.y + half, kArrowStrip, half - 1));
}

void CKeyfoldPanel::LayoutPanel(bool reload, bool promptConfigure)
{
    SetCurrentScanner();
    kf::ui::ListView& list = listView(kList);
    list.setBkColor(kListColour);
    list.setTextBkColor(kListColour);

    if (m_view == PANEL_VIEW_BUTTONS && reload) {
        LoadButtonList();
        if (m_buttons.size() == 1) {
            m_view = PANEL_VIEW_BUTTON;
            staticControl(kDown).setIcon(m_smallImages.image(6));
        }
    }
    if (m_view == PANEL_VIEW_BUTTONS) RefreshButtons(false, false);
    else if (m_view == PANEL_VIEW_BUTTON) RefreshButtons(true, promptConfigure);
    const LONG clientWidth = window().clientRect().width();
    switch (m_view) {
    case PANEL_VIEW_SCANNERS: {
        showControl(kTitle, false);
        showControl(kSummary, false);
        showControl(kName2, false);
        showControl(kEnhanced, false);
        showControl(kName, true);
        list.setImageList(m_scannerImages);
        list.setIconSpacing(58, 40);
        const bool arrows = m_devices.size() >= 6;
        setListWidth(arrows ? clientWidth - kArrowStrip : clientWidth);
        showControl(kBack, arrows);
        showControl(kForward, arrows);
        FillScannerList(0);
        break;
    }
    case PANEL_VIEW_BUTTONS: {
        showControl(kTitle, false);
        showControl(kSummary, false);
        list.setImageList(m_buttonImages);
        list.deleteAllItems();
        ClearTooltips();
        const bool arrows = m_buttons.size() >= 6;
        list.setIconSpacing(arrows ? 58 : 60, 40);
        setListWidth(arrows ? clientWidth - kArrowStrip : clientWidth);
        showControl(kBack, arrows);
        showControl(kForward, arrows);
        FillButtonList(0);
        break;
    }
    default: {
        showControl(kTitle, true);
        showControl(kSummary, true);
        list.setImageList(m_buttonImages);
        list.setIconSpacing(60, 40);
        list.deleteAllItems();
        ClearTooltips();
        setListWidth(kOneButtonListWidth);
        showControl(kBack, false);
        showControl(kForward, false);
        // Without an entry for the current button there is nothing to show.
        if (m_currentButton < m_buttons.size()) {
            if (list.insertItem(0, m_buttons[m_currentButton].name, static_cast<int>(m_currentButton),
                                static_cast<LPARAM>(m_currentButton)) >= 0)
                addTool(m_currentButton, m_buttons[m_currentButton].name);
        }
        break;
    }
    }
    arrangeList();
}

void CKeyfoldPanel::arrangeList()
{
    listView(kList).arrange(kf::ui::LVA_ALIGNLEFT);
    fitListHeight();
    syncTools();
}

void CKeyfoldPanel::fitListHeight()
{
    // A label wraps to as many lines as its cell's width makes of it, and its cell is as tall as the icon
    // with those lines. The list is never shorter than its tallest cell, so that no label line is cut
    // off at the panel's edge; the panel grows or shrinks with it and keeps its bottom edge where it is.
    kf::ui::ListView& list = listView(kList);
    LONG needed = m_listHeight;
    for (int i = 0; i < list.getItemCount(); ++i) needed = std::max(needed, list.getItemRect(i).height());
    const Rect listRect = list.windowRect();
    const LONG grow = needed - listRect.height();
    if (grow == 0) return;
    const Point topLeft = window().screenToClient({listRect.left, listRect.top});
    const Rect panelRect = window().windowRect();
    window().move(Rect{panelRect.left, panelRect.top - grow, panelRect.right, panelRect.bottom});
    list.move(Rect::fromSize(topLeft.x, topLeft.y, listRect.width(), needed));
    setListWidth(listRect.width());
    list.arrange(kf::ui::LVA_ALIGNLEFT);
}

void CKeyfoldPanel::ClearTooltips()
{
    // Every tool the panel registered goes, whichever items the list held when it was registered.
    for (const auto& [id, text] : m_tipTexts) m_tooltip.delTool(item(kList), id);
    m_tipTexts.clear();
}

void CKeyfoldPanel::addTool(unsigned id, const std::string& text)
{
    const kf::ui::Window list = item(kList);
    if (m_tipTexts.count(id)) m_tooltip.delTool(list, id);
    // The rectangle is the item's once the list is arranged: syncTools sets it.
    m_tooltip.addTool(list, id, kf::ui::Rect{}, text);
    m_tipTexts[id] = text;
}

void CKeyfoldPanel::syncTools()
{
    // Tools follow their items: a tool whose item left the list goes, the others take its place now.
    kf::ui::ListView& list = listView(kList);
    std::map<unsigned, int> positions;
    for (int i = 0; i < list.getItemCount(); ++i) positions[static_cast<unsigned>(list.getItemData(i))] = i;
    for (auto it = m_tipTexts.begin(); it != m_tipTexts.end();) {
        const auto found = positions.find(it->first);
        if (found == positions.end()) {
            m_tooltip.delTool(item(kList), it->first);
            it = m_tipTexts.erase(it);
        } else {
            m_tooltip.setToolRect(item(kList), it->first, list.getItemRect(found->second));
            ++it;
        }
    }
}

} // namespace kf::tray
