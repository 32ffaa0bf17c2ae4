/*
 * Adds up file sizes in whole KB and checks the text of a storage location. File system failures
 * arrive as error codes, not exceptions, so a folder that cannot be opened simply adds nothing to
 * a total.
 */
#include "links/storage/StorageLocation.h"

namespace fs = std::filesystem;

namespace kf::links::storage {
namespace {

// An entry's size in KB: a regular file's size >> 10; folders and others count 0.
std::uint64_t entryKilobytes(const fs::directory_entry& entry)
{
    std::error_code ec;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) return 0;
    const std::uintmax_t size = entry.file_size(ec);
    // A failed file_size returns the largest integer, so ec has to be tested before the shift.
    return ec ? 0 : static_cast<std::uint64_t>(size) >> 10;
}

} // namespace

bool hasIllegalLocationCharacters(std::string_view text)
{
    return text.find_first_of(kIllegalLocationCharacters) != std::string_view::npos;
}

bool isUsableLocation(std::string_view location) { return !location.empty() && location.front() == '/'; }

std::uint64_t stagedKilobytes(const fs::path& folder)
{
    // Each file is rounded down by itself: two files of 1000 bytes add 0, not 1.
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        total += entryKilobytes(*it);
        std::error_code sub;
        if (!it->is_directory(sub) || it->is_symlink(sub)) continue;
        for (fs::directory_iterator inner(it->path(), sub), innerEnd; !sub && inner != innerEnd; inner.increment(sub))
            total += entryKilobytes(*inner);
    }
    return total;
}

std::optional<std::uint64_t> fileKilobytes(const fs::path& file)
{
    std::error_code ec;
    // This follows a symbolic link to its target, unlike entryKilobytes. Failure gives nothing,
    // while a file under 1 KB gives 0.
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(size) >> 10;
}

} // namespace kf::links::storage
