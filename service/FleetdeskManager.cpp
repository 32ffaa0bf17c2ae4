/*
 * Starts and ends the Fleetdesk Manager program and starts the KF_DT helper for the user's
 * session. request only records a mode and whether the program is installed; start does the work
 * and clears m_requested once the attempt is over, so it can be called again while a request is
 * pending. Both classes test a named mutex to see whether their program already runs, and put off
 * the start while no shell is running. stop asks over a local socket and then watches the mutex,
 * and its waits end early when the service itself is stopping.
 */
#include "service/FleetdeskManager.h"

#include "platform/core/HResult.h"
#include "platform/net/LocalStream.h"
#include "platform/registry/Registry.h"

#include <cstdio>

namespace kf::deviceservice {

namespace {

constexpr int kConsoleConnect = 2;
constexpr std::uint64_t kConnectDelayMs = 5000;
constexpr std::uint64_t kOpenWaitMs = 5000;
constexpr DWORD kOpenRetryMs = 100;
constexpr std::uint32_t kWriteWaitMs = 10000;
constexpr DWORD kAfterWriteMs = 1000;
// Together with kEndTestMs this gives the program about 20 seconds to end.
constexpr int kEndTests = 20;
constexpr DWORD kEndTestMs = 1000;
constexpr DWORD kHelperStartMs = 5000;
constexpr const char* kFleetdeskMutex = "Global\\FleetdeskManager";
constexpr const char* kHelperMutex = "Global\\KF_DT";
constexpr const char* kUserSettingsKey = "Software\\Trevalon\\Fleetdesk Manager";

// Text beyond 511 characters is cut off. The arguments must match the pattern exactly, so strings
// are passed with c_str().
template <typename... Args> std::string format(const char* pattern, Args... args)
{
    char text[512];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// The key's existence is the whole test; its values are not read.
bool hasUserSettings()
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kUserSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The cast makes a negative HRESULT print as its usual eight digits: E_FAIL gives 0x80004005.
std::string hresultText(HRESULT hr) { return format("0x%08X", static_cast<unsigned>(hr)); }

} // namespace

FleetdeskManager::FleetdeskManager(const OutsideProgramLauncher& launcher, PeripheryReport report, PeripheryClock clock,
                                   std::function<bool()> isShellRunning)
    : m_launcher(launcher), m_report(std::move(report)), m_clock(std::move(clock)), m_isShellRunning(std::move(isShellRunning))
{
}

// A new request replaces the mode of a pending one and resets the retry delay. Only a console
// connect records the time, since start delays no other mode.
void FleetdeskManager::request(int mode)
{
    m_report.trace(format("CServiceModule::StartFDMRequest is started %i", mode));
    if (mode == kConsoleConnect) m_requestMs = m_clock.nowMs();
    m_mode = mode;
    m_retry.reset();
    const bool installed = m_launcher.exists(OutsideProgram::FleetdeskManager);
    if (!installed)
        m_report.warning("Fleetdesk Manager not started: " + m_launcher.path(OutsideProgram::FleetdeskManager).string() +
                         " is not an executable file");
    m_requested = installed;
}

void FleetdeskManager::start()
{
    m_report.trace(format("CServiceModule::StartFDM %i", m_mode));
    // Returns with the request still pending: asked for at 10000 ms, a call at 14999 does nothing
    // and one at 15000 goes on.
    if (m_mode == kConsoleConnect && m_clock.nowMs() - m_requestMs < kConnectDelayMs) return;
    const auto& program = m_launcher.path(OutsideProgram::FleetdeskManager);
    const bool installed = m_launcher.exists(OutsideProgram::FleetdeskManager);
    // Without a shell the request stays pending only if the program is still installed, and the
    // next try comes later.
    if (!m_isShellRunning()) {
        m_requested = installed;
        m_retry.lengthen();
        return;
    }
    const std::string user = m_launcher.userIdentifier();
    m_report.trace(format("CServiceModule::StartFDM %s : %s : %i", user.c_str(), program.c_str(), m_mode));
    if (!installed) {
        m_report.warning("Fleetdesk Manager not started: " + program.string() + " is not an executable file");
    } else {
        std::vector<std::string> arguments;
        bool wanted = true;
        if (m_mode == kConsoleConnect) {
            arguments.push_back("-deviceservice");
        } else {
            // After a logon, a user who has run it before starts it as that user chose.
            wanted = !hasUserSettings();
            m_report.trace(format("CServiceModule::StartFDMRequest is started %s", program.c_str()));
        }
        // An existing mutex means the program already runs, so no second copy is started.
        if (wanted && !namedObjectExists(kFleetdeskMutex)) {
            if (const HRESULT hr = m_launcher.start(OutsideProgram::FleetdeskManager, arguments); FAILED(hr))
                m_report.warning("Fleetdesk Manager " + program.string() + " could not be started: " + hresultText(hr));
        }
    }
    m_report.trace("CServiceModule::StartFDM is started");
    // Reached also when the program is missing, not wanted or failed to start: each request gets
    // one real attempt, and its warning is not repeated.
    m_requested = false;
}

// Blocks the caller. The set waits add up to about 36 seconds at most: 5 to connect, 10 to write,
// 1 after writing and 20 for the mutex to go.
void FleetdeskManager::stop()
{
    m_report.trace("CServiceModule::StopFDM");
    const auto& socket = m_launcher.paths().fleetdeskSocket;
    kf::net::LocalStream stream;
    const std::uint64_t begin = m_clock.nowMs();
    for (;;) {
        const auto result = stream.connect(socket);
        if (result == kf::net::LocalConnectResult::Connected) break;
        // Another user's socket ends the loop at once, and nothing is written to it.
        if (result == kf::net::LocalConnectResult::OtherUser) {
            m_report.warning("Fleetdesk Manager not told to end: " + socket.string() + " is served by another user");
            break;
        }
        // Tested after the attempt, so connecting is tried at least once, then about every 100 ms
        // for 5 seconds.
        if (m_clock.nowMs() - begin >= kOpenWaitMs) {
            m_report.warning("Fleetdesk Manager not told to end: " + socket.string() + " cannot be opened");
            break;
        }
        if (m_clock.waitForStop(kOpenRetryMs)) return;
    }
    m_report.trace(format("Open The Pipe: handle: 0x%08X, err: %d", static_cast<unsigned>(stream.descriptor()), stream.errorCode()));
    // Without a connection the message is skipped, but the mutex is still watched below, as the
    // program may be gone already or end by itself.
    if (stream.isOpen()) {
        if (!stream.write("deviceservice\n", kWriteWaitMs)) m_report.trace("CServiceModule::StopFDM write pipe error");
        stream.close();
        if (m_clock.waitForStop(kAfterWriteMs)) return;
    }
    // The program is never ended by force; if the mutex outlasts the tests, only a trace line is
    // left.
    for (int test = 0; test < kEndTests; ++test) {
        if (!namedObjectExists(kFleetdeskMutex)) {
            m_report.trace("CServiceModule::StopFDM FDM is stoped");
            return;
        }
        if (m_clock.waitForStop(kEndTestMs)) return;
    }
    m_report.trace("CServiceModule::StopFDM Timeout");
}

DesktopHelper::DesktopHelper(const OutsideProgramLauncher& launcher, PeripheryReport report, PeripheryClock clock,
                             std::function<bool()> isShellRunning)
    : m_launcher(launcher), m_report(std::move(report)), m_clock(std::move(clock)), m_isShellRunning(std::move(isShellRunning))
{
}

// m_started means that no further attempt is needed, not that the helper runs: it is also set when
// the program is missing or its start failed. Only a missing shell leaves it unset.
void DesktopHelper::start()
{
    const auto& program = m_launcher.path(OutsideProgram::DesktopHelper);
    if (!m_launcher.exists(OutsideProgram::DesktopHelper)) {
        // The desktop helper is an outside program this system does not ship: its absence is no fault.
        m_report.trace("KF_DT not started: " + program.string() + " is not an executable file");
        m_started = true;
        return;
    }
    if (!m_isShellRunning()) {  // tried again later, less often while the session stays missing
        m_retry.lengthen();
        return;
    }
    if (!namedObjectExists(kHelperMutex)) {
        // After a successful start, up to 5 seconds are waited before m_started is set; a service
        // stop cuts this short.
        if (const HRESULT hr = m_launcher.start(OutsideProgram::DesktopHelper); FAILED(hr))
            m_report.warning("KF_DT " + program.string() + " could not be started: " + hresultText(hr));
        else
            m_clock.waitForStop(kHelperStartMs);
    }
    m_report.trace("CServiceModule::Start_KF_DT is started");
    m_started = true;
}

} // namespace kf::deviceservice
