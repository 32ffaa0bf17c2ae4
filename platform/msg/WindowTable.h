#pragma once
// The windows of the process by handle: procedure, owner thread and the queue that hosts them. Private to
// this layer.
#include "platform/msg/Message.h"

#include <atomic>
#include <memory>

namespace kf::msg::detail {

class ThreadQueue;

struct Window {
    HWND handle = nullptr;
    DWORD owner = 0;                       // the creating thread
    std::weak_ptr<ThreadQueue> host;       // the thread whose loop runs the procedure
    WindowProc procedure;
    std::atomic<LONG_PTR> userData{0};
    std::atomic<bool> alive{true};
    std::atomic<bool> destroying{false};
};

// Adds a window and answers its new handle.
HWND addWindow(std::shared_ptr<Window> window);
// The live window of handle, or null (also once its host thread has ended).
std::shared_ptr<Window> findWindow(HWND handle);
void removeWindow(HWND handle);

} // namespace kf::msg::detail
