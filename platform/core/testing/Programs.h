#pragma once
// Test support: running programs the way the system starts them, with an argument vector and the test's
// environment (its KEYFOLD_ROOT included).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kf::testing {

// A program name without "/" is looked up on PATH.

// Starts a program and answers its pid (-1 when it cannot be started).
int startProgram(const std::vector<std::string>& arguments);
// Starts a program with its standard input and output on the given descriptors (either -1 to keep the
// test's own); answers its pid (-1 when it cannot be started).
int startProgram(const std::vector<std::string>& arguments, int input, int output);
// Waits for a started program and answers its exit status: 128 + the signal number when a signal ended
// it, -1 when it cannot be waited for.
int waitProgram(int pid);
// Waits for a started program until deadline, killing and reaping it when it has not ended by then. Answers
// its status as waitProgram does, or nothing when it was killed. The wait sleeps until the program ends.
std::optional<int> waitProgramUntil(int pid, std::chrono::steady_clock::time_point deadline);
// As above, and kills the program early when it has used no processor time for idleLimit while none of its
// threads was waiting for the disk: a program that sleeps on a lock it will never get.
std::optional<int> waitProgramUntil(int pid, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds idleLimit);
// Runs a program to its end and answers its exit status.
int runProgram(const std::vector<std::string>& arguments);
// Runs a program to its end and answers what it wrote to standard output (and standard error too when
// withErrors); exitStatus receives its status (-1 when it could not be started).
std::string programOutput(const std::vector<std::string>& arguments, int* exitStatus, bool withErrors = false);

// What a program that ran to its end wrote, kept apart: standard output and standard error.
struct ProgramRun {
    int status = -1; // as runProgram answers it
    std::string out;
    std::string err;
};
ProgramRun runProgramCapturing(const std::vector<std::string>& arguments);

// Runs a program as runProgramCapturing does, but kills it when it has not ended within limitSeconds and runs
// it again, at most attempts times in all: for outside tools that now and then hang for good (the SANE test
// backend's scanimage blocks at times on the loader's lock in its start or exit). After the last hung
// attempt the status is 128 + SIGKILL and err says that the program did not end in time.
ProgramRun runProgramWithin(const std::vector<std::string>& arguments, double limitSeconds, int attempts = 3);

} // namespace kf::testing
