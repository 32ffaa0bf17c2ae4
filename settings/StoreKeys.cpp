/*
 * Opens a key through the registry API and sorts the result by error code, so that absence is a
 * quiet answer while a denied access, for example, is thrown.
 */
#include "settings/StoreKeys.h"

#include "platform/core/HResult.h"

#include <string>

namespace kf::settings {

std::optional<kf::registry::Key> openUserKey(std::string_view path, DWORD access)
{
    HKEY key = nullptr;
    // The API needs a terminated string, which a string_view does not promise.
    const std::string subKey(path);
    const LONG error = RegOpenKeyEx(HKEY_CURRENT_USER, subKey.c_str(), 0, access, &key);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_BAD_PATHNAME) return std::nullopt;
    if (error) kf::core::throwWin32(static_cast<DWORD>(error), "opening registry key " + subKey);
    return kf::registry::Key(key);
}

} // namespace kf::settings
