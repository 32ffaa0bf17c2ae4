#pragma once
// Making a scanner the VirtualReScan engine's default one, when the panel selects it.
#include <string_view>

namespace kf::tray::TrayWatch {

// Tells the engine (through the bridge object KeyfoldVRS) the model of deviceName and installs or
// refreshes the engine's profile of that model from the Profiles folder. True when the model is already the
// default one, when there is no bridge, or when the engine took the scanner (the module then remembers the
// model); false when the engine refused it. A profile name that is no plain file name, or a file error,
// skips the profile work with a warning; the engine is told all the same.
bool SetDefaultScanner(std::string_view deviceName);

} // namespace kf::tray::TrayWatch
