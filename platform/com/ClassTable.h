#pragma once
// The class table in the registry, below HKEY_CLASSES_ROOT (the user's "Software\Classes" over the
// machine's; user entries win):
//   CLSID\{clsid}                  (default) description, "AppID" = {appid}
//     InprocServer32               (default) module path, "ThreadingModel"
//     LocalServer32                (default) program path
//     ProgID, VersionIndependentProgID   (default) the ProgIDs
//     Programmable                 (a key without values, for classes marked so)
//     Implemented Categories\{catid}
//   <ProgID>\CLSID                 (default) {clsid};  <version-independent ProgID>\CurVer  (default) ProgID
//   AppID\{appid}                  (default) name;     AppID\<program name>  "AppID" = {appid}
// Readers here answer what is registered; writers throw nothing and answer an HRESULT.
#include "platform/com/ClassFactory.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The class id registered for a ProgID (versioned or version-independent); CO_E_CLASSSTRING when unknown.
HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid);
// The (versioned) ProgID of a class; REGDB_E_CLASSNOTREG when it has none.
HRESULT ProgIDFromCLSID(const CLSID& clsid, std::string* progId);

namespace kf::com {

enum class ServerKind { InProcess, LocalServer };
// Where registration writes: "Software\Classes" of HKEY_LOCAL_MACHINE (installations) or HKEY_CURRENT_USER.
enum class RegistrationScope { Machine, User };

// Writes the class table entries of a server whose module (in-process) or program (local server) lies at
// serverPath. Answers S_OK or the registry's failure.
HRESULT registerServer(const ServerTable& table, const std::filesystem::path& serverPath, ServerKind kind,
                       RegistrationScope scope = RegistrationScope::Machine) noexcept;
// Removes what registerServer wrote for this server: a class key only while it still names serverPath,
// a ProgID only while it still names the class, the AppID only while it still carries appName.
HRESULT unregisterServer(const ServerTable& table, const std::filesystem::path& serverPath, ServerKind kind,
                         RegistrationScope scope = RegistrationScope::Machine) noexcept;

// Marks or unmarks a class as implementing component categories.
HRESULT registerClassImplCategories(const CLSID& clsid, std::span<const CATID> categories,
                                    RegistrationScope scope = RegistrationScope::Machine) noexcept;
HRESULT unregisterClassImplCategories(const CLSID& clsid, std::span<const CATID> categories,
                                      RegistrationScope scope = RegistrationScope::Machine) noexcept;
// The classes that implement category, ordered by their class id text. Throws HResultError when the
// registry cannot be read.
std::vector<CLSID> classesImplementingCategory(const CATID& category);
// Whether clsid is registered as implementing category. Throws HResultError when the registry cannot be
// read.
bool isClassOfCategory(const CLSID& clsid, const CATID& category);

} // namespace kf::com
