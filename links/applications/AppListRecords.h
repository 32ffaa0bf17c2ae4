#pragma once
// The store side of the application list pages: the records below a link's key as the page lists them,
// the link's two option values, and the record the add dialog writes. Key paths are below
// HKEY_CURRENT_USER. Failures to write travel as HResultError; reading failures leave things as they were.
#include "links/applications/AppListTraits.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::applications {

// The longest application name a record may have, in bytes.
constexpr std::size_t kAppNameLimit = 63;
// How many records the page lists at most.
constexpr std::size_t kAppListLimit = 50;

// A record as the page knows it.
struct AppListEntry {
    std::string name;           // the subkey's name
    std::string executablePath; // ExecutablePath
    DWORD presentationId = 0;   // PresentationID (kept; one icon per program here)
    DWORD customLink = 0;       // CustomLink: 1 for a record the user added
};

// The first kAppListLimit records below the key in enumeration order; nothing when the key does not open.
std::optional<std::vector<AppListEntry>> readAppListEntries(const std::string& keyPath);

// An option's value: what the store holds, or kAppOptionOff when it holds none or cannot be read.
DWORD readAppOption(const std::string& keyPath, std::string_view valueName);

// Writes both options as kAppOptionOn or kAppOptionOff (off exactly for kAppOptionOff); the key must exist.
void writeAppOptions(const std::string& keyPath, const AppListTraits& traits, const std::array<DWORD, 2>& values);

// Deletes a record; false when the key does not open (nothing happens then).
bool deleteAppRecord(const std::string& keyPath, const std::string& name);

// Why a name cannot name a record: empty, longer than kAppNameLimit bytes, a "\" (which would make keys
// below other keys) or a control character. Empty when the name is good.
std::string appNameProblem(std::string_view name);

// What the add dialog writes.
struct NewAppRecord {
    std::string name;
    std::string executablePath;
    DWORD presentationId = 0;
    std::string supportedFormats; // the ticked format names in list order, joined by ","
};

// Creates or opens the record below the link's key (which must exist) and writes ExecutablePath,
// PresentationID, SimpleInvoke 1, CustomLink 1, the link's two text values empty, SupportStacks 0 and
// SupportedFormats. The name must pass appNameProblem.
void writeAppRecord(const std::string& keyPath, const AppListTraits& traits, const NewAppRecord& record);

} // namespace kf::applications
