#include "ChildProcess.h"

#include "platform/kobj/KernelObjects.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kf::kobj::testing {
namespace {

int exitCodeOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<char*> argumentVector(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace

ChildProcess::ChildProcess(const std::function<int()>& body)
{
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
}

ChildProcess::~ChildProcess()
{
    if (m_pid <= 0 || m_reaped) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

int ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            return exitCodeOf(status);
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(5ms);
    }
}

void ChildProcess::kill() { ::kill(m_pid, SIGKILL); }

Notice::Notice()
{
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    m_read = ends[0];
    m_write = ends[1];
}

Notice::~Notice()
{
    ::close(m_read);
    ::close(m_write);
}

void Notice::post(const std::string& line)
{
    const std::string text = line + "\n";
    if (::write(m_write, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(97);
}

std::optional<std::string> Notice::receive(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{m_read, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(m_read, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        m_buffer.append(buffer, static_cast<std::size_t>(n));
    }
}

bool awaitWaiters(const std::string& name, unsigned count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& object : listObjects())
            if (object.name == name && object.waiters == count) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

pid_t startProgram(const std::vector<std::string>& arguments)
{
    auto argv = argumentVector(arguments);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int waitForProgram(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return exitCodeOf(status);
}

ProgramResult runProgram(const std::vector<std::string>& arguments)
{
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    auto argv = argumentVector(arguments);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    ProgramResult result;
    if (spawned != 0) {
        ::close(ends[0]);
        return result;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    result.exitCode = waitForProgram(pid);
    return result;
}

} // namespace kf::kobj::testing
