#pragma once
// The record of the local servers this user's programs started: one line per server (pid, start time,
// the starting process's pid and start time, executable) in a file of the user's temporary folder. A process is named for good by its pid and start
// time, so a recorded server is recognised even after its pid was given to another process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace kf::ipc {

struct LaunchedServer {
    int pid = 0;
    std::uint64_t startTime = 0;
    std::filesystem::path executable;
    int launcherPid = 0;                  // the process that started it; 0 when not known
    std::uint64_t launcherStartTime = 0;
};

// Adds a server to the record as it is given.
void recordLaunchedServer(const LaunchedServer& server);
// Adds a server that this process started (the launcher does this for every server it starts).
void recordServerLaunchedHere(int pid, std::uint64_t startTime, const std::filesystem::path& executable);
// Whether this process started the server.
bool wasLaunchedHere(const LaunchedServer& server);
// The recorded servers that still run as recorded: same pid, start time, executable and user. Entries of
// servers that have gone are pruned from the record.
std::vector<LaunchedServer> runningLaunchedServers();
// Ends the running recorded servers that which selects: SIGTERM, then SIGKILL for those still running
// after grace; waits until each has gone and removes them from the record. Answers how many were ended.
int endLaunchedServers(const std::function<bool(const LaunchedServer&)>& which, std::chrono::milliseconds grace);

} // namespace kf::ipc
