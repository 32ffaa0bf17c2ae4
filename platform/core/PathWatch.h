#pragma once
// PathWatch: wakes its caller when a path may have come into being or gone, without polling. The kernel is
// asked (inotify) to report new and removed entries in the deepest folder of the path that exists now, so a
// path whose parents do not exist yet is followed down as they appear. A wake means "look again": the caller
// tests the path itself after each one. Where the kernel gives no watch (its limit is reached), isWatching()
// is false and wait() only sleeps, so the caller falls back to looking at the end of each wait.
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace kf::core {

class PathWatch {
public:
    enum class Wake {
        Changed,   // an entry on the way to the path came or went: look at the path again
        Stopped,   // stop() was called
        TimedOut,  // the wait's bound passed with no change
    };

    // Starts watching at once: a change made after the constructor returns wakes the next wait.
    explicit PathWatch(std::filesystem::path path);
    ~PathWatch();
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;

    // Whether the kernel watches the path; false when no watch could be made.
    bool isWatching() const;
    // Waits for a change, for stop() or for timeout, whichever is first. One thread waits at a time.
    Wake wait(std::chrono::milliseconds timeout);
    // Ends the current wait and makes every later one answer Stopped. Any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// FolderWrites: wakes its caller when a file in one of a few folders was closed after writing or was moved in,
// and names those files; without polling. A folder that does not exist yet is watched from its parent (which
// must exist) and joins when it comes; one that goes is watched that way again. A folder that is a symbolic
// link is not followed. Events the kernel dropped (its queue overflowed) are lost: the caller learns of them
// in the log only.
class FolderWrites {
public:
    // Starts watching at once: a write closed after the constructor returns wakes the next wait.
    explicit FolderWrites(std::vector<std::filesystem::path> folders);
    ~FolderWrites();
    FolderWrites(const FolderWrites&) = delete;
    FolderWrites& operator=(const FolderWrites&) = delete;

    // Waits for files written, for stop() or for timeout, whichever is first; on Changed, written holds the
    // paths of the files written since the last wait (each once). One thread waits at a time.
    PathWatch::Wake wait(std::chrono::milliseconds timeout, std::vector<std::filesystem::path>& written);
    // Ends the current wait and makes every later one answer Stopped. Any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::core
