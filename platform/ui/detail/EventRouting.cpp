/*
 * Watches the whole application's events through one filter per copy of the kit, and turns Qt
 * keys, context menus, mouse events and screen changes into the kit's messages. Keys go to the
 * router set on the top-level widget, context menus to the nearest dialog, and mouse events to the
 * installed hooks. A process can hold several copies of the kit, so widgets carry a mark that
 * tells each copy which of them are its own. The filter is made on first need, which requires an
 * existing application object.
 */
#include "platform/ui/detail/EventRouting.h"

#include "platform/msg/Message.h"
#include "platform/ui/MessageHook.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/detail/ControlWidgets.h"
#include "platform/ui/detail/WindowRef.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace kf::ui::detail {

namespace {

constexpr const char* kCopyProperty = "kfUiKitCopy";
constexpr const char* kRouterProperty = "kfUiKeyRouter";
constexpr const char* kDialogProperty = "kfUiIsDialog";

// Only the address matters: each copy of the kit has its own kToken, so comparing pointers tells
// the copies apart.
const char kToken = 0;

// Null when no router was set, as a missing property converts to a null pointer.
KeyRouter* routerOf(const QWidget* widget)
{
    return static_cast<KeyRouter*>(widget->property(kRouterProperty).value<void*>());
}

// The nearest widget at or above w that the kit made (a control or a dialog).
QWidget* kitWindowAt(QWidget* w)
{
    while (w && !hooksOf(w)) w = w->parentWidget();
    return w;
}

bool isDialogWidget(const QWidget* w) { return w && w->property(kDialogProperty).toBool(); }

// The search starts at the parent, so for a dialog it finds the enclosing one, never the dialog
// itself. sendHelpRequest relies on this to climb.
QWidget* dialogAbove(QWidget* w)
{
    for (w = w ? w->parentWidget() : nullptr; w; w = w->parentWidget())
        if (isDialogWidget(w)) return w;
    return nullptr;
}

class RoutingFilter : public QObject {
public:
    RoutingFilter() { watchScreens(); }

    // Ordered by id, and ids only grow, so hooks run in the order they were installed.
    std::map<int, MouseHook> hooks;
    int nextHook = 0;

protected:
    // Returning true keeps the event from its widget. Keys and context menus can be consumed this
    // way; mouse events always go on, whatever the hooks do.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w) return false;
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: return routeKey(w, static_cast<QKeyEvent*>(e));
        case QEvent::ContextMenu: return routeContextMenu(w, static_cast<QContextMenuEvent*>(e));
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: runHooks(w, static_cast<QMouseEvent*>(e)); return false;
        default: return false;
        }
    }

private:
    bool routeKey(QWidget* w, QKeyEvent* e)
    {
        // A key goes first to the focus widget and then, when it declines, to its parents; the router
        // sees it once, at the first delivery.
        if (isTypingReplacement()) return false;
        QWidget* focus = QApplication::focusWidget();
        // With a focus widget, only the delivery to that widget counts; without one, only the
        // delivery to a window itself. The later deliveries to parents fail this test.
        if (focus ? w != focus : !w->isWindow()) return false;
        QWidget* top = w->window();
        // Every copy's filter sees the key, and this leaves it to the copy that owns the top-level
        // widget.
        if (!isOwnWidget(top)) return false;
        KeyRouter* router = routerOf(top);
        return router && router->routeKey(w, keyMessageOf(*e, e->type() == QEvent::KeyPress));
    }

    bool routeContextMenu(QWidget* w, QContextMenuEvent* e)
    {
        const bool keyboard = e->reason() == QContextMenuEvent::Keyboard;
        // The first receiver is the focus widget for the keyboard and the widget under the pointer
        // for the mouse. When a parent gets the declined event, w differs from it and the dialog
        // isn't asked twice.
        QWidget* first = keyboard ? QApplication::focusWidget() : QApplication::widgetAt(e->globalPos());
        if (first && w != first) return false;
        QWidget* target = kitWindowAt(w);
        QWidget* dialog = isDialogWidget(target) ? target : dialogAbove(target);
        if (!dialog || !isOwnWidget(dialog)) return false;
        return sendContextMenu(w, e->globalPos(), keyboard);
    }

    void runHooks(QWidget* w, QMouseEvent* e)
    {
        if (hooks.empty()) return;
        // A mouse event declined by a widget travels on to its parents; the hooks see it once.
        const auto key = std::make_tuple(e->type(), e->globalPosition().toPoint(), e->timestamp(), e->button());
        // A repeat on its way up through the parents has the same type, position, timestamp and
        // button as the first delivery.
        if (key == m_lastMouse) return;
        m_lastMouse = key;
        QWidget* target = kitWindowAt(w);
        if (!target) return;
        MouseMessage message;
        message.window = windowOf(target);
        const bool right = e->button() == Qt::RightButton;
        message.message = e->type() == QEvent::MouseMove ? WM_MOUSEMOVE
                          : e->type() == QEvent::MouseButtonPress ? (right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN)
                                                                   : (right ? WM_RBUTTONUP : WM_LBUTTONUP);
        // The point is relative to the kit window, not to w, which may be an inner Qt widget of a
        // control.
        const QPoint local = target->mapFromGlobal(e->globalPosition().toPoint());
        message.point = Point{local.x(), local.y()};
        message.screenPoint = Point{e->globalPosition().toPoint().x(), e->globalPosition().toPoint().y()};
        const auto snapshot = hooks; // a hook may remove itself
        // Because the loop runs over the copy, a hook removed by an earlier one still gets this
        // message, and one added meanwhile waits for the next.
        for (const auto& [id, hook] : snapshot) hook(message);
    }

    // Changes of the screens (added, removed, resized, or the desktop's reserved areas moved) reach this
    // copy's top-level dialogs as WM_DISPLAYCHANGE: wParam the primary screen's colour depth, lParam its
    // width (low word) and height (high word).
    void watchScreens()
    {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app) return;
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            watchScreen(screen);
            displayChanged();
        });
        connect(app, &QGuiApplication::screenRemoved, this, [this] { displayChanged(); });
        connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { displayChanged(); });
        // Screens present now are connected here, later ones through screenAdded.
        for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    }

    void watchScreen(QScreen* screen)
    {
        connect(screen, &QScreen::geometryChanged, this, [this] { displayChanged(); });
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { displayChanged(); });
    }

    void displayChanged()
    {
        // One change of the screens arrives as several signals: the dialogs hear of it once, after them all.
        if (m_displayChangePending) return;
        m_displayChangePending = true;
        // A zero timer fires once control is back in the event loop. A new screen that also
        // becomes the primary one raises two signals or more, but only the first starts a timer.
        // The flag is cleared before sending, so a change during the handling is announced again.
        QTimer::singleShot(0, this, [this] {
            m_displayChangePending = false;
            sendDisplayChange();
        });
    }

    void sendDisplayChange()
    {
        const QScreen* primary = QGuiApplication::primaryScreen();
        const WPARAM depth = primary ? static_cast<WPARAM>(primary->depth()) : 0;
        // A primary screen of 1920 by 1080 gives 0x04380780: height 0x0438 in the high word, width
        // 0x0780 in the low one.
        const LPARAM size = primary ? packPoint(primary->geometry().width(), primary->geometry().height()) : 0;
        std::vector<QPointer<QWidget>> dialogs;
        // Only this copy's dialogs are collected; otherwise each dialog would get the message once
        // from every copy's filter.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (isDialogWidget(w) && isOwnWidget(w)) dialogs.emplace_back(w);
        // A dialog may end itself or another one while it handles the message.
        for (const QPointer<QWidget>& w : dialogs)
            if (WindowHooks* windowHooks = w ? hooksOf(w) : nullptr) SendMessage(windowHooks->hwnd(), WM_DISPLAYCHANGE, depth, size);
    }

    // Starts with type None, which no mouse event has, so the first event is never taken for a
    // repeat.
    std::tuple<QEvent::Type, QPoint, quint64, Qt::MouseButton> m_lastMouse{QEvent::None, QPoint(), 0, Qt::NoButton};
    bool m_displayChangePending = false;
};

// This copy's filter; removed when the module that holds this copy is unloaded or the application ends.
struct FilterHolder {
    QPointer<RoutingFilter> filter;
    ~FilterHolder()
    {
        // QPointer is null if the filter was already deleted along with the application, and both
        // steps then do nothing.
        if (filter && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(filter);
        delete filter.data();
    }
};

FilterHolder& holder()
{
    static FilterHolder h;
    return h;
}

// Null while there is no application object; callers have to test for it.
RoutingFilter* filter()
{
    ensureEventRouting();
    return holder().filter.data();
}

} // namespace

const void* kitCopy() { return &kToken; }

void markOwnWidget(QWidget* widget)
{
    widget->setProperty(kCopyProperty, QVariant::fromValue(const_cast<void*>(kitCopy())));
}

bool isOwnWidget(const QWidget* widget)
{
    // An unmarked widget yields a null pointer, which never equals the token's address.
    return widget && widget->property(kCopyProperty).value<void*>() == kitCopy();
}

// The property holds a bare pointer without owning it, so set null here before the router is
// destroyed. It belongs on the top-level widget because routeKey looks it up on w->window().
void setKeyRouter(QWidget* topLevel, KeyRouter* router)
{
    topLevel->setProperty(kRouterProperty, QVariant::fromValue(static_cast<void*>(router)));
}

void ensureEventRouting()
{
    auto* app = QCoreApplication::instance();
    // Repeated calls cost nothing and install no second filter.
    if (!app || holder().filter) return;
    holder().filter = new RoutingFilter;
    app->installEventFilter(holder().filter);
    // The filter lives as long as the application; the holder removes it if this copy goes first.
    QObject::connect(app, &QObject::destroyed, holder().filter, [] { delete holder().filter.data(); });
}

KeyMessage keyMessageOf(const QKeyEvent& event, bool press)
{
    KeyMessage key;
    const bool alt = event.modifiers().testFlag(Qt::AltModifier);
    key.message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    key.key = virtualKeyOf(event.key());
    // Both period keys have the same Qt key code; only the keypad modifier tells the decimal key
    // apart.
    if (key.key == VK_OEM_PERIOD && event.modifiers().testFlag(Qt::KeypadModifier)) key.key = VK_DECIMAL;
    key.shift = event.modifiers().testFlag(Qt::ShiftModifier);
    key.control = event.modifiers().testFlag(Qt::ControlModifier);
    key.alt = alt;
    return key;
}

void sendHelpRequest(QWidget* control, QPoint screenPosition)
{
    QWidget* target = kitWindowAt(control);
    if (!target) return;
    QWidget* dialog = isDialogWidget(target) ? target : dialogAbove(target);
    HelpInfo info;
    // Id 0 stands for the dialog itself. The info keeps naming the original control while the
    // request climbs to outer dialogs.
    info.controlId = target == dialog ? 0 : hooksOf(target)->controlId();
    info.control = windowOf(target);
    info.mousePosition = Point{screenPosition.x(), screenPosition.y()};
    // An unhandled request goes on to the parent dialog, as the dialog manager passes WM_HELP on.
    for (; dialog; dialog = dialogAbove(dialog))
        if (hooksOf(dialog)->handleMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info)) != 0) return;
}

// Asks only the nearest dialog, unlike sendHelpRequest, and answers true when its result is not 0.
bool sendContextMenu(QWidget* w, QPoint screenPosition, bool fromKeyboard)
{
    QWidget* target = kitWindowAt(w);
    if (!target) return false;
    QWidget* dialog = isDialogWidget(target) ? target : dialogAbove(target);
    if (!dialog) return false;
    const int id = target == dialog ? 0 : hooksOf(target)->controlId();
    // A request from the keyboard carries the point (-1, -1) in place of a position.
    const LPARAM point = fromKeyboard ? packPoint(-1, -1) : packPoint(screenPosition.x(), screenPosition.y());
    return hooksOf(dialog)->handleMessage(WM_CONTEXTMENU, static_cast<WPARAM>(static_cast<unsigned>(id)), point) != 0;
}

LPARAM packPoint(int x, int y)
{
    // Each coordinate keeps its low 16 bits: (-5, 10) becomes 0x000AFFFB. Values outside -32768 to
    // 32767 don't survive the round trip.
    return static_cast<LPARAM>((static_cast<std::uint32_t>(x) & 0xFFFFu) | ((static_cast<std::uint32_t>(y) & 0xFFFFu) << 16));
}

Point unpackPoint(LPARAM value)
{
    // The 16-bit signed casts bring back negative coordinates, as on a screen left of the primary
    // one: 0xFFFB reads as -5 again.
    return Point{static_cast<std::int16_t>(value & 0xFFFF), static_cast<std::int16_t>((value >> 16) & 0xFFFF)};
}

} // namespace kf::ui::detail

namespace kf::ui {

int installMouseHook(MouseHook hook)
{
    auto* f = detail::filter();
    if (!f) return 0;
    // Counting starts at 1, which leaves 0 free to mean that no hook was installed.
    const int id = ++f->nextHook;
    f->hooks.emplace(id, std::move(hook));
    return id;
}

void removeMouseHook(int id)
{
    // An unknown id removes nothing. A hook may call this for itself, since runHooks walks a copy
    // of the map.
    if (auto* f = detail::filter()) f->hooks.erase(id);
}

} // namespace kf::ui
