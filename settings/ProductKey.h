#pragma once
// The registry keys of the settings tree below HKEY_CURRENT_USER, and path building below them.
#include <string>
#include <string_view>

namespace kf::settings {

// The product key: everything the system keeps per user lies below it.
inline constexpr std::string_view kProductKey = "Software\\Trevalon\\Keyfold 4.0";
// A full copy of the product key tree, from which a vanished product key is rebuilt.
inline constexpr std::string_view kBackupKey = "Software\\Trevalon Backup";
// The store's own bookkeeping, outside both trees: staging keys for writes that must appear in one piece,
// and the change count of the last completed backup.
inline constexpr std::string_view kStoreStateKey = "Software\\Trevalon Store";

// "<product key>\part\part...": the parts joined with "\".
template <typename... Parts> std::string productPath(const Parts&... parts)
{
    std::string path(kProductKey);
    ((path += '\\', path += std::string_view(parts)), ...);
    return path;
}

} // namespace kf::settings
