#include "platform/core/Process.h"

#include "platform/core/Files.h"
#include "platform/core/Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <pthread.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

extern char** environ;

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

// Writes value in decimal at out. Only async-signal-safe steps: used after fork.
void putDecimal(char* out, long value)
{
    char digits[24];
    int count = 0;
    do digits[count++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) > 0);
    while (count > 0) *out++ = digits[--count];
    *out = '\0';
}

// Reads exactly size bytes; false at the end of the pipe first.
bool readAll(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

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

namespace kf::core {
namespace {

std::mutex g_childVariablesMutex;

std::map<std::string, std::string>& childVariables()
{
    static auto* variables = new std::map<std::string, std::string>;   // never destroyed: threads may start programs at exit
    return *variables;
}

} // namespace

void setChildVariable(const std::string& name, const std::string& value)
{
    std::lock_guard lock(g_childVariablesMutex);
    childVariables()[name] = value;
}

std::optional<std::string> childVariable(const std::string& name)
{
    {
        std::lock_guard lock(g_childVariablesMutex);
        if (const auto found = childVariables().find(name); found != childVariables().end()) return found->second;
    }
    const char* own = std::getenv(name.c_str());
    return own ? std::optional<std::string>(own) : std::nullopt;
}

void resetChildVariables()
{
    std::lock_guard lock(g_childVariablesMutex);
    childVariables().clear();
}

std::vector<std::string> childEnvironment()
{
    std::lock_guard lock(g_childVariablesMutex);
    const auto& handed = childVariables();
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (!handed.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
    }
    for (const auto& [name, value] : handed) entries.push_back(name + "=" + value);
    return entries;
}

HRESULT spawnDetached(const std::vector<std::string>& argv, int* pid, const DetachedStart& how)
{
    if (!pid) return E_POINTER;
    *pid = 0;
    if (argv.empty() || argv.front().empty()) return E_INVALIDARG;
    // Everything the new process needs is prepared before fork: after it only async-signal-safe calls run.
    std::vector<std::string> arguments = argv;
    std::size_t pidAt = 0;
    if (how.pidAppendedTo) {
        if (*how.pidAppendedTo >= arguments.size()) return E_INVALIDARG;
        std::string& withPid = arguments[*how.pidAppendedTo];
        pidAt = withPid.size();
        withPid.resize(pidAt + 24, '\0');
    }
    std::vector<char*> args;
    for (auto& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);
    std::vector<std::string> environment = childEnvironment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* const pidSlot = how.pidAppendedTo ? arguments[*how.pidAppendedTo].data() + pidAt : nullptr;

    // Two pipes, because the two reports come from two processes in no set order: the intermediate
    // process reports the program's pid (or -errno of its fork) on one; the program reports the errno of
    // a failed exec on the other, which closes without a word when the exec succeeds.
    int pidChannel[2];
    int execChannel[2];
    if (::pipe2(pidChannel, O_CLOEXEC) != 0) return hresultFromErrno(errno);
    if (::pipe2(execChannel, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(pidChannel[0]);
        ::close(pidChannel[1]);
        return hresultFromErrno(error);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        for (int fd : {pidChannel[0], pidChannel[1], execChannel[0], execChannel[1]}) ::close(fd);
        return hresultFromErrno(error);
    }
    if (child == 0) {
        // The intermediate process: starts the program and ends at once, so that init adopts the program.
        ::close(pidChannel[0]);
        ::close(execChannel[0]);
        const pid_t program = ::fork();
        if (program == 0) {
            // A program starts with no signal blocked: a caller that blocks SIGTERM to wait for it (a service)
            // would otherwise hand that mask to every server it starts, and none of them could be stopped.
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (how.newSession) ::setsid();
            if (pidSlot) putDecimal(pidSlot, static_cast<long>(::getpid()));
            ::execve(args[0], args.data(), envp.data());
            const int error = errno; // only reached when exec failed
            (void)!::write(execChannel[1], &error, sizeof error);
            ::_exit(127);
        }
        const int reported = program < 0 ? -errno : static_cast<int>(program);
        (void)!::write(pidChannel[1], &reported, sizeof reported);
        ::_exit(program < 0 ? 1 : 0);
    }
    ::close(pidChannel[1]);
    ::close(execChannel[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int started = 0;
    int execError = 0;
    const bool reported = readAll(pidChannel[0], &started, sizeof started);
    const bool execFailed = reported && started > 0 && readAll(execChannel[0], &execError, sizeof execError);
    ::close(pidChannel[0]);
    ::close(execChannel[0]);
    if (!reported) return E_FAIL;
    if (started <= 0) return hresultFromErrno(-started);
    if (execFailed) return hresultFromErrno(execError);
    *pid = started;
    return S_OK;
}

} // namespace kf::core
