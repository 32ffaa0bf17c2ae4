/*
 * Lists a folder's entry names and keeps the lists in a shared map keyed by path text. Each call
 * stats the folder first and returns a kept list only while its stamp matches; otherwise it reads
 * the folder and keeps the result once the change time has settled. One mutex guards the map but
 * is not held during the read.
 */
#include "platform/ui/detail/FolderNames.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

namespace kf::ui::detail {

namespace {

// What tells one state of a folder from another: its device, inode and time of last change of its entries.
using Stamp = std::tuple<dev_t, ino_t, std::int64_t, long>;

struct Kept {
    Stamp stamp;
    std::shared_ptr<const std::set<std::string>> names;
};

constexpr std::size_t kMostFolders = 1024;

std::mutex& keptMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Kept>& keptFolders()
{
    static std::map<std::string, Kept> kept;
    return kept;
}

} // namespace

bool isSettled(const timespec& changed)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t marginNs = changed.tv_nsec == 0 ? 2'000'000'000 : 50'000'000;
    // Changed at 10.980 s and seen at 11.010 s gives 1 s - 970 ms = 30 ms, under the 50 ms margin;
    // a time in the future gives a negative value, also unsettled.
    const std::int64_t sinceNs = (static_cast<std::int64_t>(now.tv_sec) - changed.tv_sec) * 1'000'000'000 + (now.tv_nsec - changed.tv_nsec);
    return sinceNs >= marginNs;
}

std::shared_ptr<const std::set<std::string>> folderNames(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    // Taken before the read, so a change that moves the folder's time meanwhile makes the next
    // call read again.
    const Stamp stamp{info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec};
    {
        std::lock_guard lock(keptMutex());
        const auto at = keptFolders().find(folder.string());
        if (at != keptFolders().end() && at->second.stamp == stamp) return at->second.names;
    }
    auto names = std::make_shared<std::set<std::string>>();
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names->insert(it->path().filename().string());
    if (error) return nullptr;
    if (!isSettled(info.st_mtim)) return names;
    std::lock_guard lock(keptMutex());
    // Lists already handed out outlive the clearing, since callers share their ownership.
    if (keptFolders().size() >= kMostFolders) keptFolders().clear();
    keptFolders()[folder.string()] = Kept{stamp, names};
    return names;
}

} // namespace kf::ui::detail
