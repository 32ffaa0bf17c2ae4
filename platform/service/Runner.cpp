/*
 * Covers a daemon's life from start to stop. StopSignals blocks the stop signals and collects them
 * with sigwait on a waiter thread, so onStop runs as ordinary code and not inside a signal
 * handler. ServiceRecord writes a three-line file that runningService reads back and checks
 * against the live process.
 */
#include "platform/service/Runner.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <systemd/sd-daemon.h>

#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kf::service {

struct StopSignals::Impl {
    sigset_t signals{};
    std::thread waiter;
};

namespace {
// SIGUSR2 ends the waiting thread when the object goes; it is blocked together with the stop signals.
constexpr int kEndWaiter = SIGUSR2;
} // namespace

StopSignals::StopSignals(std::function<void(int)> onStop) : m_impl(std::make_unique<Impl>())
{
    sigemptyset(&m_impl->signals);
    sigaddset(&m_impl->signals, SIGTERM);
    sigaddset(&m_impl->signals, SIGINT);
    sigaddset(&m_impl->signals, kEndWaiter);
    // Must precede the thread's creation, because the waiter inherits this mask and sigwait needs
    // the signals blocked.
    pthread_sigmask(SIG_BLOCK, &m_impl->signals, nullptr);
    const sigset_t signals = m_impl->signals;
    m_impl->waiter = std::thread([signals, onStop = std::move(onStop)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            if (signal == kEndWaiter) return;
            kf::core::logInfo(std::string("stop requested by ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
            onStop(signal);
        }
    });
}

StopSignals::~StopSignals()
{
    // The signal stays pending while onStop runs, so the join waits for that call to finish; the
    // object must not be destroyed from within onStop.
    pthread_kill(m_impl->waiter.native_handle(), kEndWaiter);
    m_impl->waiter.join();
}

// sd_notify gives 0 without a socket and a negative value on failure; both answer false.
bool notifyReady() { return sd_notify(0, "READY=1") > 0; }
bool notifyStopping() { return sd_notify(0, "STOPPING=1") > 0; }

namespace {

std::filesystem::path recordPath(const std::string& unitName)
{
    return kf::core::ensureFolder(kf::core::Folder::Temp) / (unitName + ".running");
}

} // namespace

ServiceRecord::ServiceRecord(std::string unitName)
{
    const int pid = kf::core::currentProcessId();
    const auto startTime = kf::core::processStartTime(pid);
    std::ostringstream text;
    // For example "a.service", "812" and "4455", each on its own line.
    text << unitName << '\n' << pid << '\n' << startTime.value_or(0) << '\n';
    const auto path = recordPath(unitName);
    kf::core::writeFileAtomically(path, text.str());
    m_path = path.string();
}

ServiceRecord::~ServiceRecord()
{
    // Only this process's own record goes: a later instance may have replaced it.
    const auto found = runningService(std::filesystem::path(m_path).stem().string());
    std::error_code error;
    // An unreadable or outdated record is removed as well. The error code keeps the destructor
    // from throwing.
    if (!found || found->pid == kf::core::currentProcessId()) std::filesystem::remove(m_path, error);
}

std::optional<RunningService> runningService(const std::string& unitName)
{
    std::ifstream file(recordPath(unitName));
    std::string name, pid, start;
    if (!std::getline(file, name) || !std::getline(file, pid) || !std::getline(file, start)) return std::nullopt;
    const auto pidValue = kf::core::parseInteger(pid);
    const auto startValue = kf::core::parseInteger(start);
    if (name != unitName || !pidValue || !startValue || *pidValue <= 0) return std::nullopt;
    RunningService service{name, static_cast<int>(*pidValue), static_cast<std::uint64_t>(*startValue)};
    // The start time is passed along because the system can give a finished process's pid to an
    // unrelated one.
    if (!kf::core::isProcessAlive(service.pid, service.startTime)) return std::nullopt;
    return service;
}

} // namespace kf::service
