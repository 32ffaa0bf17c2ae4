/*
 * Joins a page's help file name to the help folder and opens the result through its file URL.
 */
#include "platform/ui/PropertyPageBase.h"

#include "platform/core/StringTable.h"
#include "platform/shell/Launch.h"

namespace kf::ui::detail {

HRESULT openHelpFile(std::string_view helpFolder, const std::string& file)
{
    std::string relative = file;
    // "a\b.htm" becomes "a/b.htm"; outside Windows a backslash does not separate folders.
    for (char& c : relative)
        if (c == '\\') c = '/';
    if (relative.find("..") != std::string::npos) return E_FAIL; // a help file never lies outside the help folder
    const auto path = std::filesystem::path(helpFolder) / relative;
    // With ec, a failed file query yields false and so E_FAIL, not an exception.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return E_FAIL;
    return kf::shell::openWithDefaultProgram(kf::shell::fileUrl(path));
}

} // namespace kf::ui::detail
