/*
 * Implements Window, a copyable reference to a Qt widget, with the calls to inspect, place, show
 * and message it. Most methods go through withWidget, which runs a small function on the GUI
 * thread with the live widget, or answers a fallback when there is none. Sending and posting
 * messages use the handle stored when the reference was made and need no such trip. Widgets with
 * hooks supply their own id and text; others are served by what their Qt class offers.
 */
#include "platform/ui/Window.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/detail/WindowRef.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace kf::ui {

// A null widget gives an empty Window, on which the other methods answer their fallbacks.
Window WindowAccess::make(QWidget* widget)
{
    Window window;
    if (!widget) return window;
    // Handles are made on the GUI thread, which may read the widget's hooks; the window handle is kept
    // so that other threads post and send without a trip to the GUI thread.
    const auto* hooks = detail::hooksOf(widget);
    // A widget without hooks gets a null handle, so sendMessage answers 0 and postMessage false
    // for it.
    window.m_ref = std::make_shared<detail::WindowRef>(detail::WindowRef{widget, hooks ? hooks->hwnd() : nullptr});
    return window;
}

QWidget* WindowAccess::widget(const Window& window)
{
    return window.m_ref ? window.m_ref->widget.data() : nullptr;
}

namespace {

using detail::hooksOf;
using detail::widgetOf;
using detail::windowOf;

// The client area: a scrolling control's viewport (inside its frame), else the widget itself.
QWidget* clientOf(QWidget* w)
{
    // Text edits, lists and trees are scroll areas: their client area excludes the frame and
    // scroll bars.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
        // A scroll area places its viewport when it gets its resize event, which Qt holds back until a
        // hidden area is shown: deliver it now, so that a dialog setting itself up before it is shown
        // (WM_INITDIALOG) sees the client area of the size it gave the control.
        if (area->testAttribute(Qt::WA_PendingResizeEvent)) {
            QResizeEvent resize(area->size(), QSize());
            QCoreApplication::sendEvent(area, &resize);
            // Cleared because the event has now been delivered; otherwise Qt would send it again
            // when the area is shown.
            area->setAttribute(Qt::WA_PendingResizeEvent, false);
        }
        return area->viewport();
    }
    return w;
}

QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

Rect toRect(const QRect& r) { return Rect::fromSize(r.x(), r.y(), r.width(), r.height()); }

// Runs fn with the window's widget on the GUI thread; answers fallback when the window is gone.
template <typename R, typename F> R withWidget(const Window& window, R fallback, F&& fn)
{
    // The widget is looked up inside the GUI-thread call, so it cannot be destroyed between the
    // lookup and its use by fn.
    return onGuiThread([&]() -> R {
        QWidget* w = widgetOf(window);
        return w ? fn(w) : fallback;
    });
}
template <typename F> void withWidget(const Window& window, F&& fn)
{
    onGuiThread([&] {
        if (QWidget* w = widgetOf(window)) fn(w);
    });
}

} // namespace

Window::Window() = default;
Window::~Window() = default;
Window::Window(const Window&) = default;
Window& Window::operator=(const Window&) = default;
Window::Window(Window&&) noexcept = default;
Window& Window::operator=(Window&&) noexcept = default;

// Compares the widgets, not the shared references, so two Windows made separately for one widget
// are equal. Two that have no widget, being empty or outliving it, are equal as well.
bool operator==(const Window& a, const Window& b)
{
    return WindowAccess::widget(a) == WindowAccess::widget(b);
}

bool Window::isWindow() const
{
    return withWidget(*this, false, [](QWidget*) { return true; });
}

int Window::id() const
{
    return withWidget(*this, 0, [](QWidget* w) {
        const auto* hooks = hooksOf(w);
        return hooks ? hooks->controlId() : 0;
    });
}

Window Window::parent() const
{
    // A top-level window answers an empty Window even when Qt gives it a parent widget, such as
    // the window that owns a dialog.
    return withWidget(*this, Window(), [](QWidget* w) { return w->isWindow() ? Window() : windowOf(w->parentWidget()); });
}

// Searches direct children only and skips windows of their own, such as dialogs parented to this
// one. If an id occurs twice, the first in Qt's child order wins.
Window Window::child(int id) const
{
    return withWidget(*this, Window(), [id](QWidget* w) {
        for (QObject* o : w->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            const auto* hooks = hooksOf(c);
            if (c && !c->isWindow() && hooks && hooks->controlId() == id) return windowOf(c);
        }
        return Window();
    });
}

std::vector<Window> Window::children() const
{
    return withWidget(*this, std::vector<Window>(), [](QWidget* w) {
        std::vector<Window> out;
        for (QObject* o : w->children())
            if (auto* c = qobject_cast<QWidget*>(o); c && !c->isWindow()) out.push_back(windowOf(c));
        return out;
    });
}

Window Window::topLevel() const
{
    return withWidget(*this, Window(), [](QWidget* w) { return windowOf(w->window()); });
}

std::string Window::text() const
{
    return withWidget(*this, std::string(), [](QWidget* w) -> std::string {
        // Hooks come first, because a control with hooks decides itself what its text is: the
        // tree, for one, answers an empty string whatever its Qt base holds.
        if (const auto* hooks = hooksOf(w)) return hooks->windowText();
        if (w->isWindow()) return w->windowTitle().toStdString();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
        if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
        if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().toStdString();
        return w->windowTitle().toStdString();
    });
}

void Window::setText(std::string_view text)
{
    withWidget(*this, [text](QWidget* w) {
        if (auto* hooks = hooksOf(w)) hooks->setWindowText(text);
        else if (w->isWindow()) w->setWindowTitle(toQString(text));
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(toQString(text));
        else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(toQString(text));
        else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(toQString(text));
        else w->setWindowTitle(toQString(text));
    });
}

bool Window::isVisible() const
{
    return withWidget(*this, false, [](QWidget* w) { return w->isVisible(); });
}

void Window::show(int showCommand)
{
    withWidget(*this, [showCommand](QWidget* w) {
        if (showCommand == SW_HIDE) {
            w->hide();
            return;
        }
        // The attribute is written on each show, so a quiet show does not carry over to a later
        // normal one. Commands other than SW_HIDE differ only in whether the window is activated.
        const bool quiet = showCommand == SW_SHOWNOACTIVATE || showCommand == SW_SHOWNA;
        w->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
        w->show();
        if (!quiet && w->isWindow()) w->activateWindow();
    });
}

bool Window::isEnabled() const
{
    return withWidget(*this, false, [](QWidget* w) { return w->isEnabled(); });
}

void Window::enable(bool enabled)
{
    withWidget(*this, [enabled](QWidget* w) { w->setEnabled(enabled); });
}

bool Window::hasFocus() const
{
    return withWidget(*this, false, [](QWidget* w) { return w->hasFocus(); });
}

void Window::setFocus()
{
    withWidget(*this, [](QWidget* w) { w->setFocus(Qt::OtherFocusReason); });
}

Rect Window::windowRect() const
{
    // A top-level window is measured with its title bar and borders. A child's own position is
    // relative to its parent, so it is converted to screen coordinates.
    return withWidget(*this, Rect(), [](QWidget* w) {
        if (w->isWindow()) return toRect(w->frameGeometry());
        return toRect(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    });
}

double Window::devicePixelRatio() const
{
    return withWidget(*this, 1.0, [](QWidget* w) { return w->devicePixelRatioF(); });
}

Rect Window::clientRect() const
{
    // The client rectangle starts at 0, 0 by definition; clientToScreen gives its place on the
    // screen.
    return withWidget(*this, Rect(), [](QWidget* w) { return Rect{0, 0, clientOf(w)->width(), clientOf(w)->height()}; });
}

Point Window::clientToScreen(Point p) const
{
    // Without a widget the point comes back unconverted.
    return withWidget(*this, p, [p](QWidget* w) {
        const QPoint g = clientOf(w)->mapToGlobal(QPoint(p.x, p.y));
        return Point{g.x(), g.y()};
    });
}

Point Window::screenToClient(Point p) const
{
    return withWidget(*this, p, [p](QWidget* w) {
        const QPoint c = clientOf(w)->mapFromGlobal(QPoint(p.x, p.y));
        return Point{c.x(), c.y()};
    });
}

void Window::move(const Rect& rect)
{
    // Qt holds a widget between its minimum and maximum size, so a fixed size must be changed
    // before the geometry is set: a dialog fixed at 300 by 200 would otherwise keep that size when
    // moved to a rectangle of 400 by 250.
    withWidget(*this, [rect](QWidget* w) {
        // A top-level dialog's size is fixed against the user; the program's own move sizes it, as MoveWindow does.
        if (w->isWindow() && w->minimumSize() == w->maximumSize()) w->setFixedSize(rect.width(), rect.height());
        w->setGeometry(rect.left, rect.top, rect.width(), rect.height());
    });
}

// The point is relative to the parent for a child, and is the frame's corner on the screen for a
// top-level window.
void Window::setPosition(Point topLeft)
{
    withWidget(*this, [topLeft](QWidget* w) { w->move(topLeft.x, topLeft.y); });
}

void Window::setTopmost(bool topmost)
{
    withWidget(*this, [topmost](QWidget* w) {
        // Leaves early when the flag already has the wanted value, which spares the window being
        // hidden and shown again.
        if (!w->isWindow() || w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topmost) return;
        // Must be read before the flag changes, since the change hides the window; one that was
        // hidden stays hidden.
        const bool visible = w->isVisible();
        // Showing the window again must not take the focus from the one the user is working in.
        w->setAttribute(Qt::WA_ShowWithoutActivating, true);
        w->setWindowFlag(Qt::WindowStaysOnTopHint, topmost); // hides the window; shown again below
        if (visible) w->show();
    });
}

void Window::raise()
{
    withWidget(*this, [](QWidget* w) { w->raise(); });
}

void Window::activate()
{
    withWidget(*this, [](QWidget* w) {
        // Works on the top-level window around the widget, so it may be called on a control. A
        // minimized window is restored first, as raising alone would not bring it back.
        QWidget* top = w->window();
        if (top->isMinimized()) top->showNormal();
        top->raise();
        top->activateWindow();
    });
}

// Reads the stored handle on the calling thread without touching the widget, so it can still be
// non-null after the widget is gone.
HWND Window::hwnd() const { return m_ref ? m_ref->hwnd : nullptr; }

// Answers 0 without a handle, which a caller cannot tell from a receiver that answered 0.
LRESULT Window::sendMessage(unsigned message, WPARAM wParam, LPARAM lParam) const
{
    const HWND target = hwnd();
    return target ? ::SendMessage(target, message, wParam, lParam) : 0;
}

bool Window::postMessage(unsigned message, WPARAM wParam, LPARAM lParam) const
{
    // A message still queued when its window is destroyed is dropped by the message layer.
    const HWND target = hwnd();
    return target && ::PostMessage(target, message, wParam, lParam);
}

} // namespace kf::ui
