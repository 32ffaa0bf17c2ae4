#pragma once
// Object names and where their objects live. "Global\" names are machine-wide, every other name
// ("Local\" or none) belongs to the calling user; names are case-sensitive. Each object is one file in
// the shared-memory folder, named by a prefix that holds the namespace and a tag derived from
// KEYFOLD_ROOT (so separate roots never meet), followed by the escaped name.
#include "platform/core/Types.h"

#include <string>
#include <string_view>

namespace kf::kobj {

enum class Scope { Global, User };

struct ObjectName {
    Scope scope = Scope::User;
    std::string name;                                   // without the "Global\" or "Local\" keyword
    std::string displayName() const;                    // "Global\" + name for machine-wide objects
};

// Longest name (in bytes, after the keyword) an object may have.
constexpr std::size_t kMaxNameBytes = 1024;

// Parses a name as CreateEvent and friends take it. ERROR_SUCCESS, ERROR_INVALID_NAME (nothing after
// the keyword) or ERROR_FILENAME_EXCED_RANGE.
DWORD parseObjectName(std::string_view text, ObjectName& result);

// The folder of the object files.
const char* objectFolder();
// "kf4-<tag>-g-" or "kf4-<tag>-u<uid>-": the prefix of every object file of that namespace now.
std::string namespacePrefix(Scope scope);
// The file name (without folder) of the object: the prefix and the escaped name, which is shortened
// and completed by a hash of the whole name when it would be too long for the file system.
std::string objectFileName(const ObjectName& name);
std::string objectFilePath(const ObjectName& name);
// Every byte outside a safe set of ASCII characters becomes "%XX".
std::string escapeName(std::string_view name);

// Prefixes of the files that belong to one process (pid and start time follow): the half-made object
// files of a create, and the wake-up table of its waiting threads.
constexpr std::string_view kPartialFilePrefix = "kf4-part-";
constexpr std::string_view kDoorbellFilePrefix = "kf4-wait-";

} // namespace kf::kobj
