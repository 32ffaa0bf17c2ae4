#pragma once
// Private to the kit: the names in a folder, read again only when the folder changed. The theme icon
// search looks into every size folder of every icon folder for each icon it is asked for; a list of
// programs asks for dozens at each open.
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace kf::ui::detail {

// The names of the entries of folder as it is now (a look at the folder's inode and time of last change
// tells whether the names kept are still its names); null when it is not a folder that can be read.
// Any thread.
std::shared_ptr<const std::set<std::string>> folderNames(const std::filesystem::path& folder);

// Whether what was read of a file or folder last changed at that time may be kept and known by that time:
// a change in the same tick of the file system's clock would leave the time as it is, so something
// changed within the last 50 ms (2 s on a file system that keeps whole seconds) is read again.
bool isSettled(const timespec& changed);

} // namespace kf::ui::detail
