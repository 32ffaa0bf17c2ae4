#include "platform/ipc/LaunchRecord.h"

#include "platform/core/FileLock.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace kf::ipc {
namespace fs = std::filesystem;

namespace {

fs::path recordFile() { return kf::core::ensureFolder(kf::core::Folder::Temp) / "launched-servers"; }
fs::path lockFile() { return kf::core::ensureFolder(kf::core::Folder::Temp) / "launched-servers.lock"; }

std::vector<LaunchedServer> readRecord()
{
    std::vector<LaunchedServer> servers;
    std::string text;
    try {
        text = kf::core::readFile(recordFile());
    } catch (...) {
        return servers;  // no record yet
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // "<pid> <start time> <executable>": the path is the rest of the line and may hold blanks.
        const auto first = line.find(' ');
        const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) continue;
        const auto pid = kf::core::parseInteger(line.substr(0, first));
        const auto start = kf::core::parseInteger(line.substr(first + 1, second - first - 1));
        if (!pid || !start || *pid <= 0) continue;
        servers.push_back({static_cast<int>(*pid), static_cast<std::uint64_t>(*start), line.substr(second + 1)});
    }
    return servers;
}

void writeRecord(const std::vector<LaunchedServer>& servers)
{
    std::string text;
    for (const auto& s : servers) text += std::to_string(s.pid) + " " + std::to_string(s.startTime) + " " + s.executable.string() + "\n";
    kf::core::writeFileAtomically(recordFile(), text);
}

bool runsAsRecorded(const LaunchedServer& server)
{
    const auto info = kf::core::processInfo(server.pid);
    return info && info->startTime == server.startTime && info->uid == kf::core::currentUserId() &&
           info->executable == server.executable && kf::core::isProcessAlive(server.pid, server.startTime);
}

// Waits until the process has gone or timeout passes; true when it has gone.
bool waitForEnd(int pidfd, const LaunchedServer& server, std::chrono::milliseconds timeout)
{
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) == 1) return true;
        return !kf::core::isProcessAlive(server.pid, server.startTime);
    }
    // Without pidfd, look at the process list until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (kf::core::isProcessAlive(server.pid, server.startTime)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(20000);
    }
    return true;
}

} // namespace

void recordLaunchedServer(const LaunchedServer& server)
{
    try {
        kf::core::FileLock lock(lockFile());
        auto servers = readRecord();
        std::erase_if(servers, [](const LaunchedServer& s) { return !kf::core::isProcessAlive(s.pid, s.startTime); });
        servers.push_back(server);
        writeRecord(servers);
    } catch (const std::exception& error) {
        kf::core::logWarning(std::string("the started server is not recorded: ") + error.what());
    }
}

std::vector<LaunchedServer> runningLaunchedServers()
{
    try {
        kf::core::FileLock lock(lockFile());
        auto servers = readRecord();
        const auto before = servers.size();
        std::erase_if(servers, [](const LaunchedServer& s) { return !runsAsRecorded(s); });
        if (servers.size() != before) writeRecord(servers);
        return servers;
    } catch (const std::exception& error) {
        kf::core::logWarning(std::string("the record of started servers cannot be read: ") + error.what());
        return {};
    }
}

int endLaunchedServers(const std::function<bool(const LaunchedServer&)>& which, std::chrono::milliseconds grace)
{
    int ended = 0;
    for (const auto& server : runningLaunchedServers()) {
        if (!which(server)) continue;
        // A pidfd names this very process: no signal can reach a process that reused the pid meanwhile.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, server.pid, 0));
        if (!runsAsRecorded(server)) {
            if (pidfd >= 0) ::close(pidfd);
            continue;
        }
        const auto signal = [&](int number) {
            if (pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0) == 0;
            return ::kill(server.pid, number) == 0;
        };
        kf::core::logInfo("ending the stale server " + server.executable.string() + " (pid " + std::to_string(server.pid) + ")");
        signal(SIGTERM);
        if (!waitForEnd(pidfd, server, grace)) {
            signal(SIGKILL);
            waitForEnd(pidfd, server, std::chrono::seconds(10));
        }
        if (pidfd >= 0) ::close(pidfd);
        ++ended;
    }
    runningLaunchedServers();  // prunes the ended servers
    return ended;
}

} // namespace kf::ipc
