#pragma once
// The tray's windows for test programs that run no Qt application (the scan thread's tests): the status
// window is a message-layer window on a thread of its own that enters itself as the module's status window
// and hides on WM_CLOSE, as the real one does, and keeps the lines it is sent; no panel, progress dialog or
// About box is shown, and error boxes are recorded instead of shown.
#include "interfaces/TrayMessages.h"
#include "platform/msg/Message.h"
#include "tray/ExeModule.h"
#include "tray/TrayUi.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kf::tray::testing {

// What the test windows were asked to show, shared with the test after the handler has taken the UI.
struct ThreadWindowsRecord {
    std::mutex mutex;
    std::vector<std::string> lines;   // the WM_STATUSTEXT lines, in order
    std::vector<std::string> errors;  // the error boxes' texts
    int progressDialogs = 0;          // progress dialogs asked for (none is shown)
};

class ThreadStatusWindow final : public IStatusWindow {
public:
    explicit ThreadStatusWindow(std::shared_ptr<ThreadWindowsRecord> record) : m_record(std::move(record)) {}
    ~ThreadStatusWindow() override
    {
        if (!m_thread.joinable()) return;
        HWND expected = m_window;
        Module().statusWindow.compare_exchange_strong(expected, nullptr);
        PostMessage(m_window, WM_QUIT_WINDOW, 0, 0);
        m_thread.join();
    }
    HWND Create(HWND) override
    {
        std::promise<HWND> made;
        auto window = made.get_future();
        m_thread = std::thread([this, &made] {
            const HWND hwnd = kf::msg::createWindow(
                [this](HWND w, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
                    return procedure(w, message, wParam, lParam);
                });
            made.set_value(hwnd);
            MSG msg;
            while (hwnd && GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
        });
        m_window = window.get();
        Module().statusWindow = m_window;
        return m_window;
    }
    bool isVisible() const override { return m_visible.load(); }

private:
    // Ends the window and its thread (posted by the destructor).
    static constexpr std::uint32_t WM_QUIT_WINDOW = 0x7F00;
    // The tray window's code that shows (1) or hides (0) the status window.
    static constexpr WPARAM kShowHide = 0x88;

    LRESULT procedure(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_STATUSUPDATE:
            if (wParam == kShowHide) m_visible = lParam != 0;
            return 0;
        case WM_STATUSTEXT:
            if (const auto* update = reinterpret_cast<const StatusUpdate*>(lParam); update && update->text) {
                std::lock_guard lock(m_record->mutex);
                m_record->lines.push_back(*update->text);
            }
            return 0;
        case WM_CLOSE:  // slides back; the window stays
            m_visible = false;
            return 0;
        case WM_QUIT_WINDOW:
            DestroyWindow(hwnd);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
        }
    }

    std::shared_ptr<ThreadWindowsRecord> m_record;
    std::thread m_thread;
    HWND m_window = nullptr;
    std::atomic<bool> m_visible{false};
};

class ThreadWindowsUi final : public TrayUi {
public:
    explicit ThreadWindowsUi(std::shared_ptr<ThreadWindowsRecord> record) : m_record(std::move(record)) {}
    std::unique_ptr<IStatusWindow> makeStatusWindow() override { return std::make_unique<ThreadStatusWindow>(m_record); }
    std::unique_ptr<IButtonPanel> makePanel(HardwareSnapshot, CTrayHandler*) override { return std::make_unique<NoPanel>(); }
    std::unique_ptr<IProgressDialog> makeProgressDialog() override
    {
        std::lock_guard lock(m_record->mutex);
        ++m_record->progressDialogs;
        return std::make_unique<NoProgress>();
    }
    std::unique_ptr<IAboutBox> makeAboutBox() override { return std::make_unique<NoAbout>(); }
    void showError(const std::string& text, const std::string&) override
    {
        std::lock_guard lock(m_record->mutex);
        m_record->errors.push_back(text);
    }

private:
    struct NoPanel final : IButtonPanel {
        HWND Create(HWND) override { return nullptr; }
    };
    // Shows no dialog: ShowProgress answers 0, as for a record no dialog can be made for.
    struct NoProgress final : IProgressDialog {
        DWORD ShowProgress(HWND, const void*) override { return 0; }
        void* object() const override { return nullptr; }
        void SetLine(const std::string&, bool) override {}
        void DrawLine(const std::string&, bool, bool) override {}
        void SetBottomUp() override {}
        void Show() override {}
    };
    struct NoAbout final : IAboutBox {
        void DoModal() override {}
    };

    std::shared_ptr<ThreadWindowsRecord> m_record;
};

} // namespace kf::tray::testing
