/*
 * Runs test code in forked children and carries their results back through exit codes and a pipe.
 * A ChildProcess forks, runs the given body and ends with its answer, which the parent collects by
 * polling until a deadline. A Notice has to exist before the fork so that both sides share its
 * pipe; the child then writes lines to it, or becomes a program whose stdout is the pipe. The
 * remaining helpers poll the object listing or start programs through the platform's testing
 * functions.
 */
#include "ChildProcess.h"

#include "platform/core/testing/Programs.h"
#include "platform/kobj/KernelObjects.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace kf::kobj::testing {
namespace {

int exitCodeOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

ChildProcess::ChildProcess(const std::function<int()>& body)
{
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // A body that throws ends the child with 98, so the exception cannot unwind into the
        // child's copy of the test that forked it.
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
    // Once reaped, the pid may be given to an unrelated process, so it must not be signalled here.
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
        // Buffered lines go first, since one read may bring several: "a\nb\n" answers "a" now and
        // leaves "b\n" for the next call.
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{m_read, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, where the deadline decides.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(m_read, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        m_buffer.append(buffer, static_cast<std::size_t>(n));
    }
}

void Notice::execProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // The pointers lead into arguments, which must stay unchanged until execv has copied the
    // strings.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (::dup2(m_write, STDOUT_FILENO) < 0) ::_exit(96);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// The count must match exactly: with four threads waiting, a call for three keeps polling until
// its time-out.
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

pid_t startProgram(const std::vector<std::string>& arguments) { return kf::testing::startProgram(arguments); }

int waitForProgram(pid_t pid) { return kf::testing::waitProgram(pid); }

ProgramResult runProgram(const std::vector<std::string>& arguments)
{
    ProgramResult result;
    result.output = kf::testing::programOutput(arguments, &result.exitCode);
    return result;
}

} // namespace kf::kobj::testing
