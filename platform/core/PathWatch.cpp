#include "platform/core/PathWatch.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kf::core {

namespace {

// What can change whether the path exists, seen from the folder that is watched: an entry made, moved in,
// removed or moved out, and the folder itself removed or moved.
constexpr std::uint32_t kEntryEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool entryExists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

} // namespace

struct PathWatch::Impl {
    std::filesystem::path path;
    int notify = -1;
    int stopper = -1;
    int watched = -1;
    std::filesystem::path watchedFolder;
    std::string nextName;  // the entry of the watched folder that lies on the path
    std::atomic<bool> stopped{false};

    ~Impl()
    {
        if (notify >= 0) ::close(notify);
        if (stopper >= 0) ::close(stopper);
    }

    // The folder that holds the deepest existing part of the path: the path's own folder when the path
    // exists (its removal shows there), else the nearest folder on its way that exists.
    std::filesystem::path folderToWatch() const
    {
        std::filesystem::path folder = path.parent_path();
        while (!entryExists(folder) && folder != folder.root_path() && !folder.empty()) folder = folder.parent_path();
        return folder;
    }

    // Moves the watch to folderToWatch(). The watch stays where it is when that folder is still the one
    // watched, so that re-arming makes no event of its own.
    void arm()
    {
        if (notify < 0) return;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::filesystem::path folder = folderToWatch();
            if (watched >= 0 && folder == watchedFolder) return;
            const int added = ::inotify_add_watch(notify, folder.c_str(), kEntryEvents);
            if (added < 0 && (errno == ENOENT || errno == ENOTDIR)) continue;  // it went meanwhile: look again
            if (watched >= 0 && watched != added) ::inotify_rm_watch(notify, watched);
            watched = added;
            watchedFolder = folder;
            const auto below = path.lexically_relative(folder);
            nextName = below.empty() ? std::string() : below.begin()->string();
            if (added >= 0) return;
            break;
        }
        logWarning("no watch on " + path.string() + " (" + std::strerror(errno) + "): it is looked at after each wait instead");
    }

    // Reads every queued event; true when one of them concerns the folder watched now. A removed watch
    // (the folder went, or the watch was moved) is forgotten, so that the next arm() makes a new one.
    bool drain()
    {
        bool changed = false;
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t length = ::read(notify, buffer.data(), buffer.size());
            if (length <= 0) break;
            for (ssize_t at = 0; at < length;) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + at, sizeof event);
                at += static_cast<ssize_t>(sizeof event + event.len);
                if (event.wd != watched && !(event.mask & IN_Q_OVERFLOW)) continue;
                // Other entries of the folder come and go without bearing on the path.
                if (event.len > 0 && nextName != buffer.data() + at - event.len) continue;
                changed = true;
                if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) watched = -1;
            }
        }
        return changed;
    }
};

PathWatch::PathWatch(std::filesystem::path path) : m_impl(std::make_unique<Impl>())
{
    m_impl->path = std::filesystem::absolute(std::move(path)).lexically_normal();
    if (!m_impl->path.has_filename()) m_impl->path = m_impl->path.parent_path();  // "a/b/" is "a/b"
    m_impl->stopper = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_impl->stopper < 0) throw std::system_error(errno, std::generic_category(), "PathWatch: eventfd");
    m_impl->notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_impl->notify < 0)
        logWarning(std::string("no file watches to be had (") + std::strerror(errno) + "): " + m_impl->path.string() +
                   " is looked at after each wait instead");
    m_impl->arm();
}

PathWatch::~PathWatch() = default;

bool PathWatch::isWatching() const { return m_impl->watched >= 0; }

PathWatch::Wake PathWatch::wait(std::chrono::milliseconds timeout)
{
    Impl& impl = *m_impl;
    if (impl.stopped) return Wake::Stopped;
    std::array<pollfd, 2> fds{{{impl.stopper, POLLIN, 0}, {impl.notify, POLLIN, 0}}};
    const nfds_t count = impl.watched >= 0 ? 2 : 1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(fds.data(), count, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (impl.stopped) return Wake::Stopped;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Wake::TimedOut;
        if (count == 2 && (fds[1].revents & POLLIN) && impl.drain()) {
            // Re-armed before the caller looks, so that nothing that happens after its look goes unseen.
            impl.arm();
            return Wake::Changed;
        }
    }
}

void PathWatch::stop()
{
    m_impl->stopped = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_impl->stopper, &one, sizeof one);
}

// ---- FolderWrites

namespace {

// A file of the folder written and closed, or moved in; the folder itself removed or moved away.
constexpr std::uint32_t kWriteEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// A folder made or moved in: one of the folders watched for may have come.
constexpr std::uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

} // namespace

struct FolderWrites::Impl {
    struct Folder {
        std::filesystem::path path;
        int watched = -1;
    };
    std::vector<Folder> folders;
    std::set<int> parents;  // watches of the parents of folders that did not exist
    int notify = -1;
    int stopper = -1;
    std::atomic<bool> stopped{false};

    ~Impl()
    {
        if (notify >= 0) ::close(notify);
        if (stopper >= 0) ::close(stopper);
    }

    // Watches each folder that exists and is not watched yet; the parent of one that does not exist is
    // watched for its coming.
    void arm()
    {
        if (notify < 0) return;
        for (Folder& folder : folders) {
            if (folder.watched >= 0) continue;
            folder.watched = ::inotify_add_watch(notify, folder.path.c_str(), kWriteEvents);
            if (folder.watched >= 0) continue;
            const int parent = ::inotify_add_watch(notify, folder.path.parent_path().c_str(), kParentEvents);
            if (parent >= 0) parents.insert(parent);
            else logWarning("no watch on " + folder.path.string() + " nor its parent (" + std::strerror(errno) + ")");
        }
    }

    // Reads every queued event; adds the files written to written. True when a folder may have come or gone.
    bool drain(std::vector<std::filesystem::path>& written)
    {
        bool rearm = false;
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t length = ::read(notify, buffer.data(), buffer.size());
            if (length <= 0) break;
            for (ssize_t at = 0; at < length;) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char* name = buffer.data() + at + sizeof event;
                at += static_cast<ssize_t>(sizeof event + event.len);
                if (event.mask & IN_Q_OVERFLOW) {
                    logWarning("the kernel dropped file events: files written meanwhile go unseen");
                    continue;
                }
                if (parents.count(event.wd)) {
                    rearm = true;
                    if (event.mask & IN_IGNORED) parents.erase(event.wd);
                    continue;
                }
                for (Folder& folder : folders) {
                    if (folder.watched != event.wd) continue;
                    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                        folder.watched = -1;
                        rearm = true;
                    } else if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && !(event.mask & IN_ISDIR) && event.len > 0) {
                        const std::filesystem::path file = folder.path / std::string(name);
                        if (std::find(written.begin(), written.end(), file) == written.end()) written.push_back(file);
                    }
                }
            }
        }
        return rearm;
    }
};

FolderWrites::FolderWrites(std::vector<std::filesystem::path> folders) : m_impl(std::make_unique<Impl>())
{
    for (auto& folder : folders) {
        std::filesystem::path path = std::filesystem::absolute(std::move(folder)).lexically_normal();
        if (!path.has_filename()) path = path.parent_path();
        m_impl->folders.push_back({std::move(path)});
    }
    m_impl->stopper = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_impl->stopper < 0) throw std::system_error(errno, std::generic_category(), "FolderWrites: eventfd");
    m_impl->notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_impl->notify < 0) logWarning(std::string("no file watches to be had (") + std::strerror(errno) + "): files written go unseen");
    m_impl->arm();
}

FolderWrites::~FolderWrites() = default;

PathWatch::Wake FolderWrites::wait(std::chrono::milliseconds timeout, std::vector<std::filesystem::path>& written)
{
    Impl& impl = *m_impl;
    written.clear();
    if (impl.stopped) return PathWatch::Wake::Stopped;
    std::array<pollfd, 2> fds{{{impl.stopper, POLLIN, 0}, {impl.notify, POLLIN, 0}}};
    const nfds_t count = impl.notify >= 0 ? 2 : 1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(fds.data(), count, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (impl.stopped) return PathWatch::Wake::Stopped;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return PathWatch::Wake::TimedOut;
        if (count == 2 && (fds[1].revents & POLLIN)) {
            if (impl.drain(written)) impl.arm();
            if (!written.empty()) return PathWatch::Wake::Changed;
        }
    }
}

void FolderWrites::stop()
{
    m_impl->stopped = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_impl->stopper, &one, sizeof one);
}

} // namespace kf::core
