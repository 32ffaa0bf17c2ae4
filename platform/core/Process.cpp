#include "platform/core/Process.h"

#include "platform/core/Files.h"
#include "platform/core/Text.h"

#include <climits>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kf::core {
namespace {

struct StatFields {
    std::string name;
    char state = '?';
    long long threads = 0;
    std::uint64_t startTime = 0;
};

// Fields of a /proc .../stat file after the command name, which is in parentheses and may hold anything.
std::optional<StatFields> readStat(const std::string& statFile)
{
    std::string text;
    try {
        text = readFile(statFile);
    } catch (...) {
        return std::nullopt;
    }
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    StatFields result;
    result.name = text.substr(open + 1, close - open - 1);
    // After ")" come fields 3 onwards: state is field 3, num_threads field 20, starttime field 22.
    const auto fields = split(trim(std::string_view(text).substr(close + 1)), ' ');
    if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
    const auto threads = parseInteger(fields[17]);
    const auto start = parseInteger(fields[19]);
    if (!threads || !start) return std::nullopt;
    result.state = fields[0][0];
    result.threads = *threads;
    result.startTime = static_cast<std::uint64_t>(*start);
    return result;
}

std::optional<StatFields> readStat(int pid) { return readStat("/proc/" + std::to_string(pid) + "/stat"); }

bool isExited(char state) { return state == 'Z' || state == 'X'; }

} // namespace

std::optional<ProcessInfo> processInfo(int pid)
{
    const auto stat = readStat(pid);
    if (!stat) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.name = stat->name;
    info.startTime = stat->startTime;
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat st{};
    if (::stat(folder.c_str(), &st) == 0) info.uid = st.st_uid;
    std::error_code ec;
    info.executable = fs::read_symlink(folder + "/exe", ec);
    return info;
}

std::vector<ProcessInfo> listProcesses()
{
    std::vector<ProcessInfo> list;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto pid = parseInteger(entry.path().filename().string());
        if (!pid || *pid <= 0 || *pid > INT_MAX) continue;
        if (auto info = processInfo(static_cast<int>(*pid))) list.push_back(std::move(*info));
    }
    return list;
}

std::optional<std::uint64_t> processStartTime(int pid)
{
    const auto stat = readStat(pid);
    // A zombie runs nothing any more; a process whose main thread alone has ended shows the zombie state
    // too, but still counts its other threads.
    if (!stat || (isExited(stat->state) && stat->threads <= 1)) return std::nullopt;
    return stat->startTime;
}

std::optional<std::uint64_t> threadStartTime(int pid, unsigned tid)
{
    const auto stat = readStat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    if (!stat || isExited(stat->state)) return std::nullopt;
    return stat->startTime;
}

bool isProcessAlive(int pid, std::uint64_t startTime)
{
    const auto start = processStartTime(pid);
    return start && *start == startTime;
}

int currentProcessId() { return static_cast<int>(::getpid()); }
unsigned currentThreadId() { return static_cast<unsigned>(::syscall(SYS_gettid)); }

void setCurrentThreadName(std::string_view name)
{
    // The kernel refuses names of 16 bytes or more rather than cutting them.
    const std::string kept(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), kept.c_str());
}
unsigned currentUserId() { return static_cast<unsigned>(::getuid()); }

std::string userName()
{
    passwd pw{};
    passwd* result = nullptr;
    char buffer[4096];
    if (getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result) return pw.pw_name;
    return std::to_string(::getuid());
}

std::string computerName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

std::string userSidText(unsigned uid) { return "S-1-22-1-" + std::to_string(uid); }
std::string userSidText() { return userSidText(currentUserId()); }

} // namespace kf::core
