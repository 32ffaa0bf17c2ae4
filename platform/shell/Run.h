#pragma once
// Running a program to its end and capturing what it writes. The program is started with an argument
// vector, never through a shell.
#include "platform/core/HResult.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::shell {

struct RunResult {
    int exitCode = -1;   // the exit status; 128 + the signal number when a signal ended it
    std::string output;  // what it wrote to its standard output
    std::string errors;  // what it wrote to its standard error
    bool timedOut = false; // the program outlived its limit and was killed
};

// Runs argv[0] (found on PATH when it has no "/") with the arguments, standard input from /dev/null, and
// waits for it to end. S_OK once it ran, whatever its exit status; ERROR_FILE_NOT_FOUND when there is no
// such program, or the error that kept it from starting.
HRESULT runAndCapture(const std::vector<std::string>& argv, RunResult* result);
// The same, waiting at most limit: a program still running then is killed with every process of its own
// process group (exitCode 128 + SIGKILL, timedOut set), and what it wrote until then is kept. S_OK as above.
HRESULT runAndCapture(const std::vector<std::string>& argv, RunResult* result, std::chrono::milliseconds limit);

// The program a name starts: the name itself when it holds a "/", else the first regular executable file
// of that name in the folders of PATH (/usr/local/bin, /usr/bin and /bin when PATH is unset). Empty and
// relative PATH entries are skipped: they would make the answer depend on the current folder.
std::optional<std::filesystem::path> findProgram(std::string_view name);

} // namespace kf::shell
