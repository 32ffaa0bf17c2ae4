/*
 * Lets a thread sleep until another thread or process ends its wait, using futexes in mapped
 * files. A waiter takes its bell from threadBell, opens a generation with startWaiting, notes
 * ringCount, checks its condition and then sleeps. A waker finds the bell with findLiveBell, ends
 * that generation with claim and calls ring. The process's own table, its free list and the map of
 * peer tables are shared under processLock(), while the bells themselves are changed with atomic
 * operations alone.
 */
#include "platform/kobj/Doorbell.h"

#include "platform/core/HResult.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "platform/kobj/Access.h"
#include "platform/kobj/Identity.h"
#include "platform/kobj/ObjectName.h"
#include "platform/kobj/ProcessLock.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <ctime>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace kf::kobj {
namespace {

// The atomics work on memory shared between processes. A fallback built on locks would keep its
// lock inside one process and exclude nobody in another.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

constexpr std::uint32_t kTableMagic = 0x4C42464B; // "KFBL"
constexpr std::uint32_t kTableVersion = 1;
// Threads of one process that may wait at the same time.
constexpr std::uint32_t kBellsPerTable = 1024;

// Every process mapping a table must agree on this layout; mapPeerTable compares file size, magic,
// version and count before it uses one.
struct TableLayout {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t count;
    std::uint32_t reserved;
    Doorbell bells[kBellsPerTable];
};

std::atomic_ref<std::uint64_t> stateOf(Doorbell& bell) { return std::atomic_ref<std::uint64_t>(bell.state); }
std::atomic_ref<std::uint32_t> ringsOf(Doorbell& bell) { return std::atomic_ref<std::uint32_t>(bell.rings); }
// Generation 3 while waiting packs to 0x00000003FFFFFFFF. Keeping both halves in one word lets a
// single compare-and-swap test the generation and set the status.
constexpr std::uint64_t packState(std::uint32_t generation, std::uint32_t status)
{
    return (static_cast<std::uint64_t>(generation) << 32) | status;
}

std::string hex64(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The start time tells apart processes that were given the same pid one after the other.
// removeFilesOfEndedProcesses() splits the name at the dashes, so pid and start time must stay the
// first two parts.
std::string tablePath(int pid, std::uint64_t pidStart, std::uint64_t tableId)
{
    return std::string(objectFolder()) + "/" + std::string(kDoorbellFilePrefix) + std::to_string(pid) + "-" +
           std::to_string(pidStart) + "-" + hex64(tableId);
}

// Owns the mapped memory and the pidfd. It is held through shared_ptr, so a table stays mapped
// while a lease or a BellRef still points into it.
struct Mapping {
    void* address = MAP_FAILED;
    std::size_t size = 0;
    int pidfd = -1; // another process's table: that process, to tell cheaply whether it still runs
    ~Mapping()
    {
        if (address != MAP_FAILED) ::munmap(address, size);
        if (pidfd >= 0) ::close(pidfd);
    }
    TableLayout* table() const { return static_cast<TableLayout*>(address); }
};

// This process's own table. Made on the first wait; a forked child makes its own.
struct OwnTable {
    std::shared_ptr<Mapping> mapping;
    std::uint64_t id = 0;
    int pid = 0;
    std::string path;
    std::vector<std::uint32_t> freeBells;
};
std::unique_ptr<OwnTable> g_table; // guarded by processLock(); a forked child replaces it with its own

// Removes the table's file when the process ends normally; one that is killed leaves it behind for
// removeFilesOfEndedProcesses().
struct TableFileRemover {
    ~TableFileRemover()
    {
        std::lock_guard lock(processLock());
        // The pid test keeps a forked child that has not made its own table from deleting its
        // parent's file.
        if (g_table && g_table->pid == ::getpid()) ::unlink(g_table->path.c_str());
    }
} g_tableFileRemover;

// The caller holds processLock(). After a fork the inherited table carries the parent's pid, so it
// fails the test below and is replaced.
OwnTable& ownTable()
{
    const int pid = static_cast<int>(::getpid());
    if (g_table && g_table->pid == pid) return *g_table;
    removeFilesOfEndedProcesses();
    auto table = std::make_unique<OwnTable>();
    table->pid = pid;
    const auto& me = currentIdentity();
    int fd = -1;
    // O_EXCL refuses a name that already exists, so each attempt draws a new random id; after
    // eight failures the last errno is reported.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        if (::getrandom(&table->id, sizeof table->id, 0) != sizeof table->id) continue;
        table->path = tablePath(pid, me.pidStart, table->id);
        fd = ::open(table->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) kf::core::throwErrno(errno, "cannot create the wait table");
    // The owner's only: a table another account could write would let it wake or corrupt our waits.
    applyAccess(fd, false);
    auto mapping = std::make_shared<Mapping>();
    mapping->size = sizeof(TableLayout);
    if (::ftruncate(fd, static_cast<off_t>(mapping->size)) == 0)
        mapping->address = ::mmap(nullptr, mapping->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved here because close and unlink may overwrite errno before it is reported.
    const int error = errno;
    ::close(fd);
    if (mapping->address == MAP_FAILED) {
        ::unlink(table->path.c_str());
        kf::core::throwErrno(error, "cannot map the wait table");
    }
    TableLayout* layout = mapping->table();
    // The new file is all zeros, which would read as satisfied by object 0. Starting as timed out
    // means that claim fails until the first startWaiting.
    for (auto& bell : layout->bells) bell.state = packState(0, kTimedOut);
    layout->count = kBellsPerTable;
    layout->version = kTableVersion;
    // Stored last: a process that maps the file earlier does not find the magic and refuses the
    // table instead of using half-filled fields.
    std::atomic_ref<std::uint32_t>(layout->magic).store(kTableMagic);
    table->mapping = std::move(mapping);
    table->freeBells.reserve(kBellsPerTable);
    // Pushed in descending order, so bell 0 is at the back and is leased first.
    for (std::uint32_t i = kBellsPerTable; i > 0; --i) table->freeBells.push_back(i - 1);
    g_table = std::move(table);
    return *g_table;
}

// A lease of one doorbell for the life of a thread.
struct Lease {
    ThreadBell bell;
    std::shared_ptr<Mapping> mapping;
    ~Lease()
    {
        if (!bell.bell) return;
        std::lock_guard lock(processLock());
        // The bell goes back only to the table it came from. After a fork, the parent's index must
        // not enter the child's free list, where it could be leased twice.
        if (g_table && g_table->pid == bell.pid && g_table->id == bell.tableId) g_table->freeBells.push_back(bell.index);
    }
};

// Tables of other processes, mapped once and kept while those processes run.
using PeerKey = std::tuple<int, std::uint64_t, std::uint64_t>;
std::map<PeerKey, std::shared_ptr<Mapping>>& peers()
{
    static auto* map = new std::map<PeerKey, std::shared_ptr<Mapping>>; // outlives threads at exit
    return *map;
}
constexpr std::size_t kPeersBeforeSweep = 64;

std::shared_ptr<Mapping> mapPeerTable(int pid, std::uint64_t pidStart, std::uint64_t tableId)
{
    const std::string path = tablePath(pid, pidStart, tableId);
    // Opened for writing as well, since claiming and ringing change the peer's bell. O_NOFOLLOW
    // makes the open fail on a symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat status{};
    auto mapping = std::make_shared<Mapping>();
    mapping->size = sizeof(TableLayout);
    // A table is mapped only when it has the right size (a shorter file would fault on access) and it
    // is this user's own, which nobody else may write. A waiter of another account is woken through the
    // object's wake count instead.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 077) == 0 &&
        static_cast<std::size_t>(status.st_size) == mapping->size)
        mapping->address = ::mmap(nullptr, mapping->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping->address == MAP_FAILED) return nullptr;
    const TableLayout* layout = mapping->table();
    if (std::atomic_ref<const std::uint32_t>(layout->magic).load() != kTableMagic ||
        layout->version != kTableVersion || layout->count != kBellsPerTable)
        return nullptr;
    // The pidfd is checked against the start time after it is opened, so it cannot name a later
    // process that got the same pid.
    mapping->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Without a pidfd the mapping is still used, and isRunning falls back to comparing pid and
    // start time.
    if (mapping->pidfd >= 0 && kf::core::processStartTime(pid) != pidStart) return nullptr;
    return mapping;
}

bool isRunning(const Mapping& peer, int pid, std::uint64_t pidStart)
{
    if (peer.pidfd < 0) return kf::core::isProcessAlive(pid, pidStart);
    // A pidfd becomes readable when its process has ended.
    pollfd entry{peer.pidfd, POLLIN, 0};
    // With a zero timeout poll returns at once: 0 means nothing to read, so the process still
    // runs.
    return ::poll(&entry, 1, 0) == 0;
}

long futex(std::uint32_t* word, int operation, std::uint32_t value, const timespec* timeout)
{
    return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

// Splits into whole seconds and the remainder: 2.5 s becomes {2, 500000000}.
timespec toTimespec(std::chrono::nanoseconds duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

// Takes a point in time on the monotonic clock, unlike FUTEX_WAIT, whose timeout is a length.
long futexWaitv(futex_waitv* waiters, unsigned count, const timespec* deadline)
{
    return ::syscall(SYS_futex_waitv, waiters, count, 0, deadline, CLOCK_MONOTONIC);
}

bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

const ThreadBell& threadBell()
{
    thread_local Lease lease;
    const int pid = static_cast<int>(::getpid());
    // A thread that survives a fork still holds the parent's lease; the pid differs, so it leases
    // a new bell from the child's own table.
    if (lease.bell.bell && lease.bell.pid == pid) return lease.bell;
    std::lock_guard lock(processLock());
    OwnTable& table = ownTable();
    if (table.freeBells.empty())
        kf::core::throwWin32(ERROR_NO_SYSTEM_RESOURCES, "too many threads wait at the same time");
    const std::uint32_t index = table.freeBells.back();
    table.freeBells.pop_back();
    lease.mapping = table.mapping;
    lease.bell = ThreadBell{&table.mapping->table()->bells[index], index, table.id, pid};
    return lease.bell;
}

std::optional<BellRef> findLiveBell(int pid, std::uint64_t pidStart, std::uint64_t tableId, std::uint32_t index)
{
    // The index is used to address the mapped array, so it is checked before any table is looked
    // up.
    if (index >= kBellsPerTable) return std::nullopt;
    std::lock_guard lock(processLock());
    // This process's own table is answered directly and never enters the peer map.
    if (g_table && g_table->pid == pid && g_table->id == tableId && currentIdentity().pidStart == pidStart)
        return BellRef{g_table->mapping, &g_table->mapping->table()->bells[index]};
    auto& map = peers();
    const PeerKey key{pid, pidStart, tableId};
    auto found = map.find(key);
    if (found == map.end()) {
        auto mapping = mapPeerTable(pid, pidStart, tableId);
        if (!mapping) return std::nullopt;
        // Ended peers are swept just before an insertion that finds 64 or more entries, which
        // keeps the common lookup cheap. If all of them still run, the map simply grows.
        if (map.size() >= kPeersBeforeSweep)
            std::erase_if(map, [](const auto& entry) {
                return !isRunning(*entry.second, std::get<0>(entry.first), std::get<1>(entry.first));
            });
        found = map.emplace(key, std::move(mapping)).first;
    }
    if (!isRunning(*found->second, pid, pidStart)) {
        // Erasing drops the map's share only; a BellRef given out earlier keeps the memory mapped.
        map.erase(found);
        return std::nullopt;
    }
    return BellRef{found->second, &found->second->table()->bells[index]};
}

std::uint32_t startWaiting(Doorbell& bell)
{
    // The previous wait must have ended before this: load and store are separate steps, and a
    // claim landing between them would be overwritten. The generation wraps to 0 after 0xFFFFFFFF.
    const std::uint32_t generation = static_cast<std::uint32_t>(stateOf(bell).load() >> 32) + 1;
    stateOf(bell).store(packState(generation, kWaiting));
    return generation;
}

bool claim(Doorbell& bell, std::uint32_t generation, std::uint32_t status)
{
    // If generation 7 is waiting, a late waker holding generation 6 fails, and so does a second
    // waker for 7, because the first has replaced kWaiting. The sleeper is not woken here; ring
    // does that.
    std::uint64_t expected = packState(generation, kWaiting);
    return stateOf(bell).compare_exchange_strong(expected, packState(generation, status));
}

std::uint32_t currentStatus(Doorbell& bell) { return static_cast<std::uint32_t>(stateOf(bell).load()); }
std::uint32_t ringCount(Doorbell& bell) { return ringsOf(bell).load(); }

void ring(Doorbell& bell)
{
    // The count changes before the wake. A thread that read the old count but is not yet asleep
    // then finds a different value in FUTEX_WAIT and returns at once, so the ring is not lost.
    ringsOf(bell).fetch_add(1);
    futex(&bell.rings, FUTEX_WAKE, INT_MAX, nullptr);
}

void sleepUntilRung(Doorbell& bell, std::uint32_t seenRings, std::chrono::nanoseconds maxSleep)
{
    if (maxSleep <= std::chrono::nanoseconds::zero()) return;
    const timespec timeout = toTimespec(maxSleep);
    // Read seenRings before checking the wait's status, or a ring in between is missed. A ring, a
    // timeout and a signal all return alike, so the caller has to look at the status again.
    futex(&bell.rings, FUTEX_WAIT, seenRings, &timeout);
}

bool canWatchWords()
{
    // An empty list is refused with EINVAL by a kernel that has the call, ENOSYS by one that has not.
    static const bool available = futexWaitv(nullptr, 0, nullptr) < 0 && errno == EINVAL;
    return available;
}

void sleepUntilRungOrChanged(Doorbell& bell, std::uint32_t seenRings, const std::vector<WatchedWord>& words,
                             std::chrono::nanoseconds maxSleep)
{
    // On this path a changed word does not end the sleep; a caller that depends on the words must
    // limit maxSleep and test them with hasChanged.
    if (words.empty() || !canWatchWords()) return sleepUntilRung(bell, seenRings, maxSleep);
    if (maxSleep <= std::chrono::nanoseconds::zero()) return;
    // Shared futexes (no private flag): the words lie in files other processes map.
    std::vector<futex_waitv> waiters;
    waiters.reserve(1 + std::min(words.size(), kMaxWatchedWords));
    waiters.push_back(futex_waitv{seenRings, reinterpret_cast<std::uintptr_t>(&bell.rings), FUTEX_32, 0});
    for (const auto& watched : words) {
        // The list already holds the bell's own entry, so it stops at 128 in total, the most
        // futex_waitv accepts. Further words are left out and cannot end the sleep.
        if (waiters.size() > kMaxWatchedWords) break;
        waiters.push_back(futex_waitv{watched.seen, reinterpret_cast<std::uintptr_t>(watched.word), FUTEX_32, 0});
    }
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const timespec length = toTimespec(maxSleep);
    deadline.tv_sec += length.tv_sec;
    deadline.tv_nsec += length.tv_nsec;
    // Both nanosecond parts are below one second, so one carry is enough: 5.7 s + 1.6 s gives 6 s
    // and 1300000000 ns, then 7 s and 300000000 ns.
    if (deadline.tv_nsec >= 1'000'000'000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    futexWaitv(waiters.data(), static_cast<unsigned>(waiters.size()), &deadline);
}

bool hasChanged(const WatchedWord& watched) { return loadWord(*watched.word) != watched.seen; }

std::uint32_t loadWord(std::uint32_t& word) { return std::atomic_ref<std::uint32_t>(word).load(); }

void bumpAndWake(std::uint32_t& word)
{
    // Bumped before the wake for the same reason as in ring: a waiter about to sleep on the old
    // value is turned back.
    std::atomic_ref<std::uint32_t>(word).fetch_add(1);
    futex(&word, FUTEX_WAKE, INT_MAX, nullptr);
}

void removeFilesOfEndedProcesses()
{
    DIR* folder = ::opendir(objectFolder());
    if (!folder) return;
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        std::string_view rest;
        if (hasPrefix(name, kDoorbellFilePrefix)) rest = name.substr(kDoorbellFilePrefix.size());
        else if (hasPrefix(name, kPartialFilePrefix)) rest = name.substr(kPartialFilePrefix.size());
        else continue;
        // "<pid>-<start>-..." of a process that no longer runs, and made by this user.
        const auto parts = kf::core::split(rest, '-');
        // A table's name leaves exactly three parts here: pid, start time and table id.
        if (parts.size() < 3) continue;
        const auto pid = kf::core::parseInteger(parts[0]);
        const auto start = kf::core::parseInteger(parts[1]);
        // The range is checked before the pid is narrowed to int, where a larger number could turn
        // into some other process's pid.
        if (!pid || !start || *pid <= 0 || *pid > INT_MAX) continue;
        // The start time is compared too, so a file is not kept merely because a new process has
        // its maker's pid. The caller's own files stay, as it is running.
        if (kf::core::isProcessAlive(static_cast<int>(*pid), static_cast<std::uint64_t>(*start))) continue;
        struct stat status{};
        // Looks at the entry itself rather than at a link's target, so the owner compared is that
        // of the name about to be removed.
        if (::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != me) continue;
        ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
}

} // namespace kf::kobj
