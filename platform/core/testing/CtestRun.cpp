#include "platform/core/testing/CtestRun.h"

#include "platform/core/Files.h"
#include "platform/core/Text.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kf::testing {
namespace {

// The pid of the nearest ctest ancestor of this process; 0 when there is none.
int ctestPid()
{
    int pid = static_cast<int>(::getppid());
    while (pid > 1) {
        const std::filesystem::path proc = "/proc/" + std::to_string(pid);
        std::string comm = kf::core::readFile(proc / "comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == "ctest") return pid;
        // "pid (comm) state ppid ...": the parent follows the state after the last ")".
        const std::string stat = kf::core::readFile(proc / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        const auto fields = kf::core::split(stat.substr(close + 2), ' ');
        if (fields.size() < 2) return 0;
        pid = std::atoi(fields[1].c_str());
    }
    return 0;
}

} // namespace

std::filesystem::path ctestRunFolder(const std::filesystem::path& base)
{
    try {
        if (const int pid = ctestPid(); pid > 0) return base / ("run-" + std::to_string(pid));
    } catch (const std::exception&) {
        // A process that cannot be read ends the search: the folder of a run outside ctest.
    }
    return base;
}

} // namespace kf::testing
