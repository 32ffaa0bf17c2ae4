#pragma once
// The daemon as a systemd user unit: the unit file in the user's unit folder, and its removal.
#include <filesystem>
#include <string>

namespace kf::service {

struct UserUnit {
    std::string name;         // "<name>.service"
    std::string description;  // Description=
    std::string execStart;    // the program's path, started without switches
};

// $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user); below KEYFOLD_ROOT when that is set.
std::filesystem::path userUnitFolder();

// Writes the unit file of a notifying service that the user's login starts (WantedBy=default.target).
// A stop ends only the main process (KillMode=process): programs it started keep running. Answers
// false when the file exists already (nothing is changed); throws HResultError when it cannot be written.
bool installUserUnit(const UserUnit& unit);
// Stops the unit through the user's service manager (skipped when there is none) and deletes its file.
// A missing file counts as removed. Throws HResultError when the file cannot be deleted.
void removeUserUnit(const std::string& name);

} // namespace kf::service
