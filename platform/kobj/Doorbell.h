#pragma once
// Doorbells: how a waiting thread is woken from another process. Each process that waits has one table
// of doorbells in a shared-memory file; each waiting thread leases one. A doorbell holds the state of
// the thread's current wait (its generation and whether, and by which object, it has been satisfied)
// and a ring counter the thread sleeps on. Whoever satisfies a wait claims the doorbell with one
// compare-and-swap, so a wait is satisfied exactly once, then rings it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kf::kobj {

struct Doorbell {
    std::uint64_t state;        // generation << 32 | status
    std::uint32_t rings;        // futex word
    std::uint32_t reserved;
};

// Status of a wait: an object index (with kAbandonedBit for an abandoned mutex) or one of these.
constexpr std::uint32_t kWaiting = 0xFFFFFFFF;
constexpr std::uint32_t kTimedOut = 0xFFFFFFFE;
constexpr std::uint32_t kMessage = 0xFFFFFFFD;
constexpr std::uint32_t kAbandonedBit = 0x80000000;

// The calling thread's doorbell, leased from the process's table on first use and returned when the
// thread ends. Throws HResultError when the table cannot be made or is full.
struct ThreadBell {
    Doorbell* bell = nullptr;
    std::uint32_t index = 0;
    std::uint64_t tableId = 0;
    int pid = 0;
};
const ThreadBell& threadBell();

// A doorbell of any process, kept mapped while the reference lives.
struct BellRef {
    std::shared_ptr<void> mapping;
    Doorbell* bell = nullptr;
};
// The doorbell of a waiter, or nothing when its process has ended or its table cannot be reached.
std::optional<BellRef> findLiveBell(int pid, std::uint64_t pidStart, std::uint64_t tableId, std::uint32_t index);

// Starts a new wait on the bell; answers its generation.
std::uint32_t startWaiting(Doorbell& bell);
// Ends the wait of that generation with the status, unless it has ended already; answers whether it did.
bool claim(Doorbell& bell, std::uint32_t generation, std::uint32_t status);
std::uint32_t currentStatus(Doorbell& bell);
std::uint32_t ringCount(Doorbell& bell);
void ring(Doorbell& bell);
// Sleeps until the ring count differs from seenRings, or for at most maxSleep.
void sleepUntilRung(Doorbell& bell, std::uint32_t seenRings, std::chrono::nanoseconds maxSleep);

// A futex word that another process may change (an object's wake count), with the value it had when the
// waiter last looked at what the word guards.
struct WatchedWord {
    std::uint32_t* word = nullptr;
    std::uint32_t seen = 0;
};
// How many words one sleep watches besides its doorbell's ring count.
constexpr std::size_t kMaxWatchedWords = 127;
// Whether the system can sleep on several words at once (futex_waitv, Linux 5.16 and later).
bool canWatchWords();
// Sleeps until the ring count differs from seenRings, a watched word differs from its seen value, or for
// at most maxSleep. Without canWatchWords(), or with no words, it sleeps on the ring count alone.
void sleepUntilRungOrChanged(Doorbell& bell, std::uint32_t seenRings, const std::vector<WatchedWord>& words,
                             std::chrono::nanoseconds maxSleep);
bool hasChanged(const WatchedWord& watched);
std::uint32_t loadWord(std::uint32_t& word);
// Bumps the word and wakes every thread sleeping on it, in any process.
void bumpAndWake(std::uint32_t& word);

// Removes leftover files of processes that no longer run: doorbell tables and half-made objects.
void removeFilesOfEndedProcesses();

} // namespace kf::kobj
