#pragma once
// The values of the send-to-application link, in its global key ("<broker container>\Send To Application
// Link", whose default value is "Global") or in a scan configuration's link key:
//   sta_appPath          REG_SZ     the program (or desktop entry) to start
//   sta_appArgs          REG_SZ     the arguments typed for it
//   sta_useJobFile       REG_DWORD  1: hand over a job file that lists the files, else the files themselves
//   sta_enableAdvancedUI REG_DWORD  1: the advanced options are in force
//   sta_launchEveryImage REG_DWORD  1: one start per scanned file
// A number counts as on only when it is exactly 1.
#include "platform/core/HResult.h"
#include "platform/registry/Registry.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kf::apphandoff {

constexpr const char* kSettingsSubkey = "\\Send To Application Link";
constexpr const char* kGlobalMark = "Global";

struct HandoffSettings {
    std::string appPath;
    std::string appArgs;
    bool useJobFile = false;  // a key without sta_useJobFile hands over the files themselves
    bool advanced = false;
    bool everyImage = true;

    // Reads the values of key. A key whose default value is not exactly "Global" must hold sta_appPath:
    // without it the read answers E_FAIL and reads nothing more. Missing values keep what is held,
    // except the flags, which take their missing-value meaning.
    HRESULT read(const kf::registry::Key& key);
    // The five values as the pages and the global page write them.
    std::vector<kf::registry::Value> values() const;
    void write(kf::registry::Key& key) const;
    // Turning the advanced options off drops the arguments, starts once per file and hands the files over.
    void applyAdvancedState();
};

// Whether key (below HKEY_CURRENT_USER) opens and holds a non-empty sta_appPath.
bool holdsApplication(const std::string& key);

// The program's icon file to show: the path when it names an existing file that is not a folder.
bool namesProgramFile(const std::string& path);

} // namespace kf::apphandoff
