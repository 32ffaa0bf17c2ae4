#include "shared/HelpFiles.h"

#include "platform/core/SpecialFolders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kf::shared {
namespace {

std::string slashes(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

} // namespace

std::string GetHelpFilePath(std::string_view subfolder, std::string_view fileName)
{
    const std::filesystem::path data = kf::core::folderPath(kf::core::Folder::InstallData);
    const std::string sub = slashes(subfolder);
    const std::string name = slashes(fileName);
    const std::filesystem::path candidates[] = {
        data / name,
        data / sub / name,
        data / sub / "Help" / name,
        kf::core::folderPath(kf::core::Folder::Help) / name,
        data / "QuickReference" / name,
    };
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate.string();
    }
    return std::string(fileName);
}

} // namespace kf::shared
