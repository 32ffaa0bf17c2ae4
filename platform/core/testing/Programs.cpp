#include "platform/core/testing/Programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

extern char** environ;

namespace kf::testing {
namespace {

int spawn(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions)
{
    if (arguments.empty()) return -1;
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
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
    if (input >= 0) ::posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (output >= 0) ::posix_spawn_file_actions_adddup2(&actions, output, 1);
    const int pid = spawn(arguments, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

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

int runProgram(const std::vector<std::string>& arguments) { return waitProgram(startProgram(arguments)); }

namespace {

std::string readBack(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

} // namespace

namespace {

// Waits for pid at most limit; kills it and reaps it when it has not ended by then. Answers the status as
// waitProgram does, or nothing when it was killed.
std::optional<int> waitProgramWithin(int pid, std::chrono::steady_clock::duration limit)
{
    if (pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (ended < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            waitProgram(pid);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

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
            const auto status = waitProgramWithin(pid, *limit);
            *hung = !status;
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
        if (!hung) return run;
        std::fprintf(stderr, "%s did not end within %.0f s and was killed (attempt %d of %d)\n", arguments.front().c_str(), limitSeconds,
                     attempt + 1, attempts);
    }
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
    if (withErrors) ::posix_spawn_file_actions_adddup2(&actions, ::fileno(file), 2);
    const int status = waitProgram(spawn(arguments, &actions));
    ::posix_spawn_file_actions_destroy(&actions);
    if (exitStatus) *exitStatus = status;
    std::string text = readBack(file);
    std::fclose(file);
    return text;
}

} // namespace kf::testing
