#pragma once
// A status window for the tray's scan tests, on a thread of its own as the GUI thread holds the real one:
// records the WM_STATUSUPDATE pairs it is sent and answers each with the value plus kAnswerOffset.
#include "interfaces/TrayMessages.h"
#include "platform/msg/Message.h"

#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kf::tray::testing {

class RecordingStatusWindow {
public:
    static constexpr DWORD kAnswerOffset = 1000;

    RecordingStatusWindow()
    {
        std::promise<HWND> made;
        auto window = made.get_future();
        m_thread = std::thread([this, &made] {
            made.set_value(kf::msg::createWindow(
                [this](HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
                    return procedure(hwnd, message, wParam, lParam);
                }));
            MSG msg;
            while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
        });
        m_window = window.get();
        m_threadId = GetWindowThreadProcessId(m_window, nullptr);
    }
    ~RecordingStatusWindow()
    {
        PostMessage(m_window, WM_CLOSE, 0, 0);
        PostThreadMessage(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND window() const { return m_window; }
    std::vector<std::pair<DWORD, DWORD>> pairs()
    {
        std::lock_guard lock(m_mutex);
        return m_pairs;
    }

private:
    LRESULT procedure(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam)
    {
        if (message != WM_STATUSUPDATE) return DefWindowProc(hwnd, message, wParam, lParam);
        std::lock_guard lock(m_mutex);
        m_pairs.emplace_back(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
        return static_cast<LRESULT>(lParam + kAnswerOffset);
    }

    std::thread m_thread;
    HWND m_window = nullptr;
    DWORD m_threadId = 0;
    std::mutex m_mutex;
    std::vector<std::pair<DWORD, DWORD>> m_pairs;
};

} // namespace kf::tray::testing
