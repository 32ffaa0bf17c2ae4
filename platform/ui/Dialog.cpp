/*
 * Builds a Qt window from a DialogTemplate and turns widget events, control reports and window
 * messages into calls of the dialog's virtual handlers. These arrive at Dialog::Impl through its
 * three base interfaces, or through a timer, and go on by way of guarded and DialogDispatch to the
 * derived class. createWindow makes the widgets and binds them to control objects that already
 * exist; onInitDialog runs after that, and onFinalMessage comes last, when the window is gone. A
 * modal run is steered by the shared fields modal, ended, result and loop: doModal sets them up,
 * and endDialog or the loss of the window settles them.
 */
#include "platform/ui/Dialog.h"

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/ui/Frame.h"
#include "platform/ui/ModalRunner.h"
#include "platform/ui/Painter.h"
#include "platform/ui/detail/ControlWidgets.h"
#include "platform/ui/detail/DialogWidget.h"
#include "platform/ui/detail/EventRouting.h"
#include "platform/ui/detail/Fonts.h"
#include "platform/ui/detail/PainterImpl.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <atomic>

#include <map>

namespace kf::ui {

// The kit's way into the dialog's protected message map.
struct DialogDispatch {
    static bool initDialog(Dialog& d) { return d.onInitDialog(); }
    static void command(Dialog& d, int id, int code) { d.onCommand(id, code); }
    static LRESULT notify(Dialog& d, int id, int code, NotifyInfo& info) { return d.onNotify(id, code, info); }
    static void hScroll(Dialog& d, int id, int code, int pos) { d.onHScroll(id, code, pos); }
    static void vScroll(Dialog& d, int id, int code, int pos) { d.onVScroll(id, code, pos); }
    static void timer(Dialog& d, std::uint32_t id) { d.onTimer(id); }
    static void drawItem(Dialog& d, DrawItem& item) { d.onDrawItem(item); }
    static void measureItem(Dialog& d, MeasureItem& item) { d.onMeasureItem(item); }
    static bool ctlColorStatic(Dialog& d, int id, StaticColours& colours) { return d.onCtlColorStatic(id, colours); }
    static void lButtonDown(Dialog& d, Point p) { d.onLButtonDown(p); }
    static bool mouseWheel(Dialog& d, int delta, Point p) { return d.onMouseWheel(delta, p); }
    static bool contextMenu(Dialog& d, int id, Point p) { return d.onContextMenu(id, p); }
    static bool help(Dialog& d, const HelpInfo& info) { return d.onHelp(info); }
    static void paint(Dialog& d, Painter& painter) { d.onPaint(painter); }
    static void close(Dialog& d) { d.onClose(); }
    static void destroy(Dialog& d) { d.onDestroy(); }
    static void finalMessage(Dialog& d) { d.onFinalMessage(); }
    static LRESULT userMessage(Dialog& d, unsigned m, WPARAM w, LPARAM l) { return d.onUserMessage(m, w, l); }
    static bool translateAccelerator(Dialog& d, const KeyMessage& key) { return d.translateAccelerator(key); }
};

namespace {

// Handlers are the dialog's code; a failure in one is logged and never reaches Qt's event loop.
template <typename F> auto guarded(int dialogId, const char* what, F&& fn) -> decltype(fn())
{
    try {
        return fn();
    } catch (const std::exception& e) {
        // Logged here because an exception must not unwind through Qt's event dispatch.
        kf::core::logError(std::string("dialog ") + std::to_string(dialogId) + ": " + what + " failed: " + e.what());
    } catch (...) {
        kf::core::logError(std::string("dialog ") + std::to_string(dialogId) + ": " + what + " failed");
    }
    // A value-initialised result stands in for the handler's answer: false for bool, 0 for
    // LRESULT, and the expression is valid for void too. So an onInitDialog that throws counts as
    // false: the first tab stop is not focused, but the window stays.
    return decltype(fn())();
}

// The class chosen for a kind must agree with the casts elsewhere: typed, createWindow and
// autoRadioChecked use static_cast on the strength of the kind alone. A new kind needs a case here
// and a place in the matching typed accessor.
std::unique_ptr<Control> makeControl(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Edit: return std::make_unique<Edit>();
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::GroupBox: return std::make_unique<Button>(kind);
    case ControlKind::Static:
    case ControlKind::Icon:
    case ControlKind::EtchedLine: return std::make_unique<StaticControl>(kind);
    case ControlKind::ComboBox: return std::make_unique<ComboBox>();
    case ControlKind::ListBox: return std::make_unique<ListBox>();
    case ControlKind::ListView: return std::make_unique<ListView>();
    case ControlKind::TreeView: return std::make_unique<TreeView>();
    case ControlKind::TrackBar: return std::make_unique<TrackBar>();
    case ControlKind::UpDown: return std::make_unique<UpDown>();
    case ControlKind::Hosted: return std::make_unique<Control>(ControlKind::Hosted);
    }
    return nullptr;
}

class DialogSession;

} // namespace

// Holds two groups of state with different lifetimes. The template, the units and the control
// objects last as long as the dialog; widget, hwnd, timers and hosted belong to one window and are
// cleared by windowGone, so the same dialog can be given a window again.
struct Dialog::Impl final : detail::DialogEvents, detail::ControlOwner, detail::KeyRouter {
    // units reads the font from tmpl because t has been moved from by then. This relies on tmpl
    // being declared before units.
    Impl(Dialog& self, DialogTemplate t) : self(self), tmpl(std::move(t)), units(tmpl.font)
    {
        for (const ControlTemplate& c : tmpl.controls) {
            auto control = makeControl(c.kind);
            // The plain pointer is taken before ownership moves to controls or anonymous, and its
            // position matches the index in tmpl.controls. With ids 5, 5 and IDC_STATIC, byIndex
            // has three entries, controls one and anonymous two.
            byIndex.push_back(control.get());
            // Controls without an id (or with a repeated one) exist but cannot be asked for by id.
            if (c.id == IDC_STATIC || controls.count(c.id)) anonymous.push_back(std::move(control));
            else controls.emplace(c.id, std::move(control));
        }
    }

    Dialog& self;
    DialogTemplate tmpl;
    DialogUnits units;
    // A QPointer, so it becomes null by itself if Qt deletes the widget. Null means that the
    // dialog has no window, and most methods test just that.
    QPointer<detail::DialogWidget> widget;
    std::atomic<HWND> hwnd{nullptr}; // the window's message-layer handle, readable from any thread
    std::map<int, std::unique_ptr<Control>> controls;
    std::vector<std::unique_ptr<Control>> anonymous;
    std::vector<Control*> byIndex; // in template order
    bool building = false;         // controls report nothing while the window is built
    // The timers are children of the widget, which deletes them; the map only watches them.
    std::map<std::uint32_t, QPointer<QTimer>> timers;
    std::map<int, ComPtr<IHostedControl>> hosted; // by control id, while the window lives
    bool modal = false;
    // Set once the result of a modal run is settled. It can be set before the event loop starts,
    // so it is tested as well as loop.
    bool ended = false;
    int result = -1;
    // Points to the loop on the stack of DialogSession::runEventLoop, and is null at other times.
    QEventLoop* loop = nullptr;

    int id() const { return tmpl.id; }
    bool isChild() const { return (tmpl.style & kChild) != 0; }

    bool createWindow(const Window& parent, bool topLevel);
    // Forgets the window; a modal run that has not ended ends with -1.
    void windowGone()
    {
        releaseHosted();
        widget = nullptr;
        hwnd = nullptr;
        timers.clear();
        if (modal && !ended) {
            ended = true;
            result = -1;
        }
        // A window lost in the middle of a modal run would otherwise leave doModal waiting in its
        // loop.
        if (loop) loop->quit();
    }
    void destroyWindow();
    void focusFirstTabStop();
    void createHosted(const ControlTemplate& t, QWidget* place);
    void releaseHosted()
    {
        // The map is emptied before any control is called. If a control calls back into the dialog
        // while closing, hostedControl already answers null and the iteration cannot be disturbed.
        // The references are dropped when gone leaves scope.
        auto gone = std::move(hosted);
        hosted.clear();
        for (auto& entry : gone) {
            auto& control = entry.second;
            guarded(id(), "hosted control", [&] { control->DestroyControlWindow(); });
        }
    }

    // DialogEvents
    void paint(QPainter& qp) override
    {
        // Both objects live on the stack for this one call, so onPaint must not keep the painter.
        Painter::Impl impl{qp};
        Painter painter(impl);
        guarded(id(), "WM_PAINT", [&] { DialogDispatch::paint(self, painter); });
    }
    void leftButtonDown(QPoint p) override
    {
        guarded(id(), "WM_LBUTTONDOWN", [&] { DialogDispatch::lButtonDown(self, Point{p.x(), p.y()}); });
    }
    bool mouseWheel(int delta, QPoint p) override
    {
        return guarded(id(), "WM_MOUSEWHEEL", [&] { return DialogDispatch::mouseWheel(self, delta, Point{p.x(), p.y()}); });
    }
    void closeRequested() override { guarded(id(), "WM_CLOSE", [&] { DialogDispatch::close(self); }); }
    void keyUnhandled(QKeyEvent* e) override;
    LRESULT message(unsigned message, WPARAM wParam, LPARAM lParam) override;
    void widgetDestroyed() override
    {
        // The window went with its parent: the dialog hears of it as of any other destruction.
        QWidget* w = widget.data();
        // widget has to be read before this call, which clears it. Unlike in destroyWindow,
        // onDestroy runs here when isWindow already answers false and hwnd is null, so a handler
        // cannot count on reaching its window.
        windowGone();
        guarded(id(), "WM_DESTROY", [&] { DialogDispatch::destroy(self); });
        if (w) detail::detachControls(w, this);
        // Must stay last, since the dialog may delete itself, and this object with it, in
        // onFinalMessage.
        guarded(id(), "final message", [&] { DialogDispatch::finalMessage(self); });
    }

    // ControlOwner
    void command(int cid, int code) override
    {
        // Setting up widgets can raise change signals; without this test onCommand could run
        // before onInitDialog, on a half-built window.
        if (building) return;
        guarded(id(), "WM_COMMAND", [&] { DialogDispatch::command(self, cid, code); });
    }
    LRESULT notify(int cid, int code, NotifyInfo& info) override
    {
        if (building) return {};
        return guarded(id(), "WM_NOTIFY", [&] { return DialogDispatch::notify(self, cid, code, info); });
    }
    void scroll(bool horizontal, int cid, int code, int position) override
    {
        if (building) return;
        guarded(id(), horizontal ? "WM_HSCROLL" : "WM_VSCROLL", [&] {
            if (horizontal) DialogDispatch::hScroll(self, cid, code, position);
            else DialogDispatch::vScroll(self, cid, code, position);
        });
    }
    // Drawing, measuring and colour requests are not held back by building, so their handlers must
    // cope with being asked before onInitDialog has run.
    void drawItem(DrawItem& item) override { guarded(id(), "WM_DRAWITEM", [&] { DialogDispatch::drawItem(self, item); }); }
    void measureItem(MeasureItem& item) override
    {
        guarded(id(), "WM_MEASUREITEM", [&] { DialogDispatch::measureItem(self, item); });
    }
    bool ctlColorStatic(int cid, StaticColours& colours) override
    {
        return guarded(id(), "WM_CTLCOLORSTATIC", [&] { return DialogDispatch::ctlColorStatic(self, cid, colours); });
    }
    void autoRadioChecked(int cid) override;

    // KeyRouter (top-level dialogs)
    bool routeKey(QWidget* focus, const KeyMessage& key) override
    {
        // The dialog's accelerators come first and see the original key, not its replacement. A
        // handler that throws counts as not having taken the key.
        if (guarded(id(), "key translation", [&] { return DialogDispatch::translateAccelerator(self, key); })) return true;
        // Only a key press with a real replacement is retyped. Key 65 with replacement 66 is typed
        // as 66 and the original is consumed; with replacement 0 or 65 the answer is false and the
        // key goes its normal way.
        if (key.message != WM_KEYDOWN || key.replacement == 0 || key.replacement == key.key) return false;
        detail::typeReplacementKey(focus, key.replacement);
        return true;
    }
};

namespace {

// The view of one modal run that doModal hands to the modal runner. It holds references only and
// lives on doModal's stack, so it must not be kept after the run.
class DialogSession final : public ModalSession {
public:
    explicit DialogSession(Dialog& dialog, Dialog::Impl& impl) : m_dialog(dialog), m_impl(impl) {}
    Window window() const override { return m_dialog.window(); }
    bool isEnded() const override { return m_impl.ended; }
    int result() const override { return m_impl.ended ? m_impl.result : -1; }
    void runEventLoop() override
    {
        // Quitting a QEventLoop before exec has no effect, so a run that has already ended must
        // not enter the loop.
        if (m_impl.ended) return;
        QEventLoop loop;
        m_impl.loop = &loop;
        loop.exec(QEventLoop::DialogExec);
        // The loop is about to leave scope; a later endDialog or windowGone must not find its
        // address.
        m_impl.loop = nullptr;
    }
    Dialog* dialog() override { return &m_dialog; }
    PropertyFrame* frame() override { return nullptr; }

private:
    Dialog& m_dialog;
    Dialog::Impl& m_impl;
};

} // namespace

bool Dialog::Impl::createWindow(const Window& parent, bool topLevel)
{
    if (widget) return false;
    QWidget* parentWidget = detail::widgetOf(parent);
    // doModal passes topLevel, which gives even a kChild template a window of its own. Otherwise a
    // kChild template without a parent is refused on the next line.
    const bool child = isChild() && !topLevel;
    if (child && !parentWidget) return false;

    Qt::WindowFlags flags = Qt::Widget;
    if (!child) {
        flags = parentWidget ? Qt::Dialog : Qt::Window;
        if (tmpl.style & kToolWindow) flags = Qt::Tool;
        // With this hint Qt adds no title bar parts by default, so each one has to be asked for.
        // kCaption alone gives a title without a close button; kSysMenu alone gives title, system
        // menu and close button.
        flags |= Qt::CustomizeWindowHint;
        if (tmpl.style & (kCaption | kSysMenu)) flags |= Qt::WindowTitleHint;
        if (tmpl.style & kSysMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (tmpl.style & kPopupNoBorder) flags |= Qt::FramelessWindowHint | Qt::Tool;
        if (tmpl.style & kTopmost) flags |= Qt::WindowStaysOnTopHint;
        // The owner is the whole window around the given parent, not a control inside it. centre
        // relies on this when it takes the owner's frame.
        if (parentWidget) parentWidget = parentWidget->window();
    }
    auto* w = new detail::DialogWidget(this, parentWidget, flags);
    widget = w;
    hwnd = detail::hooksOf(w)->hwnd();
    w->setFont(detail::toQFont(tmpl.font));
    w->setWindowTitle(QString::fromStdString(tmpl.caption));
    const Size size = units.toPixels(tmpl.cx, tmpl.cy);
    if (child) {
        w->resize(size.cx, size.cy);
        w->setAutoFillBackground(true); // the plain dialog background until a theme says otherwise
    } else {
        // Qt's widget size leaves out the window frame, so the template's cx and cy describe the
        // client area. A top-level dialog cannot be resized by the user, while a child is only
        // given a first size that its parent may change.
        w->setFixedSize(size.cx, size.cy);
        detail::setKeyRouter(w, this);
    }
    // Each copy of the kit routes the input of the windows it made, pages of another module's frame too.
    detail::ensureEventRouting();

    // The controls, in template order (which is also the tab order).
    building = true;
    // Runs parallel to tmpl.controls and byIndex: one index means the same control in all three.
    std::vector<QWidget*> made;
    for (std::size_t i = 0; i < tmpl.controls.size(); ++i) {
        const ControlTemplate& t = tmpl.controls[i];
        QWidget* cw = detail::createControlWidget(t, this, w);
        made.push_back(cw);
        const Rect r = units.toPixels(t.rect);
        // A drop-down list's template height includes its open list; the closed box is one line high.
        const int height = t.kind == ControlKind::ComboBox ? cw->sizeHint().height() : r.height();
        cw->setGeometry(r.left, r.top, r.width(), height);
        cw->setVisible(!(t.style & kHidden));
        // The control object dates from the constructor and is now pointed at its new widget, so
        // references taken before the window existed stay usable.
        byIndex[i]->bind(detail::windowOf(cw));
        if (t.kind == ControlKind::ListView) detail::attachLabelEditor(cw, &static_cast<ListView*>(byIndex[i])->labelEditor());
        // The buddy is the control just before the up-down in the template: an up-down at index 4
        // serves the one at index 3. An up-down at index 0 has none.
        if (t.kind == ControlKind::UpDown && (t.style & kSetBuddyInt) && i > 0) detail::setUpDownBuddy(cw, made[i - 1]);
        // Must follow setGeometry, because createHosted passes the width and height of the place
        // to the control.
        if (t.kind == ControlKind::Hosted) createHosted(t, cw);
    }
    // A group box only frames its neighbours: it lies behind them whatever its place in the template.
    for (std::size_t i = 0; i < made.size(); ++i)
        if (tmpl.controls[i].kind == ControlKind::GroupBox) made[i]->lower();
    // Cleared before the caller runs onInitDialog, so what that handler does to the controls may
    // already be reported to the dialog.
    building = false;
    return true;
}

// A failure here is only logged: the dialog still opens, with the place left empty.
void Dialog::Impl::createHosted(const ControlTemplate& t, QWidget* place)
{
    ComPtr<IHostedControl> control;
    const HRESULT hr = ::CoCreateInstance(t.hostedClass, nullptr, CLSCTX_INPROC_SERVER, IHostedControl::iid, control.putVoid());
    if (FAILED(hr) || !control) {
        kf::core::logWarning("dialog " + std::to_string(id()) + ": control " + std::to_string(t.id) + " of class " +
                             t.hostedClass.toString() + " cannot be created (" + kf::core::nameForHResult(hr) + ")");
        return;
    }
    const HRESULT made = guarded(id(), "hosted control", [&] {
        return control->CreateControlWindow(detail::windowOf(place), Rect{0, 0, place->width(), place->height()});
    });
    if (FAILED(made)) {
        kf::core::logWarning("dialog " + std::to_string(id()) + ": control " + std::to_string(t.id) + " refused its window");
        return;
    }
    // Focus given to the place goes to the control's first window that takes it.
    for (QWidget* inner : place->findChildren<QWidget*>()) {
        if (inner->focusPolicy() & Qt::TabFocus) {
            place->setFocusProxy(inner);
            break;
        }
    }
    // The two failures above return before this line, so hostedControl answers null for them and
    // releaseHosted does not call them.
    hosted[t.id] = std::move(control);
}

// onDestroy runs first, while the window and its controls can still be read. Without a window the
// call does nothing, so it may be repeated.
void Dialog::Impl::destroyWindow()
{
    detail::DialogWidget* w = widget.data();
    if (!w) return;
    guarded(id(), "WM_DESTROY", [&] { DialogDispatch::destroy(self); });
    w = widget.data(); // onDestroy may have destroyed it already
    if (!w) return;
    // From here the controls report nothing: their focus leaving as they go is no news to the dialog.
    detail::detachControls(w, this);
    w->detach();
    // Comes before the delete, so hosted controls close their windows while their places still
    // exist, and isWindow and hwnd already report no window while Qt takes the widgets down.
    windowGone();
    delete w;
    // The last call: the dialog may delete itself here.
    guarded(id(), "final message", [&] { DialogDispatch::finalMessage(self); });
}

void Dialog::Impl::focusFirstTabStop()
{
    for (Control* c : byIndex) {
        QWidget* cw = detail::widgetOf(*c);
        // isVisibleTo asks whether the control would show if the dialog did. A plain isVisible
        // would fail for each control here, since create calls this while the window is still
        // hidden.
        if (cw && (cw->focusPolicy() & Qt::TabFocus) && cw->isEnabled() && cw->isVisibleTo(widget)) {
            cw->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void Dialog::Impl::keyUnhandled(QKeyEvent* e)
{
    QWidget* focus = QApplication::focusWidget();
    // With the focus in another window or nowhere, the request concerns the dialog's own surface.
    if (!focus || focus->window() != widget->window()) focus = widget;
    const bool shift = e->modifiers().testFlag(Qt::ShiftModifier);
    switch (e->key()) {
    case Qt::Key_F1:
        // F1 asks for help on the focused control; an unhandled request goes up to the parent dialogs.
        detail::sendHelpRequest(focus, QCursor::pos());
        return;
    case Qt::Key_Menu:
        detail::sendContextMenu(focus, QPoint(-1, -1), true);
        return;
    case Qt::Key_F10:
        if (shift) {
            detail::sendContextMenu(focus, QPoint(-1, -1), true);
            return;
        }
        // F10 without Shift leaves this switch and ends up ignored below, like any other key
        // without a meaning here.
        break;
    default: break;
    }
    // Escape and Enter belong to the top-level window: a page passes them on to its frame.
    if (isChild()) {
        // An ignored key event is passed by Qt to the parent widget, which is how it climbs from
        // the page to its frame.
        e->ignore();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Escape:
        // Takes the same path as a click on a Cancel button, so onCommand gets IDCANCEL even if
        // the template has no such control.
        command(IDCANCEL, BN_CLICKED);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Enter tries three things in turn: the focused push button, the first enabled
        // DefPushButton in template order, and last a bare IDOK. Each click is followed by a
        // return because the handler may have destroyed the window.
        if (auto* button = qobject_cast<QPushButton*>(focus); button && button->isEnabled()) {
            button->click();
            return;
        }
        for (std::size_t i = 0; i < tmpl.controls.size(); ++i) {
            if (tmpl.controls[i].kind != ControlKind::DefPushButton) continue;
            if (auto* button = qobject_cast<QPushButton*>(detail::widgetOf(*byIndex[i])); button && button->isEnabled()) {
                button->click();
                return;
            }
        }
        command(IDOK, BN_CLICKED);
        return;
    }
    default: e->ignore();
    }
}

LRESULT Dialog::Impl::message(unsigned message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // The low word is the control id and the high word a signed code: 0x03000064 gives id 100
        // and code 768, 0xFFFF0064 gives id 100 and code -1.
        command(static_cast<int>(LOWORD(wParam)), static_cast<int>(static_cast<std::int16_t>(HIWORD(wParam))));
        return 0;
    case WM_CLOSE: closeRequested(); return 0;
    case WM_TIMER:
        // A WM_TIMER message reaches onTimer whether or not setTimer was called for that id;
        // timers set there call the handler directly.
        guarded(id(), "WM_TIMER", [&] { DialogDispatch::timer(self, static_cast<std::uint32_t>(wParam)); });
        return 0;
    case WM_HELP:
        // lParam must be the address of a HelpInfo that stays alive during the call. The answer 1
        // means handled.
        return guarded(id(), "WM_HELP", [&] { return DialogDispatch::help(self, *reinterpret_cast<const HelpInfo*>(lParam)); }) ? 1 : 0;
    case WM_CONTEXTMENU:
        return guarded(id(), "WM_CONTEXTMENU", [&] {
                   return DialogDispatch::contextMenu(self, static_cast<int>(wParam), detail::unpackPoint(lParam));
               }) ? 1 : 0;
    default:
        return guarded(id(), "message", [&] { return DialogDispatch::userMessage(self, message, wParam, lParam); });
    }
}

void Dialog::Impl::autoRadioChecked(int cid)
{
    // The group runs from the control with kGroup at or before the button to the next one with kGroup.
    std::size_t at = 0;
    while (at < tmpl.controls.size() && (tmpl.controls[at].id != cid || tmpl.controls[at].kind != ControlKind::RadioButton)) ++at;
    // An id that belongs to no radio button changes nothing.
    if (at == tmpl.controls.size()) return;
    // Say the controls are a label, three radio buttons at 1 to 3 with kGroup on 1, and a button
    // with kGroup at 4. Checking the one at 2 gives first 1 and last 4, so 1 and 3 are unchecked.
    // Without any kGroup the range runs from the first control to the end of the template.
    std::size_t first = at;
    while (first > 0 && !(tmpl.controls[first].style & kGroup)) --first;
    std::size_t last = at + 1;
    while (last < tmpl.controls.size() && !(tmpl.controls[last].style & kGroup)) ++last;
    for (std::size_t i = first; i < last; ++i) {
        const ControlTemplate& t = tmpl.controls[i];
        // Radio buttons without kAutoCheck are left alone, as their state is the dialog's own
        // business.
        if (i != at && t.kind == ControlKind::RadioButton && (t.style & kAutoCheck))
            static_cast<Button*>(byIndex[i])->setCheck(BST_UNCHECKED);
    }
}

// The control objects are made here, so they can be looked up by id before create or doModal.
Dialog::Dialog(DialogTemplate dialogTemplate) : m_impl(std::make_unique<Impl>(*this, std::move(dialogTemplate))) {}

Dialog::~Dialog()
{
    // No handler runs from here on: the derived object is gone.
    if (detail::DialogWidget* w = m_impl->widget.data()) {
        detail::detachControls(w, m_impl.get());
        w->detach();
        delete w;
    }
}

namespace {

// With an owner frame at 100,100 of 800 by 600, QRect puts the centre at 499,399, and a dialog of
// 300 by 200 moves to 349,299. Without an owner the primary screen's free area is used.
void centre(QWidget* w)
{
    QWidget* owner = w->parentWidget();
    const QRect area = owner ? owner->frameGeometry() : QGuiApplication::primaryScreen()->availableGeometry();
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

} // namespace

bool Dialog::create(const Window& parent)
{
    return onGuiThread([&] {
        if (!m_impl->createWindow(parent, false)) return false;
        // A pointer of its own, kept outside the Impl: onInitDialog may destroy the window, and
        // the dialog with it, so w has to be tested before m_impl is touched again.
        QPointer<detail::DialogWidget> w = m_impl->widget;
        if (!m_impl->isChild()) centre(w);
        const bool focusDefault = guarded(m_impl->id(), "WM_INITDIALOG", [&] { return DialogDispatch::initDialog(*this); });
        if (!w) return false; // the dialog destroyed itself while starting
        if (focusDefault) m_impl->focusFirstTabStop();
        return true;
    });
}

int Dialog::doModal(const Window& owner)
{
    return onGuiThread([&] {
        if (m_impl->widget) return -1;
        // Set before the window is made, so that endDialog called from onInitDialog stores its
        // code instead of destroying the window.
        m_impl->modal = true;
        m_impl->ended = false;
        m_impl->result = -1;
        if (!m_impl->createWindow(owner, true)) {
            m_impl->modal = false;
            return -1;
        }
        QPointer<detail::DialogWidget> w = m_impl->widget;
        centre(w);
        const bool focusDefault = guarded(m_impl->id(), "WM_INITDIALOG", [&] { return DialogDispatch::initDialog(*this); });
        // Picks up a code that onInitDialog gave to endDialog; in that case the window is never
        // shown and no loop runs.
        int result = m_impl->result;
        if (w && !m_impl->ended) {
            // Qt applies a change of modality only when a window is shown, so this has to precede
            // show.
            w->setWindowModality(Qt::ApplicationModal);
            w->show();
            if (focusDefault) m_impl->focusFirstTabStop();
            DialogSession session(*this, *m_impl);
            result = modalRunner().run(session);
            // The dialog's own code wins over the runner's answer, which counts only if the run
            // came back without the dialog having ended.
            if (m_impl->ended) result = m_impl->result;
        }
        // result is a local copy by now. With modal cleared, the coming destruction leaves the
        // stored outcome alone, and isModal answers false in onDestroy and onFinalMessage.
        m_impl->modal = false;
        // The window goes after the run; the dialog may delete itself in onFinalMessage, so nothing of
        // it is touched afterwards.
        if (m_impl->widget) m_impl->destroyWindow();
        return result;
    });
}

void Dialog::endDialog(int result)
{
    onGuiThread([&] {
        // A modeless dialog has nobody waiting for the code, so it is dropped.
        if (!m_impl->modal) {
            m_impl->destroyWindow();
            return;
        }
        m_impl->ended = true;
        m_impl->result = result;
        // The window is only hidden, because the handler that called endDialog may still be using
        // its controls. doModal destroys it after the loop has returned.
        if (m_impl->widget) m_impl->widget->hide();
        if (m_impl->loop) m_impl->loop->quit();
    });
}

void Dialog::destroyWindow()
{
    onGuiThread([&] { m_impl->destroyWindow(); });
}

bool Dialog::isWindow() const
{
    return onGuiThread([&] { return !m_impl->widget.isNull(); });
}

bool Dialog::isModal() const { return m_impl->modal; }

Window Dialog::window() const
{
    return onGuiThread([&] { return detail::windowOf(m_impl->widget.data()); });
}

const DialogTemplate& Dialog::dialogTemplate() const { return m_impl->tmpl; }

DialogUnits Dialog::dialogUnits() const { return m_impl->units; }

Rect Dialog::mapDialogRect(const DialogRect& rect) const { return m_impl->units.toPixels(rect); }

Window Dialog::item(int id) const
{
    // Finds the first control with that id; repeated ids and IDC_STATIC controls are not in this
    // map.
    const auto it = m_impl->controls.find(id);
    return it == m_impl->controls.end() ? Window() : static_cast<const Window&>(*it->second);
}

// The reference stays valid for the life of the dialog, not just of the window.
Control& Dialog::control(int id)
{
    const auto it = m_impl->controls.find(id);
    if (it == m_impl->controls.end())
        throw kf::core::HResultError(E_INVALIDARG, "dialog " + std::to_string(m_impl->id()) + " has no control " + std::to_string(id));
    return *it->second;
}

namespace {

// Two different failures throw from here: control rejects an unknown id, and the last line rejects
// a known id of the wrong kind, such as edit(7) when 7 is a list box. The kind is checked before
// the cast because static_cast checks nothing at run time.
template <typename T> T& typed(Dialog& dialog, int id, std::initializer_list<ControlKind> kinds, const char* what)
{
    Control& c = dialog.control(id);
    for (ControlKind k : kinds)
        if (c.kind() == k) return static_cast<T&>(c);
    throw kf::core::HResultError(E_INVALIDARG, "control " + std::to_string(id) + " of dialog " +
                                                   std::to_string(dialog.dialogTemplate().id) + " is not " + what);
}

} // namespace

Edit& Dialog::edit(int id) { return typed<Edit>(*this, id, {ControlKind::Edit}, "an edit"); }
Button& Dialog::button(int id)
{
    return typed<Button>(*this, id,
                         {ControlKind::PushButton, ControlKind::DefPushButton, ControlKind::CheckBox, ControlKind::RadioButton,
                          ControlKind::GroupBox},
                         "a button");
}
StaticControl& Dialog::staticControl(int id)
{
    return typed<StaticControl>(*this, id, {ControlKind::Static, ControlKind::Icon, ControlKind::EtchedLine}, "a static");
}
ComboBox& Dialog::comboBox(int id) { return typed<ComboBox>(*this, id, {ControlKind::ComboBox}, "a combo box"); }
ListBox& Dialog::listBox(int id) { return typed<ListBox>(*this, id, {ControlKind::ListBox}, "a list box"); }
ListView& Dialog::listView(int id) { return typed<ListView>(*this, id, {ControlKind::ListView}, "a list view"); }
TreeView& Dialog::treeView(int id) { return typed<TreeView>(*this, id, {ControlKind::TreeView}, "a tree view"); }
TrackBar& Dialog::trackBar(int id) { return typed<TrackBar>(*this, id, {ControlKind::TrackBar}, "a track bar"); }
UpDown& Dialog::upDown(int id) { return typed<UpDown>(*this, id, {ControlKind::UpDown}, "an up-down control"); }

// The pointer is borrowed: the dialog's reference goes when the window does, so a caller who needs
// the object longer must take one of its own.
IHostedControl* Dialog::hostedControl(int id) const
{
    return onGuiThread([&]() -> IHostedControl* {
        const auto it = m_impl->hosted.find(id);
        return it == m_impl->hosted.end() ? nullptr : it->second.get();
    });
}

void Dialog::setTimer(std::uint32_t id, unsigned periodMs)
{
    onGuiThread([&] {
        // Without a window the request is dropped, so timers belong in onInitDialog or later.
        if (!m_impl->widget) return;
        QPointer<QTimer>& timer = m_impl->timers[id];
        if (!timer) {
            timer = new QTimer(m_impl->widget);
            // Connected only when the timer is new; connecting on each call would make onTimer run
            // several times per tick. The widget as context ends the connection with the window,
            // so the captured this is not used after that.
            QObject::connect(timer, &QTimer::timeout, m_impl->widget, [this, id] {
                guarded(m_impl->id(), "WM_TIMER", [&] { DialogDispatch::timer(*this, id); });
            });
        }
        // Starting a running QTimer restarts it: setTimer(1, 500) followed by setTimer(1, 200)
        // leaves one timer with a period of 200 ms.
        timer->start(static_cast<int>(periodMs));
    });
}

bool Dialog::killTimer(std::uint32_t id)
{
    return onGuiThread([&] {
        // windowGone empties the map, so the answer is false once the window is gone.
        const auto it = m_impl->timers.find(id);
        if (it == m_impl->timers.end()) return false;
        delete it->second.data();
        m_impl->timers.erase(it);
        return true;
    });
}

bool Dialog::isTimerRunning(std::uint32_t id) const
{
    return onGuiThread([&] {
        const auto it = m_impl->timers.find(id);
        return it != m_impl->timers.end() && it->second && it->second->isActive();
    });
}

HWND Dialog::hwnd() const { return m_impl->hwnd; }

LRESULT Dialog::sendMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    // The handle is read once, so the test and the call use the same value even if the GUI thread
    // clears it in between. postMessage does likewise.
    const HWND target = hwnd();
    return target ? ::SendMessage(target, message, wParam, lParam) : 0;
}

bool Dialog::postMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    const HWND target = hwnd();
    return target && ::PostMessage(target, message, wParam, lParam);
}

Frame* Dialog::frame() const
{
    return onGuiThread([&]() -> Frame* {
        // The walk starts at the dialog's own widget and the nearest marked ancestor wins. The
        // property holds a void pointer, so whoever sets it must store exactly a Frame pointer for
        // the cast back to be valid.
        for (QWidget* w = m_impl->widget; w; w = w->parentWidget())
            if (void* f = w->property("kfUiFrame").value<void*>()) return static_cast<Frame*>(f);
        return nullptr;
    });
}

void Dialog::onCommand(int id, int /*code*/)
{
    // The id itself becomes doModal's result, and the notification code is not looked at. An
    // override that does not call this version has to end the dialog itself; in a modeless dialog
    // both ids do nothing here.
    if (m_impl->modal && (id == IDOK || id == IDCANCEL)) endDialog(id);
}

void Dialog::onClose()
{
    if (m_impl->modal) endDialog(IDCANCEL);
    else destroyWindow();
}

} // namespace kf::ui
