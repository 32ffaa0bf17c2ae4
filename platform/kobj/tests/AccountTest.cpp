// What one account, or a stuck process, can do to the objects of another: root never maps an object of
// another account, wait tables are their owner's only, a call on an object whose lock somebody keeps ends
// with a timeout instead of hanging, and the objects of killed processes do not stay behind.
#include "ChildProcess.h"

#include "platform/core/testing/OtherAccount.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/kobj/ObjectName.h"
#include "platform/kobj/ObjectStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kf::kobj::testing;

namespace {

// The names of the files in the object folder that begin with prefix.
std::vector<std::string> objectFiles(const std::string& prefix)
{
    std::vector<std::string> found;
    DIR* folder = ::opendir(kf::kobj::objectFolder());
    if (!folder) return found;
    while (const dirent* entry = ::readdir(folder))
        if (std::string(entry->d_name).rfind(prefix, 0) == 0) found.emplace_back(entry->d_name);
    ::closedir(folder);
    return found;
}

// In a child: makes the event and keeps the lock inside its object, as a stopped or hostile process would.
[[noreturn]] void keepTheLockOf(const char* name, Notice& notice)
{
    kf::kobj::ObjectName parsed;
    kf::kobj::InitialState initial;
    kf::kobj::ObjectPtr object;
    const DWORD made = kf::kobj::parseObjectName(name, parsed) == ERROR_SUCCESS
                           ? kf::kobj::openNamedObject(parsed, kf::kobj::ObjectType::Event, &initial, object)
                           : ERROR_INVALID_NAME;
    if ((made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) || pthread_mutex_lock(&object->object->lock) != 0) ::_exit(1);
    notice.post();
    for (;;) ::pause();
}

bool isListed(const std::string& name)
{
    for (const auto& object : kf::kobj::listObjects())
        if (object.name == name) return true;
    return false;
}

// A call that, on an object whose lock is kept, must end with ERROR_TIMEOUT: each runs in a child of its
// own, so that a call that hangs is seen (and killed) instead of hanging the test.
struct StuckCase {
    const char* why;
    std::function<bool(HANDLE opened)> endsWithTimeout;
};

TEST(StuckObject, CallsOnAnObjectWhoseLockIsKeptEndWithATimeoutAndTheListingLeavesItOut)
{
    kf::testing::TempRoot root;
    const HANDLE opened = CreateEvent(nullptr, FALSE, FALSE, "Global\\Stuck");
    ASSERT_NE(opened, 0u);
    Notice locked;
    ChildProcess locker([&]() -> int { keepTheLockOf("Global\\Stuck", locked); });
    ASSERT_TRUE(locked.receive()) << "fixture: the lock is kept";

    const StuckCase cases[] = {
        {"open", [](HANDLE) { return OpenEvent(SYNCHRONIZE, FALSE, "Global\\Stuck") == 0 && GetLastError() == ERROR_TIMEOUT; }},
        {"set", [](HANDLE event) { return !SetEvent(event) && GetLastError() == ERROR_TIMEOUT; }},
        {"wait", [](HANDLE event) { return WaitForSingleObject(event, 100) == WAIT_FAILED && GetLastError() == ERROR_TIMEOUT; }},
        {"list", [](HANDLE) { return !isListed("Global\\Stuck"); }},
    };
    // All at once: each waits out its bound.
    std::vector<std::unique_ptr<ChildProcess>> calls;
    for (const auto& c : cases) calls.push_back(std::make_unique<ChildProcess>([&] { return c.endsWithTimeout(opened) ? 0 : 1; }));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(cases[i].why);
        EXPECT_EQ(calls[i]->wait(std::chrono::seconds(60)), 0) << "-1: the call hung";
    }

    locker.kill();
    locker.wait();
    EXPECT_TRUE(SetEvent(opened)) << "the lock of a killed process is taken back";
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    CloseHandle(opened);
}

TEST(OtherAccount, RootNeverUsesAnObjectAnotherAccountMadeEvenWhenItKeepsItsLock)
{
    if (!kf::testing::canBecomeOtherAccounts()) GTEST_SKIP() << "needs root to act as another account";
    kf::testing::TempRoot root;
    Notice locked;
    ChildProcess other([&]() -> int {
        kf::testing::becomeAccount(kf::testing::kOtherAccount, true);
        keepTheLockOf("Global\\Planted", locked);
    });
    ASSERT_TRUE(locked.receive()) << "fixture: the other account made the object and keeps its lock";

    ChildProcess rootsCalls([] {
        const HANDLE opened = OpenEvent(SYNCHRONIZE, FALSE, "Global\\Planted");
        if (opened || GetLastError() != ERROR_ACCESS_DENIED) return 1;
        const HANDLE made = CreateEvent(nullptr, FALSE, FALSE, "Global\\Planted");
        if (made || GetLastError() != ERROR_ACCESS_DENIED) return 2;
        return isListed("Global\\Planted") ? 3 : 0;
    });
    EXPECT_EQ(rootsCalls.wait(std::chrono::seconds(60)), 0) << "-1: root waited on the other account's lock";
    other.kill();
    other.wait();
    // Nobody of that account is left to sweep its object away.
    kf::kobj::ObjectName planted;
    ASSERT_EQ(kf::kobj::parseObjectName("Global\\Planted", planted), ERROR_SUCCESS);
    EXPECT_EQ(::unlink(kf::kobj::objectFilePath(planted).c_str()), 0);
}

TEST(OtherAccount, WaitTablesAreTheOwnersOnly)
{
    kf::testing::TempRoot root;
    const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, "Global\\Shared");
    ASSERT_NE(event, 0u);
    ASSERT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);  // makes this process's wait table
    const auto tables = objectFiles(std::string(kf::kobj::kDoorbellFilePrefix) + std::to_string(::getpid()) + "-");
    ASSERT_EQ(tables.size(), 1u);
    struct stat status{};
    ASSERT_EQ(::stat((std::string(kf::kobj::objectFolder()) + "/" + tables[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "a wait table is its owner's only";
    CloseHandle(event);
}

TEST(Leftovers, ObjectsAndTablesOfAKilledProcessGoWithTheNextSweepOfAnyRoot)
{
    std::string prefixes[2];
    {
        kf::testing::TempRoot killedRoot;
        prefixes[0] = kf::kobj::namespacePrefix(kf::kobj::Scope::Global);
        prefixes[1] = kf::kobj::namespacePrefix(kf::kobj::Scope::User);
        Notice made;
        ChildProcess killed([&]() -> int {
            const HANDLE global = CreateEvent(nullptr, TRUE, FALSE, "Global\\Left");
            const HANDLE own = CreateMutex(nullptr, TRUE, "LeftMutex");
            if (!global || !own || WaitForSingleObject(global, 10) != WAIT_TIMEOUT) return 1;
            made.post();
            for (;;) ::pause();
        });
        ASSERT_TRUE(made.receive());
        const std::string table = std::string(kf::kobj::kDoorbellFilePrefix) + std::to_string(killed.pid()) + "-";
        ASSERT_EQ(objectFiles(prefixes[0]).size() + objectFiles(prefixes[1]).size(), 2u) << "fixture: both objects exist";
        ASSERT_EQ(objectFiles(table).size(), 1u) << "fixture: the child's wait table exists";
        killed.kill();
        killed.wait();
        EXPECT_EQ(objectFiles(prefixes[0]).size() + objectFiles(prefixes[1]).size(), 2u) << "killed: nothing closed them";

        // The sweep runs under another root, as a later service or listing would.
        kf::testing::TempRoot laterRoot;
        EXPECT_FALSE(isListed("Global\\Left"));
        EXPECT_TRUE(objectFiles(table).empty());
    }
    EXPECT_TRUE(objectFiles(prefixes[0]).empty());
    EXPECT_TRUE(objectFiles(prefixes[1]).empty());
}

} // namespace
