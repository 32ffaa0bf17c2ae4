#pragma once
// Test support: running programs the way the system starts them, with an argument vector and the test's
// environment (its KEYFOLD_ROOT included).
#include <string>
#include <vector>

namespace kf::testing {

// Starts a program and answers its pid (-1 when it cannot be started).
int startProgram(const std::vector<std::string>& arguments);
// Waits for a started program and answers its exit status (-1 when it did not exit normally).
int waitProgram(int pid);
// Runs a program to its end and answers its exit status.
int runProgram(const std::vector<std::string>& arguments);
// Runs a program to its end and answers what it wrote to standard output; exitStatus receives its status.
std::string programOutput(const std::vector<std::string>& arguments, int* exitStatus);

} // namespace kf::testing
