/*
 * Runs SharedFiles::prepare on real files below a temporary root and checks what it leaves on disk
 * and what it reports. The fixture ties a fresh root, a Recorder and a SharedFiles together; a
 * test lays out files, calls prepare, then compares stat text from before and after and searches
 * the recorded warnings. Files that prepare refuses must stay untouched while it still returns
 * true; false is expected only for a round skipped because the mutex is held. The fixture skips
 * its tests where the user cannot use the scanner group, and the row with a foreign owner also
 * needs root.
 */
#include "platform/core/Files.h"
#include "platform/core/IniFile.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "service/SharedFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace kf::deviceservice;
namespace fs = std::filesystem;

// "<mode> <group> <owner> <type> <links>" as stat(1) tells it, without following a symbolic link.
std::string statOf(const fs::path& path, const char* format = "%a %G %U %F %h")
{
    int status = -1;
    std::string out = kf::testing::programOutput({"stat", "-c", format, path.string()}, &status);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // An absent path gives "missing" instead of a failure, so its state can be compared before and
    // after like any other.
    return status == 0 ? out : "missing";
}

// A folder's "<mode> <group> <owner> <type>" (its link count follows its subfolders).
std::string folderStat(const fs::path& path) { return statOf(path, "%a %G %U %F"); }

// Uses the effective user, because that is who owns the files this process creates.
std::string me()
{
    const passwd* user = ::getpwuid(::geteuid());
    return user ? user->pw_name : std::to_string(::geteuid());
}

bool isRoot() { return ::geteuid() == 0; }

// Whether this user may give files to the scanner group, as the service does.
bool canUseScannerGroup()
{
    const group* scanner = ::getgrnam("scanner");
    if (!scanner) return false;
    // The effective group is checked by itself because getgroups need not include it in its list.
    if (isRoot() || ::getegid() == scanner->gr_gid) return true;
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    // getgroups returns -1 on failure, for instance with more than 256 groups; the loop then does
    // not run and the answer is false.
    for (int i = 0; i < count; ++i)
        if (groups[i] == scanner->gr_gid) return true;
    return false;
}

// The ASSERT macros need a void function and leave only this function, not the calling test.
// lchown changes a link itself, never its target.
void giveToNobody(const fs::path& path)
{
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
}

// The callbacks from report capture this, so a Recorder must stay at its address and outlive the
// SharedFiles that was given them.
struct Recorder {
    std::vector<std::string> warnings;
    std::vector<std::string> traces;
    PeripheryReport report()
    {
        return {.trace = [this](std::string_view text) { traces.emplace_back(text); },
                .warning = [this](std::string_view text) { warnings.emplace_back(text); }};
    }
    bool warned(std::string_view part) const
    {
        for (const auto& w : warnings)
            if (w.find(part) != std::string::npos) return true;
        return false;
    }
};

class SharedFilesTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running. With umask 022 a file created as 666
    // ends up 644, so a 664 in a test shows that the mode was set explicitly.
    void SetUp() override
    {
        if (!canUseScannerGroup()) GTEST_SKIP() << "needs the scanner group and this user in it (or root)";
        ::umask(022);  // the usual umask: group write comes from the service, not from the umask
    }
    fs::path common() const { return kf::core::folderPath(kf::core::Folder::CommonAppData); }
    fs::path settings() const { return common() / "Trevalon" / "Settings"; }
    fs::path deviceSettings() const { return settings() / "DeviceSettings.set"; }
    // An empty name leaves a trailing separator, so parent_path of calibration("") is the "Virtual
    // Scanner" folder itself.
    fs::path calibration(std::string_view name) const { return common() / "Trevalon" / "Virtual Scanner" / name; }

    kf::testing::TempRoot m_root;
    Recorder m_recorder;
    // Declared after m_recorder, whose callbacks it holds, so it is built later and destroyed
    // first.
    SharedFiles m_files{m_recorder.report()};
};

TEST_F(SharedFilesTest, MissingDeviceSettingsIsMadeEmptyInGroupFolders)
{
    ASSERT_TRUE(m_files.prepare());
    // 3775 is 775 plus setgid (2000), which gives new files the folder's group, and sticky (1000),
    // which lets only the owner of a file or of the folder, or root, remove or rename it.
    EXPECT_EQ(folderStat(common() / "Trevalon"), "3775 scanner " + me() + " directory");
    EXPECT_EQ(folderStat(settings()), "3775 scanner " + me() + " directory");
    // stat says "regular empty file" for size 0 and "regular file" once there is content, so the
    // type text also checks the size.
    EXPECT_EQ(statOf(deviceSettings()), "664 scanner " + me() + " regular empty file 1");
    // A shared file no scanner here has written yet is named in the traces; its absence is no warning.
    EXPECT_TRUE(std::any_of(m_recorder.traces.begin(), m_recorder.traces.end(),
                            [](const std::string& t) { return t.find("Shading.bin not shared: it does not exist") != std::string::npos; }));
    EXPECT_FALSE(m_recorder.warned("Shading.bin"));

    // The tray rewrites the file through a companion renamed over it: mode and group stay.
    kf::core::IniFile::write(deviceSettings(), "Virtual Scanner", "Mutex", "one");
    EXPECT_EQ(statOf(deviceSettings()), "664 scanner " + me() + " regular file 1");
    EXPECT_EQ(kf::core::IniFile::read(deviceSettings(), "Virtual Scanner", "Mutex", ""), "one");
}

// Each row prepares one DeviceSettings.set fixture. A row with a warning expects the fixture exactly as it
// was; a row without one expects the shared modes.
struct SettingsCase {
    const char* why;
    // A plain function pointer, so the rows' lambdas cannot capture anything and get both paths as
    // arguments.
    void (*make)(const fs::path& file, const fs::path& outside);
    bool needsRoot;
    const char* content;  // what the file (or the link's target) holds afterwards
    const char* warning;  // part of the warning; empty when the file is shared
};

const SettingsCase kSettingsCases[] = {
    {"content is kept, mode and group are fixed",
     [](const fs::path& file, const fs::path&) {
         kf::testing::writeTestFile(file, "[A]\nK=V\n");
         fs::permissions(file, fs::perms(0600));
     },
     false, "[A]\nK=V\n", ""},
    {"another user's unreadable file is not emptied",
     [](const fs::path& file, const fs::path&) {
         kf::testing::writeTestFile(file, "[A]\nK=theirs\n");
         fs::permissions(file, fs::perms(0600));
         giveToNobody(file);
     },
     true, "[A]\nK=theirs\n", "another user"},
    {"a symbolic link to a file outside is refused",
     [](const fs::path& file, const fs::path& outside) {
         kf::testing::writeTestFile(outside, "secret");
         fs::permissions(outside, fs::perms(0600));
         fs::create_symlink(outside, file);
     },
     false, "secret", "symbolic link"},
    {"a hard link is refused",
     [](const fs::path& file, const fs::path& outside) {
         // Both names share one inode, so a mode or group change made through the settings name
         // would also show on the outside file. The link count of 2 is what the warning quotes.
         kf::testing::writeTestFile(outside, "linked");
         fs::permissions(outside, fs::perms(0600));
         fs::create_hard_link(outside, file);
     },
     false, "linked", "2 hard links"},
};

TEST_F(SharedFilesTest, ExistingDeviceSettingsIsChangedOnlyWhenItIsThisUsersOwnFile)
{
    for (const auto& c : kSettingsCases) {
        SCOPED_TRACE(c.why);
        if (c.needsRoot && !isRoot()) {
            std::printf("skipped row \"%s\": giving a file to nobody needs root\n", c.why);
            continue;
        }
        // All rows share one root and one SharedFiles, so each starts by clearing the folders, the
        // outside file and the warnings. A leftover warning could otherwise satisfy a later row.
        fs::remove_all(common());
        const fs::path outside = m_root.path() / "outside.txt";
        fs::remove(outside);
        m_recorder.warnings.clear();
        fs::create_directories(settings());
        c.make(deviceSettings(), outside);
        // Taken after make and without following links, so for the symbolic link row it describes
        // the link and outsideFixture its target.
        const std::string fixture = statOf(deviceSettings());
        const std::string outsideFixture = statOf(outside);
        // A refused file is a warning, not a failure, so prepare returns true for every row.
        ASSERT_TRUE(m_files.prepare());
        if (c.warning[0]) {
            EXPECT_EQ(statOf(deviceSettings()), fixture) << "left exactly as it was";
            EXPECT_TRUE(m_recorder.warned(c.warning)) << "the warning names why";
        } else {
            EXPECT_EQ(statOf(deviceSettings()), "664 scanner " + me() + " regular file 1");
        }
        // Rows that make no outside file compare "missing" with "missing".
        EXPECT_EQ(statOf(outside), outsideFixture) << "nothing outside the folder changes";
        EXPECT_EQ(kf::core::readFile(fs::exists(outside) ? outside : deviceSettings()), c.content);
    }
}

TEST_F(SharedFilesTest, FifoAndSymlinkedFolderAreRefusedWithoutBlocking)
{
    // A FIFO where calibration.dat should be: opening it for reading would wait for a writer.
    fs::create_directories(calibration("").parent_path());
    ASSERT_EQ(::mkfifo(calibration("calibration.dat").c_str(), 0600), 0);
    // The settings folder is a link to a folder elsewhere.
    const fs::path elsewhere = m_root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // 700 differs from the 3775 of a shared folder, so a mode change made through the link would
    // show.
    fs::permissions(elsewhere, fs::perms(0700));
    fs::create_directories(common() / "Trevalon");
    fs::create_directory_symlink(elsewhere, settings());

    const std::string fifo = statOf(calibration("calibration.dat"));
    // Runs on another thread so that a blocking open shows up as a timeout at wait_for.
    auto done = std::async(std::launch::async, [this] { return m_files.prepare(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "prepare blocked";
    EXPECT_TRUE(done.get());
    EXPECT_EQ(statOf(calibration("calibration.dat")), fifo);
    EXPECT_TRUE(m_recorder.warned("a FIFO"));
    EXPECT_TRUE(m_recorder.warned("symbolic link"));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
    EXPECT_EQ(statOf(elsewhere).substr(0, 3), "700");
    EXPECT_EQ(folderStat(common() / "Trevalon"), "3775 scanner " + me() + " directory");
}

TEST_F(SharedFilesTest, CalibrationDatAloneIsSharedAndItsMissingOrgIsLeftAlone)
{
    kf::testing::writeTestFile(calibration("calibration.dat"), "calibrated");
    fs::permissions(calibration("calibration.dat"), fs::perms(0600));
    ASSERT_TRUE(m_files.prepare());
    EXPECT_EQ(statOf(calibration("calibration.dat")), "664 scanner " + me() + " regular file 1");
    EXPECT_EQ(kf::core::readFile(calibration("calibration.dat")), "calibrated");
    EXPECT_FALSE(fs::exists(calibration("calibration.org"))) << "a missing file is not made";
    // 755 is what a new folder gets under umask 022, unlike the 3775 of the settings folder.
    EXPECT_EQ(statOf(calibration("").parent_path()).substr(0, 3), "755") << "model folders are not changed";
    // The other models were never calibrated here: their folders and this model's other file are absent by
    // design, which is no warning.
    for (const auto& warning : m_recorder.warnings) {
        EXPECT_EQ(warning.find("calibration"), std::string::npos) << warning;
        EXPECT_EQ(warning.find("does not exist"), std::string::npos) << warning;
    }
}

TEST_F(SharedFilesTest, MissingGroupGivesTheUsersGroupWithOneWarning)
{
    // The group name is fixed at construction, so this test builds its own pair instead of using
    // the fixture's.
    Recorder recorder;
    SharedFiles files(recorder.report(), "kf-no-such-group");
    ASSERT_TRUE(files.prepare());
    const group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(statOf(deviceSettings()), "664 " + std::string(own->gr_name) + " " + me() + " regular empty file 1");
    EXPECT_EQ(statOf(settings()).substr(0, 4), "3775");
    int groupWarnings = 0;
    // Each match adds 1. The group is needed for several folders and files, yet its absence may be
    // reported only once.
    for (const auto& w : recorder.warnings) groupWarnings += w.find("kf-no-such-group") != std::string::npos;
    EXPECT_EQ(groupWarnings, 1);
    EXPECT_TRUE(recorder.warned("other users cannot write"));
}

TEST_F(SharedFilesTest, HeldSecurityMutexSkipsTheRoundAndTheNextOneDoesTheWork)
{
    std::promise<void> held;
    std::promise<void> release;
    // A separate thread must hold the mutex, because a thread that already owns one can take it
    // again without waiting. The same thread must also release it.
    std::thread holder([&] {
        const HANDLE mutex = CreateMutex(nullptr, TRUE, "Global\\KF_SECURITY");
        held.set_value();
        release.get_future().wait();
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    // Waits until the holder owns the mutex; otherwise prepare could get there first and succeed.
    held.get_future().wait();
    Recorder recorder;
    SharedFiles files(recorder.report(), "scanner", 100);
    EXPECT_FALSE(files.prepare());
    EXPECT_TRUE(recorder.warned("KF_SECURITY"));
    EXPECT_FALSE(fs::exists(deviceSettings())) << "the skipped round did nothing";
    release.set_value();
    // The join ensures the mutex is released before the second round, which reuses the same object
    // to show that a skipped round does not spoil it.
    holder.join();
    EXPECT_TRUE(files.prepare());
    EXPECT_EQ(statOf(deviceSettings()), "664 scanner " + me() + " regular empty file 1");
}

} // namespace
