#pragma once
// Private to the kit: how a Window handle reaches its widget, and the hooks by which kit widgets answer
// generic window operations.
//
// Kit code is linked into every plug-in module separately (each module keeps its own copy), so widgets
// made by one module's copy are used by another's. Nothing here relies on C++ type identity across that
// line (no dynamic_cast, no qobject_cast of kit classes): widgets carry plain interface pointers in Qt
// properties, and calls through those interfaces reach the copy that made the widget.
#include "platform/ui/Window.h"
#include "platform/ui/detail/MsgWindow.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace kf::ui {

namespace detail {

struct WindowRef {
    QPointer<QWidget> widget;
    HWND hwnd = nullptr; // the widget's message-layer window; fixed for the widget's life
};

// Implemented by every window the kit makes (dialogs and controls).
class WindowHooks {
public:
    virtual int controlId() const = 0;
    virtual std::string windowText() const = 0;
    virtual void setWindowText(std::string_view text) = 0;
    // A message sent or posted to the window.
    virtual LRESULT handleMessage(unsigned message, WPARAM wParam, LPARAM lParam) = 0;
    // The message-layer window whose messages reach handleMessage.
    virtual HWND hwnd() const = 0;

protected:
    ~WindowHooks() = default;
};

inline constexpr const char* kHooksProperty = "kfUiHooks";

inline void setHooks(QWidget* widget, WindowHooks* hooks)
{
    widget->setProperty(kHooksProperty, QVariant::fromValue(static_cast<void*>(hooks)));
}
inline WindowHooks* hooksOf(const QWidget* widget)
{
    return widget ? static_cast<WindowHooks*>(widget->property(kHooksProperty).value<void*>()) : nullptr;
}

// Hooks that forward to a kit widget's own functions.
template <typename W> class ForwardingHooks final : public WindowHooks {
public:
    explicit ForwardingHooks(W* w)
        : m_w(w), m_window([w](unsigned message, WPARAM wParam, LPARAM lParam) { return w->handleMessage(message, wParam, lParam); })
    {
    }
    int controlId() const override { return m_w->controlId(); }
    std::string windowText() const override { return m_w->windowText(); }
    void setWindowText(std::string_view text) override { m_w->setWindowText(text); }
    LRESULT handleMessage(unsigned message, WPARAM wParam, LPARAM lParam) override
    {
        return m_w->handleMessage(message, wParam, lParam);
    }
    HWND hwnd() const override { return m_window.handle(); }

private:
    W* m_w;
    MsgWindow m_window;
};

} // namespace detail

// Friend of Window: the only way between handles and widgets.
struct WindowAccess {
    static Window make(QWidget* widget);
    static QWidget* widget(const Window& window);
};

namespace detail {
inline Window windowOf(QWidget* widget) { return WindowAccess::make(widget); }
inline QWidget* widgetOf(const Window& window) { return WindowAccess::widget(window); }
} // namespace detail

} // namespace kf::ui
