#include "platform/ui/PropertyPageBase.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"
#include "platform/shell/Launch.h"

namespace kf::ui::detail {

std::string pageString(unsigned id)
{
    if (id == 0) return {};
    return kf::core::StringTable::forThisModule().text(id).value_or(std::string());
}

HRESULT openHelpFile(const std::string& file)
{
    std::string relative = file;
    for (char& c : relative)
        if (c == '\\') c = '/';
    const auto path = kf::core::folderPath(kf::core::Folder::Help) / relative;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return E_FAIL;
    return kf::shell::openWithDefaultProgram(kf::shell::fileUrl(path));
}

} // namespace kf::ui::detail
