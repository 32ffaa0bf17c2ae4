// The device locks across processes: a forked child holds or abandons a device's mutex, the test's
// CHALMutex objects lock, probe and release against it.
#include "ChildProcess.h"

#include "platform/core/IniFile.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "tray/DeviceSettings.h"
#include "tray/ExeModule.h"
#include "tray/HALMutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using namespace kf::kobj::testing;
using kf::tray::CHALMutex;

namespace {

const std::string kFlatbed = std::string(kf::tray::kCombinationFlatbedModel);
// The " #1" is the unit number; it is carried over into the names of both mutexes.
const std::string kCombo = std::string(kf::tray::kCombinationModel) + " #1";
constexpr const char* kFeeder = "Brenholt DF-20";

// The shared device settings file; its folders are made by the call.
std::filesystem::path settingsFile()
{
    const auto file = kf::tray::deviceSettingsPath();
    EXPECT_EQ(file, kf::core::folderPath(kf::core::Folder::CommonAppData) / "Trevalon" / "Settings" / "DeviceSettings.set");
    return file;
}

// What another thread of this process sees: true when it can take the named mutex at once.
bool isFree(const std::string& name)
{
    // Probes from a second thread because a Win32 mutex is recursive: the owning thread would get
    // it again and see it as free. A name that doesn't exist counts as not free.
    bool free = false;
    std::thread probe([&] {
        const HANDLE mutex = OpenMutex(SYNCHRONIZE, FALSE, name.c_str());
        if (!mutex) return;
        const DWORD result = WaitForSingleObject(mutex, 0);
        free = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0;
        // Given back before the thread ends, or the probe itself would leave the mutex abandoned.
        if (free) ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    probe.join();
    return free;
}

// A child that holds the named mutex until it is killed.
class Holder {
public:
    // The child posts its notice only once it owns the mutex, so ready() returning true means that
    // the lock is really held.
    explicit Holder(const std::string& name)
        : m_child([this, name] {
              const HANDLE mutex = CreateMutex(nullptr, FALSE, name.c_str());
              if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 3;
              m_notice.post();
              ::pause();
              return 0;
          })
    {
    }
    bool ready() { return m_notice.receive().has_value(); }
    void kill()
    {
        // Waiting for the child's end makes sure the process is gone before the test tries the
        // mutex again.
        m_child.kill();
        m_child.wait();
    }

private:
    // Must stay declared before m_child: members are built in this order, and the child uses the
    // notice as soon as it starts.
    Notice m_notice;
    ChildProcess m_child;
};

class HALMutexTest : public ::testing::Test {
protected:
    kf::testing::TempRoot root;
    kf::tray::CExeModule module;
};

TEST_F(HALMutexTest, CombinationDeviceLocksItsFlatbedThenTheCompanionOrNothing)
{
    // Written before the lock is constructed, since the companion is already known then, ahead of
    // Create().
    kf::core::IniFile::write(settingsFile(), kFlatbed, "ADFComboName", kFeeder);
    CHALMutex lock(kCombo);
    EXPECT_EQ(lock.mutexName(), "Global\\" + kFlatbed + " #1") << "the combination shares its flatbed's mutex";
    ASSERT_NE(lock.companion(), nullptr);
    EXPECT_EQ(lock.companion()->mutexName(), std::string("Global\\") + kFeeder + " #1");
    ASSERT_TRUE(lock.Create());

    Holder feeder(lock.companion()->mutexName());
    ASSERT_TRUE(feeder.ready());
    // The flatbed is taken first and the feeder then times out. The flatbed must be given back, or
    // a failed Lock would block other users of it.
    EXPECT_FALSE(lock.Lock(200)) << "the companion is held by another process";
    EXPECT_EQ(lock.ownerThread(), 0u);
    EXPECT_TRUE(isFree(lock.mutexName())) << "the flatbed mutex is released again";

    feeder.kill();
    ASSERT_TRUE(lock.Lock(2000)) << "the feeder's holder died: its mutex is taken over";
    EXPECT_FALSE(isFree(lock.mutexName()));
    EXPECT_FALSE(isFree(lock.companion()->mutexName()));
    EXPECT_TRUE(lock.ReleaseAll());
    EXPECT_TRUE(isFree(lock.mutexName()));
    EXPECT_TRUE(isFree(lock.companion()->mutexName()));
}

TEST_F(HALMutexTest, HeldObjectRefusesEveryFurtherLockUntilReleased)
{
    CHALMutex lock("Scanner #2");
    ASSERT_TRUE(lock.Create());
    ASSERT_TRUE(lock.Lock(500));
    EXPECT_FALSE(lock.Lock(500)) << "even its owner thread, although the mutex itself is recursive";
    // Asserts the refusal from a thread that doesn't own the mutex as well, so both kinds of
    // caller are covered.
    std::thread other([&] { EXPECT_FALSE(lock.Lock(0)); });
    other.join();
    EXPECT_TRUE(lock.ReleaseAll());
    // Had the refused call raised the recursion count, one release would not be enough and the
    // probe would fail.
    EXPECT_TRUE(isFree(lock.mutexName())) << "one ReleaseAll frees it: the refused Lock took nothing";
    EXPECT_TRUE(lock.Lock(500));
    EXPECT_TRUE(lock.ReleaseAll());

    CHALMutex unopened("Scanner #3");
    EXPECT_FALSE(unopened.Lock(0)) << "no handle before Create";
    EXPECT_FALSE(unopened.ReleaseAll());
}

TEST_F(HALMutexTest, FreeMutexIsNotLockedWithoutAskingTheCompanion)
{
    kf::core::IniFile::write(settingsFile(), kFlatbed, "ADFComboName", kFeeder);
    CHALMutex lock(kCombo);
    ASSERT_TRUE(lock.Create());
    ASSERT_NE(lock.companion(), nullptr);
    Holder feeder(lock.companion()->mutexName());
    ASSERT_TRUE(feeder.ready());
    // The result may be false although Lock() would fail now, so IsLocked() is no promise that a
    // lock will succeed.
    EXPECT_FALSE(lock.IsLocked()) << "the flatbed is free; the held companion is not asked";

    Holder flatbed(lock.mutexName());
    ASSERT_TRUE(flatbed.ready());
    EXPECT_TRUE(lock.IsLocked());
}

TEST_F(HALMutexTest, MutexOfAKilledOwnerIsTakenByTheNextLock)
{
    ASSERT_FALSE(std::filesystem::exists(settingsFile()));
    const std::string device = kCombo;
    Notice locked;
    // The child makes its own CHALMutex after the fork and is killed while holding it, so no
    // destructor releases the mutex.
    ChildProcess owner([&] {
        CHALMutex lock(device);
        if (!lock.Create() || !lock.Lock(500)) return 3;
        locked.post();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(locked.receive());
    owner.kill();
    owner.wait();

    CHALMutex lock(device);
    EXPECT_EQ(lock.companion(), nullptr) << "no ADFComboName: the flatbed mutex only";
    // Constructing the lock leaves an empty key in the settings file, which did not exist at the
    // start of the test.
    EXPECT_EQ(kf::core::IniFile::readSection(settingsFile(), kFlatbed),
              (std::vector<std::pair<std::string, std::string>>{{"ADFComboName", ""}}))
        << "the missing key is written empty";
    ASSERT_TRUE(lock.Create());
    EXPECT_TRUE(lock.Lock(2000)) << "an abandoned mutex belongs to the waiter that got it";
    EXPECT_NE(lock.ownerThread(), 0u);
    EXPECT_FALSE(isFree(lock.mutexName()));
    EXPECT_TRUE(lock.ReleaseAll());
    EXPECT_TRUE(isFree(lock.mutexName()));
}

TEST_F(HALMutexTest, RepeatedCreateKeepsOneHandle)
{
    kf::core::IniFile::write(settingsFile(), kFlatbed, "ADFComboName", kFeeder);
    std::string names[2];
    {
        CHALMutex lock(kCombo);
        // Further calls must succeed without opening more handles; a lost one would keep the named
        // object alive after the block.
        for (int press = 0; press < 3; ++press) ASSERT_TRUE(lock.Create());
        // Copied out because the names are needed after the lock and its companion are gone.
        names[0] = lock.mutexName();
        names[1] = lock.companion()->mutexName();
    }
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kf::kobj::openAnyObject(name.c_str()), 0u) << "every handle closed with the object";
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
}

TEST_F(HALMutexTest, CompanionNamedLikeTheCombinationEndsTheChain)
{
    kf::core::IniFile::write(settingsFile(), kFlatbed, "ADFComboName", std::string(kf::tray::kCombinationModel));
    CHALMutex lock(kCombo);
    ASSERT_NE(lock.companion(), nullptr);
    // The companion keeps the combination's own name instead of being mapped to the flatbed. The
    // pair therefore uses two different mutexes, and looking for a further companion would find
    // the same setting again without end.
    EXPECT_EQ(lock.companion()->mutexName(), "Global\\" + kCombo);
    EXPECT_EQ(lock.companion()->companion(), nullptr) << "a companion never has a companion of its own";
    ASSERT_TRUE(lock.Create());
    EXPECT_TRUE(lock.Lock(500));
    EXPECT_TRUE(lock.ReleaseAll());
}

} // namespace
