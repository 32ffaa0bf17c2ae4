#pragma once
// Private to the kit: the message-layer window behind every kit window. It is made with the widget and
// destroyed with it; what is sent or posted to its handle reaches the widget's message handling on the
// GUI thread, in the order of the GUI thread's one message queue.
#include "platform/ui/Messages.h"

#include <functional>

namespace kf::ui::detail {

class MsgWindow {
public:
    using Handler = std::function<LRESULT(unsigned message, WPARAM wParam, LPARAM lParam)>;
    // Called on the GUI thread. The handler sees every message but the window's own life-cycle ones
    // (WM_CREATE, WM_DESTROY, WM_NCDESTROY), which belong to the widget's life, not to this window's.
    explicit MsgWindow(Handler handler);
    ~MsgWindow();
    MsgWindow(const MsgWindow&) = delete;
    MsgWindow& operator=(const MsgWindow&) = delete;

    HWND handle() const { return m_handle; }

private:
    HWND m_handle = nullptr;
};

} // namespace kf::ui::detail
