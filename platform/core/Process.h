#pragma once
// Processes and identity: the process list from /proc, user and computer names, and the user's
// identity text ("S-1-22-1-<uid>", the usual text for a Unix user where a SID is asked for).
#include "platform/core/HResult.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::core {

struct ProcessInfo {
    int pid = 0;
    std::uint64_t startTime = 0; // clock ticks after boot; with the pid it names one process for good
    std::filesystem::path executable;
    std::string name;            // the command name (comm)
    unsigned uid = 0;
};

std::vector<ProcessInfo> listProcesses();
std::optional<ProcessInfo> processInfo(int pid);
// The start time of pid, or nothing when it does not run or is a zombie (the pair pid + start time
// survives pid reuse).
std::optional<std::uint64_t> processStartTime(int pid);
// The start time of thread tid of process pid, or nothing when that thread has ended.
std::optional<std::uint64_t> threadStartTime(int pid, unsigned tid);
// Whether the process with that pid and start time still runs (a zombie does not).
bool isProcessAlive(int pid, std::uint64_t startTime);
int currentProcessId();
// The kernel's id of the calling thread.
unsigned currentThreadId();
// Names the calling thread for debuggers and process lists; the kernel keeps the first 15 bytes.
void setCurrentThreadName(std::string_view name);

// Variables handed to the programs this process starts, over its own environment. A process whose threads
// run never changes its own environment (setenv beside a thread that reads the environment is not safe);
// what it learns later (a session's display) is handed on this way. Safe from any thread.
void setChildVariable(const std::string& name, const std::string& value);
// The value a started program gets for name: the one handed on, else this process's own; nothing when unset.
std::optional<std::string> childVariable(const std::string& name);
// Drops every variable handed on: programs started next get this process's own environment.
void resetChildVariables();
// The whole environment a started program gets, as "NAME=value" entries.
std::vector<std::string> childEnvironment();

// How spawnDetached starts a program.
struct DetachedStart {
    bool newSession = false;                   // the program leads a session of its own (setsid)
    std::optional<std::size_t> pidAppendedTo;  // the argument that gets the new process's pid appended
};
// Starts argv[0] (a path) with the arguments, detached: two forks, so that init adopts the program and
// nobody has to wait for it. Answers S_OK with the program's pid in *pid once it runs (its exec has
// succeeded), or the error that kept it from starting. The environment is childEnvironment().
HRESULT spawnDetached(const std::vector<std::string>& argv, int* pid, const DetachedStart& how = {});

std::string userName();
std::string computerName();
unsigned currentUserId();
// "S-1-22-1-<uid>" of the current user, or of uid.
std::string userSidText();
std::string userSidText(unsigned uid);

} // namespace kf::core
