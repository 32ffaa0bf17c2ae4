/*
 * Starts the program as a child and looks every 10 ms for its running-service record; the pid
 * handed out is what the ending call needs to kill and reap it.
 */
#include "platform/service/testing/ForegroundService.h"

#include "platform/core/testing/Programs.h"
#include "platform/ipc/LaunchRecord.h"
#include "platform/service/Runner.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace kf::service::testing {

int startForegroundService(const std::vector<std::string>& command, const std::string& unit)
{
    const int pid = kf::testing::startProgram(command);
    if (pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!runningService(unit)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            endForegroundService(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

void endForegroundService(int pid)
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        kf::testing::waitProgram(pid);
    }
    // Runs for a pid of -1 too, so launched servers are also ended after a failed start.
    for (const auto& server : kf::ipc::runningLaunchedServers()) ::kill(server.pid, SIGKILL);
}

} // namespace kf::service::testing
