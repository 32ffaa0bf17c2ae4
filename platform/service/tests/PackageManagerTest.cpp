// Whether an installer runs, asked as dpkg's lock shows it: a process of the test takes a lock on the file
// as dpkg does (fcntl F_SETLK, write), and the question is asked with the file readable and, as another
// account, unreadable (dpkg's lock is 0640 root).
#include "platform/core/testing/OtherAccount.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/service/PackageManager.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using kf::service::LockState;

// A child process holding a write lock on the file until it is killed.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file)
    {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const int fd = ::open(file.c_str(), O_RDWR);
            struct flock lock{};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const bool locked = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
            if (!locked || ::write(ready[1], "L", 1) != 1) ::_exit(1);
            ::alarm(120); // never outlives a broken test for long
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char answer = 0;
        pollfd entry{ready[0], POLLIN, 0};
        m_locked = m_pid > 0 && ::poll(&entry, 1, 30000) == 1 && ::read(ready[0], &answer, 1) == 1 && answer == 'L';
        ::close(ready[0]);
    }
    ~LockHolder() { kill(); }
    bool isLocked() const { return m_locked; }
    void kill()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_locked = false;
};

// The answer of lockState(file) as an account that cannot read the file: a child of another uid when the
// test runs as root, else this process after the file's read permission is taken away.
LockState stateWithoutReading(const fs::path& file)
{
    if (!kf::testing::canBecomeOtherAccounts()) {
        ::chmod(file.c_str(), 0);
        const LockState state = kf::service::lockState(file);
        ::chmod(file.c_str(), 0640);
        return state;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        kf::testing::becomeAccount(kf::testing::kOtherAccount, false);
        if (::access(file.c_str(), R_OK) == 0) ::_exit(101); // the row must really be unreadable
        ::_exit(static_cast<int>(kf::service::lockState(file)));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 2) {  // 97: the account could not be taken
        ADD_FAILURE() << "the other account's child failed: " << status;
        return LockState::Unknown;
    }
    return static_cast<LockState>(WEXITSTATUS(status));
}

enum class Holder { None, Running, KilledWithSigkill };
struct LockCase {
    const char* why;
    bool exists;
    Holder holder;
    bool readable;
    LockState expected;
};
constexpr LockCase kLockCases[] = {
    {"nobody holds it", true, Holder::None, true, LockState::Free},
    {"dpkg runs", true, Holder::Running, true, LockState::Held},
    {"dpkg was killed: the kernel dropped its lock", true, Holder::KilledWithSigkill, true, LockState::Free},
    {"no dpkg on this machine", false, Holder::None, true, LockState::Free},
    {"unreadable, nobody holds it", true, Holder::None, false, LockState::Free},
    {"unreadable, dpkg runs", true, Holder::Running, false, LockState::Held},
    {"unreadable, dpkg was killed", true, Holder::KilledWithSigkill, false, LockState::Free},
};

TEST(PackageManager, TellsWhetherDpkgsLockIsHeldWithoutTakingIt)
{
    kf::testing::TempRoot root;
    // The other account must reach the file as any user reaches /var/lib/dpkg.
    fs::permissions(root.path(), fs::perms(0755));
    const fs::path lock = kf::service::packageManagerLock();
    ASSERT_EQ(lock, root.path() / "var/lib/dpkg/lock-frontend") << "tests never look at this machine's dpkg";
    for (const auto& c : kLockCases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(root.path() / "var");
        if (c.exists) {
            kf::testing::writeTestFile(lock, "");
            fs::permissions(root.path() / "var", fs::perms(0755));
            fs::permissions(root.path() / "var/lib", fs::perms(0755));
            fs::permissions(root.path() / "var/lib/dpkg", fs::perms(0755));
            fs::permissions(lock, fs::perms(0640));
        }
        std::optional<LockHolder> holder;
        if (c.holder != Holder::None) {
            holder.emplace(lock);
            ASSERT_TRUE(holder->isLocked()) << "fixture: the holder took the lock";
        }
        if (c.holder == Holder::KilledWithSigkill) holder->kill();
        EXPECT_EQ(c.readable ? kf::service::lockState(lock) : stateWithoutReading(lock), c.expected);
        EXPECT_EQ(kf::service::installerRuns(), c.expected == LockState::Held);
        if (c.holder == Holder::Running) {
            EXPECT_EQ(kf::service::lockState(lock), LockState::Held) << "asking never took or dropped the lock";
        }
    }
}

} // namespace
