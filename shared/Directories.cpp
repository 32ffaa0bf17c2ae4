#include "shared/Directories.h"

#include "platform/core/SpecialFolders.h"

#include <filesystem>
#include <system_error>

namespace kf::shared {
namespace {

constexpr int kMaxSteps = 261;
// Per thread, so that two threads creating folders at once do not share one count.
thread_local int t_steps = 0;

} // namespace

bool CreateDirectoryPath(std::string_view path)
{
    t_steps = 0;
    std::error_code ec;
    return CreateDirectoryRecursive(path) && std::filesystem::is_directory(std::filesystem::path(path), ec);
}

bool CreateDirectoryRecursive(std::string_view path)
{
    if (t_steps >= kMaxSteps) return false;
    ++t_steps;
    if (path.empty()) return false;
    const std::filesystem::path folder(path);
    std::error_code ec;
    if (std::filesystem::exists(folder, ec)) return true;
    std::filesystem::create_directory(folder, ec);
    if (!ec) return true;
    if (ec != std::errc::no_such_file_or_directory) return false;
    const auto cut = path.rfind('/');
    if (cut == std::string_view::npos) return false;
    const std::string_view parent = path.substr(0, cut);
    if (parent.empty() || parent == "/") return false;
    return CreateDirectoryRecursive(parent) && CreateDirectoryRecursive(path);
}

HRESULT CheckTempDiskSpace(std::uint64_t bytes)
{
    if (bytes == 0) return S_OK;
    std::error_code ec;
    const std::filesystem::path temp = kf::core::folderPath(kf::core::Folder::Temp);
    // The private temporary folder may not exist yet; it will be made on the file system of its nearest
    // existing parent.
    std::filesystem::path probe = temp;
    while (!std::filesystem::exists(probe, ec) && probe.has_relative_path()) probe = probe.parent_path();
    const auto space = std::filesystem::space(probe, ec);
    if (ec) return S_OK;
    return space.available < bytes ? E_OUTOFMEMORY : S_OK;
}

} // namespace kf::shared
