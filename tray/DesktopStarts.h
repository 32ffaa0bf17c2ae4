#pragma once
// DesktopStarts: what the tray program does with a start from the desktop (the menu entry, the autostart
// entry) while it runs. One tray program serves a session: a later start hands its request over through
// the session's instance channel and ends; the configuration it asks for opens in the running tray, once
// the tray has its window.
#include "platform/ui/InstanceChannel.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kf::tray {

inline constexpr const char* kStartRequest = "start";
inline constexpr const char* kConfigureRequest = "configure";

class DesktopStarts {
public:
    // openConfiguration: opens the configuration in the tray's window and answers false while the tray has
    // no window yet (any thread). windowWait: how long a request waits for that window.
    DesktopStarts(std::function<bool()> openConfiguration, std::chrono::milliseconds windowWait);
    ~DesktopStarts();

    // Hands request to the tray program that runs in this session: true when it took it (this process
    // should end).
    bool handToRunningTray(const std::string& request);
    // Listens for the requests of later starts (GUI thread, after the application object exists).
    void listen();
    // Opens the configuration now, or as soon as the tray has its window (bounded by windowWait; a request
    // that runs out is logged).
    void configure();

private:
    void waitForWindow();

    kf::ui::InstanceChannel m_channel{"TrayWatch"};
    std::function<bool()> m_openConfiguration;
    std::chrono::milliseconds m_windowWait;
    std::mutex m_mutex;
    std::thread m_waiter;
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_stopping{false};
};

} // namespace kf::tray
