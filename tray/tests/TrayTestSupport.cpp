#include "tray/tests/TrayTestSupport.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"

#include <cstdlib>

namespace kf::testing {

namespace {

std::filesystem::path rowsFile() { return kf::core::keyfoldRoot() / "hardware-rows.txt"; }

} // namespace

bool registerHardwareServer()
{
    // The server reads the rows file that its environment names; it inherits the test's.
    ::setenv("KF_HARDWARE_ROWS", rowsFile().c_str(), 1);
    return runProgram({KF_HARDWARE_SERVER, "-RegServer"}) == 0;
}

bool unregisterHardwareServer() { return runProgram({KF_HARDWARE_SERVER, "-UnregServer"}) == 0; }

void writeHardwareRows(const std::vector<std::string>& rows)
{
    std::string text;
    for (const auto& row : rows) text += row + "\n";
    kf::core::writeFileAtomically(rowsFile(), text);
}

} // namespace kf::testing
