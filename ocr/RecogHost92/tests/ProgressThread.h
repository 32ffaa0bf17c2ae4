#pragma once
// Test support for the host's tests: a progress window on a thread of its own, as a client's is.
#include "interfaces/IOCRConversion.h"
#include "platform/msg/Message.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kf::testing {

constexpr std::uint32_t kHostProgressMessage = WM_USER + 0x31;

// A window on a thread of its own, as a client's progress window is: it records every report and
// answers the first percent report with firstPercentReply.
class ProgressThread {
public:
    struct Report {
        WPARAM what;
        LPARAM value;
        friend bool operator==(const Report&, const Report&) = default;
    };

    explicit ProgressThread(LRESULT firstPercentReply = 0, std::uint32_t progressMessage = kHostProgressMessage)
        : m_message(progressMessage)
    {
        std::promise<HWND> created;
        auto window = created.get_future();
        m_thread = std::thread([this, firstPercentReply, &created] {
            HWND hwnd = kf::msg::createWindow([this, firstPercentReply](HWND, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
                return record(message, w, l, firstPercentReply);
            });
            created.set_value(hwnd);
            MSG msg;
            while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
            DestroyWindow(hwnd);
        });
        m_window = window.get();
    }
    ~ProgressThread()
    {
        PostMessage(m_window, WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND window() const { return m_window; }
    std::vector<Report> reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    // Waits until the report has come, at most timeout.
    bool waitFor(Report report, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return std::find(m_reports.begin(), m_reports.end(), report) != m_reports.end(); });
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_reports.clear();
    }

    LRESULT record(std::uint32_t message, WPARAM w, LPARAM l, LRESULT firstPercentReply)
    {
        if (message != m_message) return 0;
        std::lock_guard lock(m_mutex);
        m_reports.push_back({w, l});
        m_changed.notify_all();
        const bool firstPercent = w == OCR_PROGRESS_PERCENT && !m_percentSeen;
        if (w == OCR_PROGRESS_PERCENT) m_percentSeen = true;
        return firstPercent ? firstPercentReply : 0;
    }

private:
    std::uint32_t m_message;
    std::thread m_thread;
    HWND m_window = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
    bool m_percentSeen = false;
};

} // namespace kf::testing
