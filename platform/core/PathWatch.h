#pragma once
// PathWatch: wakes its caller when a path may have come into being or gone, without polling. The kernel is
// asked (inotify) to report new and removed entries in the deepest folder of the path that exists now, so a
// path whose parents do not exist yet is followed down as they appear. A wake means "look again": the caller
// tests the path itself after each one. Where the kernel gives no watch (its limit is reached), isWatching()
// is false and wait() only sleeps, so the caller falls back to looking at the end of each wait.
#include <chrono>
#include <filesystem>
#include <memory>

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

} // namespace kf::core
