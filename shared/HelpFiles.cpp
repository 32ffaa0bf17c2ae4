#include "shared/HelpFiles.h"

#include "platform/core/SpecialFolders.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace kf::shared {
namespace {

std::string slashes(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// folder/relative when that stays inside folder: no absolute path, no "..", no NUL; else nothing.
std::optional<std::filesystem::path> inside(const std::filesystem::path& folder, const std::string& relative)
{
    if (relative.find('\0') != std::string::npos) return std::nullopt;
    const std::filesystem::path part(relative);
    if (part.is_absolute() || part.has_root_name()) return std::nullopt;
    for (const auto& element : part)
        if (element == "..") return std::nullopt;
    return folder / part;
}

} // namespace

std::string GetHelpFilePath(std::string_view subfolder, std::string_view fileName)
{
    // The subfolder (a device name) and the file name are outside text: a candidate that would leave the
    // installation's data folder is never looked at.
    const std::filesystem::path data = kf::core::folderPath(kf::core::Folder::InstallData);
    const std::string sub = slashes(subfolder);
    const std::string name = slashes(fileName);
    const std::string below = sub.empty() ? std::string() : sub + "/";
    const std::optional<std::filesystem::path> candidates[] = {
        inside(data, name),
        inside(data, below + name),
        inside(data, below + "Help/" + name),
        inside(kf::core::folderPath(kf::core::Folder::Help), name),
        inside(data / "QuickReference", name),
    };
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (candidate && std::filesystem::exists(*candidate, ec)) return candidate->string();
    }
    return std::string(fileName);
}

} // namespace kf::shared
