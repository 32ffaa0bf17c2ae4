#pragma once
// Running a program to its end and capturing what it writes. The program is started with an argument
// vector, never through a shell.
#include "platform/core/HResult.h"

#include <string>
#include <vector>

namespace kf::shell {

struct RunResult {
    int exitCode = -1;   // the exit status; 128 + the signal number when a signal ended it
    std::string output;  // what it wrote to its standard output
    std::string errors;  // what it wrote to its standard error
};

// Runs argv[0] (found on PATH when it has no "/") with the arguments, standard input from /dev/null, and
// waits for it to end. S_OK once it ran, whatever its exit status; ERROR_FILE_NOT_FOUND when there is no
// such program, or the error that kept it from starting.
HRESULT runAndCapture(const std::vector<std::string>& argv, RunResult* result);

} // namespace kf::shell
