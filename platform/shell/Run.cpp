/*
 * Starts a program with posix_spawnp, collects what it writes through two pipes and turns its end
 * into an exit code. Both runAndCapture overloads go through run, where they differ only by an
 * optional limit. run spawns the child, closes its own write ends, lets drain read until both
 * pipes end, then waits for the child. With a limit, one deadline covers both the reading and the
 * waiting, and passing it kills the child's process group. findProgram stands apart: it looks a
 * name up in the file system and starts nothing.
 */
#include "platform/shell/Run.h"

#include "platform/core/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kf::shell {
namespace {

// Owns both ends of one pipe. A closed end is -1, so closing twice, or after a failed pipe2, does
// nothing, and the destructor covers the early returns of run.
class Pipe {
public:
    Pipe()
    {
        // O_CLOEXEC keeps these descriptors out of the started program, which gets just the copies
        // dup2 makes; those do not carry the flag.
        if (pipe2(m_fds, O_CLOEXEC) != 0) m_fds[0] = m_fds[1] = -1;
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool isOpen() const { return m_fds[0] >= 0; }
    int readEnd() const { return m_fds[0]; }
    int writeEnd() const { return m_fds[1]; }
    void closeRead() { closeFd(m_fds[0]); }
    void closeWrite() { closeFd(m_fds[1]); }

private:
    static void closeFd(int& fd)
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int m_fds[2] = {-1, -1};
};

using Clock = std::chrono::steady_clock;

// Reads both pipes until both reach their end, or until the deadline when there is one: false then.
bool drain(Pipe& out, Pipe& err, RunResult& result, std::optional<Clock::time_point> deadline)
{
    pollfd fds[2] = {{out.readEnd(), POLLIN, 0}, {err.readEnd(), POLLIN, 0}};
    std::string* targets[2] = {&result.output, &result.errors};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        int waitMs = -1;
        if (deadline) {
            // Rounded up, so that 0.3 ms left waits 1 ms instead of spinning on 0. With 90 s left,
            // poll waits at most 60000 ms and the loop then works out the rest again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            waitMs = static_cast<int>(std::min<long long>(left, 60000));
        }
        if (poll(fds, 2, waitMs) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed write end can show as POLLHUP alone, so that leads to a read too, whose 0
            // marks the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so the other pipe is read on alone. The Pipe
                // still holds the real descriptor and closes it.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

HRESULT run(const std::vector<std::string>& argv, RunResult* result, std::optional<std::chrono::milliseconds> limit)
{
    if (!result) return E_POINTER;
    if (argv.empty() || argv.front().empty()) return E_INVALIDARG;
    *result = RunResult{};
    Pipe out, err;
    if (!out.isOpen() || !err.isOpen()) return kf::core::hresultFromErrno(errno);

    std::vector<char*> args;
    // These pointers lead into argv's own strings, which stay unchanged until the spawn; the list
    // must end with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.writeEnd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.writeEnd(), STDERR_FILENO);
    // A limited program leads a process group of its own, so that the kill at the limit reaches the
    // processes it started too, which could otherwise keep the pipes open.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (limit) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // Taken before the spawn, so starting the program counts against the limit.
    const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
    pid_t pid = -1;
    // posix_spawnp searches PATH when the name has no "/"; the child's exec failure comes back as its error.
    std::vector<std::string> environment = kf::core::childEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return spawned == ENOENT ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : kf::core::hresultFromErrno(spawned);
    // The parent's write ends must be closed before drain: while one is open, the pipe never
    // reaches its end.
    out.closeWrite();
    err.closeWrite();
    bool ended = false;
    if (!drain(out, err, *result, deadline)) {
        result->timedOut = true;
        // Without a limit drain never returns false, so pid is also a group id here. The child is
        // not reaped yet, so its number cannot have passed to another process.
        kill(-pid, SIGKILL);
    }
    int status = 0;
    // A program that closed its output may still run: with a limit, it is waited for until the deadline.
    while (deadline && !result->timedOut && !ended) {
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid) ended = true;
        else if (waited < 0 && errno != EINTR) return kf::core::hresultFromErrno(errno);
        else if (Clock::now() >= *deadline) {
            result->timedOut = true;
            kill(-pid, SIGKILL);
        } else {
            poll(nullptr, 0, 10);
        }
    }
    // Reaps the child after a kill or a run without a limit. It is skipped when the loop above has
    // reaped it, as a second waitpid would fail.
    while (!ended && waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return kf::core::hresultFromErrno(errno);
    }
    result->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return S_OK;
}

} // namespace

HRESULT runAndCapture(const std::vector<std::string>& argv, RunResult* result)
{
    return run(argv, result, std::nullopt);
}

HRESULT runAndCapture(const std::vector<std::string>& argv, RunResult* result, std::chrono::milliseconds limit)
{
    return run(argv, result, limit);
}

std::optional<std::filesystem::path> findProgram(std::string_view name)
{
    if (name.empty()) return std::nullopt;
    const auto isProgram = [](const std::filesystem::path& file) {
        std::error_code error;
        // The error_code overload makes a missing file a plain no instead of an exception. The
        // type check is needed because folders usually pass X_OK as well.
        return std::filesystem::is_regular_file(file, error) && access(file.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string_view::npos) {
        const std::filesystem::path file{std::string(name)};
        return isProgram(file) ? std::optional(file) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!list.empty()) {
        const auto colon = list.find(':');
        // With PATH ":bin:/usr/bin" the first two folders are passed over and only /usr/bin is
        // searched. For the last folder colon is npos, so substr takes the whole rest.
        const std::string_view folder = list.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            const auto file = std::filesystem::path(std::string(folder)) / std::string(name);
            if (isProgram(file)) return file;
        }
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return std::nullopt;
}

} // namespace kf::shell
