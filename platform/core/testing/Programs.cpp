#include "platform/core/testing/Programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

} // namespace kf::testing
