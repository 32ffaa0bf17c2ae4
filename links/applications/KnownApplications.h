#pragma once
// The image applications the image application link finds on the machine by itself: a table of desktop
// file ids per application, and what the first installed one of them gives the application's record.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kf::applications {

// One row of the table: an application, the desktop file ids it may be installed under (tried in order)
// and the formats it opens, as the record's SupportedFormats. The name is the record's key and the same
// in every language.
struct KnownApplication {
    const char* name;
    std::vector<const char*> desktopIds;
    const char* formats;
};

// The built-in table.
std::span<const KnownApplication> knownApplications();

// What a found application writes into its record.
struct FoundApplication {
    std::string name;
    std::filesystem::path executablePath;  // the desktop entry file, an absolute path
    std::string formats;
    bool supportStacks = false;  // the entry takes all of a job's files in one start
};

// The rows of table whose application is installed: the first of its ids whose desktop entry is found,
// available (not hidden, its TryExec present) and whose command can be started. In table order.
std::vector<FoundApplication> findInstalledApplications(std::span<const KnownApplication> table);

} // namespace kf::applications
