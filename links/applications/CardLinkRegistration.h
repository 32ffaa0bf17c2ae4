#pragma once
// The business-card program as NewSoft's registration names it, and the business-card link's records of
// it below the link's settings key ("<container>\Newsoft Applications", one subkey per program).
#include "platform/core/Types.h"

#include <optional>
#include <string>
#include <vector>

namespace kf::applications {

// One business-card program, as a record of the link.
struct CardAppRecord {
    std::string name;              // the link position's name and the record's subkey name
    std::string ExecutablePath;    // the program file
    std::string SupportedFormats;  // comma list, answered as the native extensions
    LONG Presentation = 0;         // icon index; a program here has one icon, index 0
    LONG AppWarmupSimplex = 2000;  // ms to wait after starting the program for single pages
    LONG AppWarmupDuplex = 5000;   // ms to wait after starting the program for cards only
};

// The subkey below the settings container that holds the records.
inline constexpr const char* kCardAppsSubkey = "\\Newsoft Applications";
// The program file in the registered folder.
inline constexpr const char* kCardAppProgram = "BizCard.exe";

// The first business-card program that NewSoft's registration (below HKEY_LOCAL_MACHINE) names and whose
// program file is a regular executable file: from "software\newsoft\Applications" (a subkey beginning
// with "presto! bizcard" in any case, its folder in "Path1", its name in "KeyName1" cut before a "(");
// only when that key is missing, from the older "software\newsoft" (folder "TARGETDIR", name the subkey's
// cut before a "("). A display name that cannot name one key (empty, or with a "\" that would reach
// other keys) gives way to the subkey's own name. Nothing when no program is found.
std::optional<CardAppRecord> findRegisteredCardApp(const std::string& formats);

// Writes the record as its subkey of the key at settingsPath (below HKEY_CURRENT_USER). Throws
// HResultError when the store refuses.
void storeCardAppRecord(const std::string& settingsPath, const CardAppRecord& record);

// The stored records, in the key's subkey order; a value missing from a record keeps the value a
// detected record gets. Nothing when the key does not exist.
std::vector<CardAppRecord> readStoredCardApps(const std::string& settingsPath);

} // namespace kf::applications
