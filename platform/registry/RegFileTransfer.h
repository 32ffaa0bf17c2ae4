#pragma once
// Moves key trees between the registry and its export text (RegFile): what "kfreg export" and
// "kfreg import" do, and what an importer of registry text builds on.
#include "platform/registry/RegFile.h"

#include <optional>
#include <string>
#include <string_view>

namespace kf::registry {

// A key path that starts with a root name ("HKEY_CURRENT_USER\Software\X"; the short names HKCU, HKLM,
// HKCR and HKU are accepted too, in any case), split into the root and the path below it.
struct RootedPath {
    HKEY root = nullptr;
    std::string subKey;
};
std::optional<RootedPath> splitRootedPath(std::string_view path);
// The long name of a predefined root ("HKEY_CURRENT_USER"); empty for any other handle.
std::string rootName(HKEY root);

// The tree below a rooted key as sections: the key first, then its subkeys depth first in name order.
// Every key has a section, also one without values. Throws HResultError (ERROR_FILE_NOT_FOUND when
// the key does not exist).
RegFile exportTree(std::string_view rootedPath, RegFileFormat format = RegFileFormat::Version5);

// Creates the key of every section, in file order, and writes its values: all of the file or nothing.
// Each database's share is written in one transaction (the machine's and the user's), and neither is
// committed before every section is written, so a failure or a killed importer leaves the registry as it
// was. Other threads of the process wait for their registry calls until the import ends. Every section's
// root is checked before anything is written. Throws HResultError at the first failure, naming the key.
void importRegFile(const RegFile& file);

} // namespace kf::registry
