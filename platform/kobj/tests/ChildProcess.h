#pragma once
// Test helpers for work across processes: a forked child that runs a function, a pipe on which a child
// reports, and waits for a named object to gain waiters.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kf::kobj::testing {

using namespace std::chrono_literals;

// A child process running body; its answer is the exit code. Killed and reaped when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return m_pid; }
    // The exit code (128 + signal number when killed), or -1 when it still runs after timeout.
    int wait(std::chrono::milliseconds timeout = 15s);
    // Sends SIGKILL; the child stays a zombie until wait().
    void kill();
private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// A pipe made before the fork: the child posts lines, the parent receives them.
class Notice {
public:
    Notice();
    ~Notice();
    Notice(const Notice&) = delete;
    Notice& operator=(const Notice&) = delete;
    void post(const std::string& line = "ready");
    std::optional<std::string> receive(std::chrono::milliseconds timeout = 15s);
    // In a child: runs the program in place of the child, the lines it prints posted to this notice.
    [[noreturn]] void execProgram(const std::vector<std::string>& arguments);
private:
    int m_read = -1;
    int m_write = -1;
    std::string m_buffer;
};

// Waits until the named object exists with `count` threads waiting on it.
bool awaitWaiters(const std::string& name, unsigned count, std::chrono::milliseconds timeout = 15s);

// Runs a program with arguments (no shell), answering its exit code and what it wrote to stdout.
struct ProgramResult {
    int exitCode = -1;
    std::string output;
};
ProgramResult runProgram(const std::vector<std::string>& arguments);
// Starts a program and answers its pid without waiting (reap it with waitForProgram).
pid_t startProgram(const std::vector<std::string>& arguments);
int waitForProgram(pid_t pid);

} // namespace kf::kobj::testing
