#pragma once
// Test support: the DeskLink stand-in's script and journal, as a test sets and reads them. The stand-in
// reads the script at every call, so a test may change it while the stand-in runs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kf::testing {

class DeskLinkScript {
public:
    // Settings of the [DeskLink] section: Location, CurrentFolder, Loading, RefusedFolders, RefusedNames.
    static void set(std::string_view key, std::string_view value);
    // A fault for the n-th call of operation ("Import", 2, "crash-before"); n 0 is the program's start
    // ("exit": it ends before it offers its class).
    static void fault(std::string_view operation, int call, std::string_view fault);
    // The journal's lines in order ("<pid> <Operation>(\"arg\", ...) = <answer>").
    static std::vector<std::string> journal();
    // The journal lines of one operation, without the pid.
    static std::vector<std::string> calls(std::string_view operation);
    // The pid of the stand-in that wrote the newest journal line, or 0.
    static int lastPid();
    static void clearJournal();
};

} // namespace kf::testing
