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
#include <utility>
#include <vector>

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
        // "<pid> <start time> <launcher pid> <launcher start time> <executable>": the path is the rest of
        // the line and may hold blanks. A record written before launchers were named lacks the middle
        // pair; the path, absolute, never reads as a number.
        std::vector<std::int64_t> numbers;
        std::size_t at = 0;
        while (numbers.size() < 4) {
            const auto blank = line.find(' ', at);
            if (blank == std::string::npos) break;
            const auto number = kf::core::parseInteger(line.substr(at, blank - at));
            if (!number) break;
            numbers.push_back(*number);
            at = blank + 1;
        }
        if (numbers.size() != 2 && numbers.size() != 4) continue;
        if (numbers[0] <= 0 || numbers[1] <= 0) continue;
        LaunchedServer server{static_cast<int>(numbers[0]), static_cast<std::uint64_t>(numbers[1]), line.substr(at)};
        if (numbers.size() == 4) {
            server.launcherPid = static_cast<int>(numbers[2]);
            server.launcherStartTime = static_cast<std::uint64_t>(numbers[3]);
        }
        servers.push_back(std::move(server));
    }
    return servers;
}

void writeRecord(const std::vector<LaunchedServer>& servers)
{
    std::string text;
    for (const auto& s : servers)
        text += std::to_string(s.pid) + " " + std::to_string(s.startTime) + " " + std::to_string(s.launcherPid) + " " +
                std::to_string(s.launcherStartTime) + " " + s.executable.string() + "\n";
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

// This process as a launcher names it: pid and start time (0 when it cannot be read). Asked anew each
// time, so that a child made by fork is itself.
std::pair<int, std::uint64_t> thisProcess()
{
    const int self = static_cast<int>(::getpid());
    return {self, kf::core::processStartTime(self).value_or(0)};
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

void recordServerLaunchedHere(int pid, std::uint64_t startTime, const std::filesystem::path& executable)
{
    const auto [self, selfStart] = thisProcess();
    recordLaunchedServer({pid, startTime, executable, self, selfStart});
}

bool wasLaunchedHere(const LaunchedServer& server)
{
    const auto [self, selfStart] = thisProcess();
    return selfStart != 0 && server.launcherPid == self && server.launcherStartTime == selfStart;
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
