#pragma once
// Window: a handle to one window of the process (a dialog, a control, a frame). Handles are cheap
// values; a handle whose window was destroyed stays valid as a value and answers isWindow() false, and
// every operation on it does nothing. Any thread may use a handle (the work runs on the GUI thread).
#include "platform/ui/Geometry.h"
#include "platform/ui/Messages.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kf::ui {

namespace detail {
struct WindowRef;
}

class Window {
public:
    Window();
    ~Window();
    Window(const Window&);
    Window& operator=(const Window&);
    Window(Window&&) noexcept;
    Window& operator=(Window&&) noexcept;

    bool isWindow() const;
    explicit operator bool() const { return isWindow(); }

    // The control id given by the dialog template; 0 for windows without one.
    int id() const;
    // The parent window (a control's dialog, a page's frame area); a null handle for top-level windows.
    Window parent() const;
    // The direct child with that control id, or a null handle.
    Window child(int id) const;
    // The direct children, in creation order.
    std::vector<Window> children() const;
    // The top-level window this window belongs to (itself when it is one).
    Window topLevel() const;

    std::string text() const;
    void setText(std::string_view text);

    bool isVisible() const;
    void show(int showCommand); // SW_HIDE, SW_SHOW, SW_SHOWNORMAL, SW_SHOWNOACTIVATE, SW_SHOWNA
    bool isEnabled() const;
    void enable(bool enabled);
    bool hasFocus() const;
    void setFocus();

    // The window's rectangle in screen coordinates, and its client area (origin 0, 0).
    Rect windowRect() const;
    Rect clientRect() const;
    // The device pixels to a window pixel on the screen the window is on (2 on a screen drawn at twice the
    // density); 1 for a null handle.
    double devicePixelRatio() const;
    Point clientToScreen(Point p) const;
    Point screenToClient(Point p) const;
    // Moves and sizes the window; a child in its parent's client coordinates, a top-level in screen ones.
    void move(const Rect& rect);
    // Moves without changing the size, the z-order or the active window.
    void setPosition(Point topLeft);
    // Keeps a top-level window above normal windows (HWND_TOPMOST) or not (HWND_NOTOPMOST).
    void setTopmost(bool topmost);
    // Brings the window to the top of its siblings without activating it.
    void raise();
    // Shows a top-level window restored (not minimised), on top, and asks the desktop to make it active.
    void activate();

    // The window's handle in the message layer: PostMessage and SendMessage to it from any thread reach
    // the window on the GUI thread, as sendMessage and postMessage below do. Null for a null handle and
    // for windows the kit did not make; it stays the same value after the window is destroyed (IsWindow
    // then answers FALSE and messages to it are dropped).
    HWND hwnd() const;

    // Delivers a message to the window's procedure through the message layer and answers its result.
    // From another thread the caller waits for the GUI thread and meanwhile handles what is sent to its
    // own windows (the message layer's deadlock rule). Windows that are not dialogs answer 0.
    LRESULT sendMessage(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // Queues the message for the window in the GUI thread's message queue, in order with PostMessage to
    // any window hosted there; false when the window does not exist. A message still queued when its
    // window is destroyed is dropped.
    bool postMessage(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    friend bool operator==(const Window& a, const Window& b);

private:
    friend struct WindowAccess;
    std::shared_ptr<detail::WindowRef> m_ref;
};

} // namespace kf::ui
