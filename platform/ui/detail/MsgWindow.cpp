#include "platform/ui/detail/MsgWindow.h"

namespace kf::ui::detail {

MsgWindow::MsgWindow(Handler handler)
{
    m_handle = kf::msg::createWindow([handler = std::move(handler)](HWND, std::uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        switch (message) {
        case WM_CREATE:
        case WM_DESTROY:
        case WM_NCDESTROY: return 0;
        default: return handler(message, wParam, lParam);
        }
    });
}

MsgWindow::~MsgWindow()
{
    // Messages still queued for the window are dropped with it.
    if (m_handle) DestroyWindow(m_handle);
}

} // namespace kf::ui::detail
