/*
 * Hands a start's request to a tray program that already runs, and in the running one opens the
 * configuration for such requests. configure tries at once; when the window is not there yet, one
 * waiter thread polls for it until the deadline. m_pending keeps a second waiter from starting,
 * and m_mutex guards the thread object.
 */
#include "tray/DesktopStarts.h"

#include "platform/core/Log.h"

namespace kf::tray {
namespace {

// How long a later start waits for the running tray to take its request.
constexpr int kHandOverMs = 3000;
constexpr std::chrono::milliseconds kWindowPoll{100};

} // namespace

DesktopStarts::DesktopStarts(std::function<bool()> openConfiguration, std::chrono::milliseconds windowWait)
    : m_openConfiguration(std::move(openConfiguration)), m_windowWait(windowWait)
{
}

DesktopStarts::~DesktopStarts()
{
    // Set before the join, so that the waiter leaves its loop after at most one more poll instead
    // of using up windowWait.
    m_stopping = true;
    std::lock_guard lock(m_mutex);
    if (m_waiter.joinable()) m_waiter.join();
}

bool DesktopStarts::handToRunningTray(const std::string& request)
{
    if (!m_channel.handOver(request, kHandOverMs)) return false;
    kf::core::logInfo("TrayWatch: the tray program of this session runs already and took the request \"" + request + "\"");
    return true;
}

void DesktopStarts::listen()
{
    m_channel.listen([this](const std::string& request) {
        if (request == kConfigureRequest) configure();
    });
}

void DesktopStarts::configure()
{
    if (m_openConfiguration()) return;
    std::lock_guard lock(m_mutex);
    if (m_pending.exchange(true)) return;  // a waiter runs already and opens it once
    // A finished waiter stays joinable until it is joined, and assigning to a joinable std::thread
    // would terminate the program.
    if (m_waiter.joinable()) m_waiter.join();
    m_waiter = std::thread([this] { waitForWindow(); });
}

void DesktopStarts::waitForWindow()
{
    const auto deadline = std::chrono::steady_clock::now() + m_windowWait;
    while (!m_stopping && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kWindowPoll);
        if (m_openConfiguration()) {
            m_pending = false;
            return;
        }
    }
    m_pending = false;
    if (!m_stopping)
        kf::core::logWarning("TrayWatch: the configuration was asked for, but the tray program got no window within " +
                             std::to_string(m_windowWait.count() / 1000) + " s (the device service did not start it)");
}

} // namespace kf::tray
