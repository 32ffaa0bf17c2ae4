#pragma once
// Support of the tray tests that use the bus: the device table server's rows and its registration.
#include <filesystem>
#include <string>
#include <vector>

namespace kf::testing {

// Registers the device table test server in the class table of the current KEYFOLD_ROOT and points it at
// a rows file below that root; false when the server cannot be registered.
bool registerHardwareServer();
bool unregisterHardwareServer();
// Writes the rows the server reports from now on: class|host|name|short name|address|flags (hex).
void writeHardwareRows(const std::vector<std::string>& rows);

} // namespace kf::testing
