/*
 * Starts programs, waits for them and collects their output. Starts go through spawn, and its pid
 * goes on to a wait; the -1 of a failed start passes through the waits as status -1, so it needs
 * no check in between. The timed waits share waitWatching, which kills and reaps a program that
 * overruns or stalls and then answers nothing instead of a status. Captured output goes to
 * temporary files that are read back after the wait.
 */
#include "platform/core/testing/Programs.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace kf::testing {
namespace {

int spawn(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions)
{
    if (arguments.empty()) return -1;
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // posix_spawnp finds the end of the arguments by this null. The pointers before it borrow from
    // arguments, which outlives the call.
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

} // namespace

int startProgram(const std::vector<std::string>& arguments) { return spawn(arguments, nullptr); }

int startProgram(const std::vector<std::string>& arguments, int input, int output)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // A negative descriptor means no redirection: the program keeps this process's own input or
    // output.
    if (input >= 0) ::posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (output >= 0) ::posix_spawn_file_actions_adddup2(&actions, output, 1);
    const int pid = spawn(arguments, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Answers the exit code, or 128 plus the signal's number as shells do: a program ended by SIGKILL
// (9) gives 137. It also reaps the program, so a pid can be waited for once.
int waitProgram(int pid)
{
    if (pid <= 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

namespace {

// The processor time a program's threads have used so far, in clock ticks, and whether one of them is
// waiting for the disk (state D); nothing once the program is gone.
struct ProgramProgress {
    unsigned long long ticks = 0;
    bool waitsForDisk = false;
};

std::optional<ProgramProgress> progressOf(int pid)
{
    ProgramProgress progress;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Fields after the parenthesised name: state, then utime and stime as the 12th and 13th.
        const std::size_t close = stat.rfind(')');
        // The search runs from the end because the name itself may contain ")". A thread that
        // ended since the listing gives an empty text and is passed over.
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state, skip;
        unsigned long long user = 0, system = 0;
        fields >> state;
        // State was the 1st field; these ten are the 2nd to the 11th, which leaves utime and stime
        // next.
        for (int i = 0; i < 10; ++i) fields >> skip;
        fields >> user >> system;
        progress.ticks += user + system;
        progress.waitsForDisk = progress.waitsForDisk || state == "D";
    }
    if (error) return std::nullopt;
    return progress;
}

// Waits until the program ends, the deadline passes or stalled() says it will not go on; kills and reaps
// it in the last two cases. stalled is asked at least every checkEvery.
std::optional<int> waitWatching(int pid, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds checkEvery,
                                const std::function<bool()>& stalled)
{
    if (pid <= 0) return -1;
    // The process's descriptor becomes readable when it ends, so the wait sleeps until then or the deadline;
    // without one (an old kernel) it looks every millisecond.
    const int ends = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::optional<int> result;
    for (;;) {
        int status = 0;
        // The look comes before the deadline check, so a program that has already ended gives its
        // status even when the deadline has passed.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
            break;
        }
        if (ended < 0 && errno != EINTR) {
            result = -1;
            break;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        // result stays empty on this path; that is how callers tell a killed program from one that
        // ended by itself.
        if (left <= std::chrono::steady_clock::duration::zero() || (stalled && stalled())) {
            ::kill(pid, SIGKILL);
            waitProgram(pid);
            break;
        }
        const auto nap = std::min<std::chrono::steady_clock::duration>(left, checkEvery);
        if (ends >= 0) {
            // poll takes whole milliseconds, and rounding up matters: 0.4 ms cut to 0 would make
            // the loop spin until the deadline. An early wake-up does no harm, since the loop
            // looks again.
            pollfd ready{ends, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nap).count()));
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(nap, std::chrono::milliseconds(1)));
        }
    }
    if (ends >= 0) ::close(ends);
    return result;
}

} // namespace

std::optional<int> waitProgramUntil(int pid, std::chrono::steady_clock::time_point deadline)
{
    // Without a stall check the hour only paces the loop; the nap is never longer than the time
    // left.
    return waitWatching(pid, deadline, std::chrono::hours(1), nullptr);
}

std::optional<int> waitProgramUntil(int pid, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds idleLimit)
{
    using Clock = std::chrono::steady_clock;
    ProgramProgress last;
    Clock::time_point lastWork = Clock::now();
    const auto stalled = [&] {
        const auto now = Clock::now();
        const std::optional<ProgramProgress> progress = progressOf(pid);
        if (!progress) return false; // ended: the next look reaps it
        // Compared for difference, not growth: a thread that ends takes its ticks out of the sum.
        // Waiting for the disk counts as work, as it uses no processor time.
        if (progress->ticks != last.ticks || progress->waitsForDisk) {
            last = *progress;
            lastWork = now;
            return false;
        }
        // Looks come about every 250 ms, so with a limit of 2 s an idle program is killed after 2
        // s to roughly 2.25 s.
        return now - lastWork >= idleLimit;
    };
    return waitWatching(pid, deadline, std::chrono::milliseconds(250), stalled);
}

int runProgram(const std::vector<std::string>& arguments) { return waitProgram(startProgram(arguments)); }

namespace {

std::string readBack(std::FILE* file)
{
    std::string text;
    // The program wrote through a duplicate of this descriptor and so moved the shared file
    // position to the end; reading must start over.
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

// hung is written whenever limit is set and must then not be null; without a limit it is left
// untouched.
ProgramRun runCapturing(const std::vector<std::string>& arguments, std::optional<std::chrono::steady_clock::duration> limit, bool* hung)
{
    // Unnamed temporary files, so that no pipe can fill up while the program runs.
    ProgramRun run;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out && err) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ::fileno(out), 1);
        ::posix_spawn_file_actions_adddup2(&actions, ::fileno(err), 2);
        const int pid = spawn(arguments, &actions);
        ::posix_spawn_file_actions_destroy(&actions);
        if (limit) {
            const auto status = waitProgramUntil(pid, std::chrono::steady_clock::now() + *limit);
            *hung = !status;
            // 128 + SIGKILL is 137, the same status waitProgram gives for a killed program. A
            // failed start comes back as -1 and does not count as hung.
            run.status = status.value_or(128 + SIGKILL);
        } else {
            run.status = waitProgram(pid);
        }
        run.out = readBack(out);
        run.err = readBack(err);
    }
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    return run;
}

} // namespace

ProgramRun runProgramCapturing(const std::vector<std::string>& arguments) { return runCapturing(arguments, std::nullopt, nullptr); }

ProgramRun runProgramWithin(const std::vector<std::string>& arguments, double limitSeconds, int attempts)
{
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limitSeconds));
    ProgramRun run;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool hung = false;
        run = runCapturing(arguments, limit, &hung);
        // Only a hang is tried again; a program that ends with a failing status is returned at
        // once. Every attempt gets the full limit, so 3 attempts at 10 s can take 30 s.
        if (!hung) return run;
        std::fprintf(stderr, "%s did not end within %.0f s and was killed (attempt %d of %d)\n", arguments.front().c_str(), limitSeconds,
                     attempt + 1, attempts);
    }
    // run holds the last attempt alone, since each one replaces the output of the one before.
    run.err += arguments.front() + " did not end within its time limit in any of " + std::to_string(attempts) + " attempts\n";
    return run;
}

std::string programOutput(const std::vector<std::string>& arguments, int* exitStatus, bool withErrors)
{
    // The output goes to an unnamed temporary file, so no pipe can fill up while the program runs.
    std::FILE* file = std::tmpfile();
    if (!file) {
        if (exitStatus) *exitStatus = -1;
        return {};
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ::fileno(file), 1);
    // Both streams share one open file and its position, so errors stand among the output in the
    // order they were written and neither overwrites the other.
    if (withErrors) ::posix_spawn_file_actions_adddup2(&actions, ::fileno(file), 2);
    const int status = waitProgram(spawn(arguments, &actions));
    ::posix_spawn_file_actions_destroy(&actions);
    if (exitStatus) *exitStatus = status;
    std::string text = readBack(file);
    std::fclose(file);
    return text;
}

} // namespace kf::testing
