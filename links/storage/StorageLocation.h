#pragma once
// Rules for the folder link's storage location and the CD staging folder's size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kf::links::storage {

// Characters a typed storage location may not hold. "/" is the path separator and allowed; these six
// are refused by FAT, exFAT, NTFS and SMB volumes, and glob characters in folder names surprise users.
// The pages check typed text against them; string 1015 lists them.
inline constexpr std::string_view kIllegalLocationCharacters = "*?\"<>|";
bool hasIllegalLocationCharacters(std::string_view text);

// A location the transfer can use: an absolute path. An empty or relative one is never resolved
// against the working folder, and "~" is not expanded.
bool isUsableLocation(std::string_view location);

// The CD staging folder's size as the capacity check counts it, in KB: each entry's size >> 10, and for
// each subfolder also the files directly inside it (one level). Symbolic links count as themselves.
std::uint64_t stagedKilobytes(const std::filesystem::path& folder);
// The size of one file in KB (size >> 10); nothing when it cannot be read.
std::optional<std::uint64_t> fileKilobytes(const std::filesystem::path& file);

inline constexpr std::uint64_t kCdLimitKb = 716800;                    // 700 MB of 1024 KB
inline constexpr std::uint64_t kCdWizardKb = (kCdLimitKb / 100) * 95;  // 680960 KB
// The space a job of count documents is expected to take: 110 % of count times the first one's size.
inline std::uint64_t estimatedJobKilobytes(std::uint64_t count, std::uint64_t firstKb)
{
    return ((count * firstKb) / 100) * 110;
}

} // namespace kf::links::storage
