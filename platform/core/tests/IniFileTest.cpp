/*
 * Exercises reading and rewriting INI files through static calls that each name the file, so no
 * parsed state is held between them here. Lookups ignore case, while the text on disk keeps the
 * spelling first written. A write replaces one key and keeps the rest, including comments, and
 * must hold up against another process writing the same file.
 */
#include "platform/core/IniFile.h"

#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace kf::core;
namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    kf::testing::TempRoot root;
    // Depends on root being declared first, since its initialiser uses root.path(). The file
    // itself does not exist until a test writes it.
    fs::path file = root.path() / "DeviceSettings.set";
};

TEST_F(IniFileTest, SectionsAndKeysAreCaseInsensitiveAndKeepTheirFirstCase)
{
    IniFile::write(file, "Scanner One", "Lock", "1");
    IniFile::write(file, "SCANNER ONE", "lock", "2");
    IniFile::write(file, "scanner one", "Other", "x");
    EXPECT_EQ(IniFile::read(file, "scanner ONE", "LOCK"), "2");
    EXPECT_EQ(IniFile::sectionNames(file), std::vector<std::string>{"Scanner One"});
    const auto section = IniFile::readSection(file, "Scanner one");
    ASSERT_EQ(section.size(), 2u);
    EXPECT_EQ(section[0], (std::pair<std::string, std::string>{"Lock", "2"}));
    // Compares the whole file: the second write changed the value in place, and the third added
    // its key to the existing section instead of opening a new one.
    EXPECT_EQ(readFile(file), "[Scanner One]\nLock=2\nOther=x\n");
}

TEST_F(IniFileTest, ReadsDefaultsAndDeletesKeysAndSections)
{
    EXPECT_EQ(IniFile::read(file, "none", "key", "dflt"), "dflt") << "missing file";
    EXPECT_EQ(IniFile::readInt(file, "none", "key", 7), 7);
    kf::testing::writeTestFile(file, "; comment\r\n[A]\r\nn=12abc\r\nq=\"quoted\"\r\n[B]\r\nk=v\r\n");
    EXPECT_EQ(IniFile::readInt(file, "a", "n", 0), 12) << "leading digits, as the profile reader takes them";
    EXPECT_EQ(IniFile::read(file, "a", "q"), "quoted");
    // An absent value deletes the key; an absent key, as in the later call for B, deletes the
    // whole section.
    IniFile::write(file, "A", "n", std::nullopt);
    EXPECT_EQ(IniFile::read(file, "A", "n", "gone"), "gone");
    IniFile::write(file, "B", std::nullopt, std::nullopt);
    EXPECT_EQ(IniFile::sectionNames(file), std::vector<std::string>{"A"});
    EXPECT_NE(readFile(file).find("; comment"), std::string::npos) << "comments survive a rewrite";
}

TEST_F(IniFileTest, ReadsUtf16Files)
{
    const std::u16string text = u"[S]\r\nName=Caf\u00e9\r\n";
    // The byte order mark FF FE announces little-endian UTF-16, which is why the loop appends the
    // low byte of each unit first. U+00E9 is stored as E9 00 and must come back as the UTF-8 bytes
    // C3 A9.
    std::string bytes("\xFF\xFE", 2);
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    kf::testing::writeTestFile(file, bytes);
    EXPECT_EQ(IniFile::read(file, "s", "name"), "Caf\xC3\xA9");
}

TEST_F(IniFileTest, WriteLeavesNoCompanionAndKeepsTheOldFileOnFailure)
{
    IniFile::write(file, "S", "k", "v");
    // A .lock file beside the settings is expected to remain; a temporary file with another
    // extension would fail here.
    for (const auto& entry : fs::directory_iterator(root.path()))
        EXPECT_EQ(entry.path().extension(), entry.path() == file ? ".set" : ".lock") << entry.path();
    // A target that cannot be replaced (a folder of that name) fails and leaves nothing behind.
    const fs::path folderTarget = root.path() / "dir.ini";
    fs::create_directory(folderTarget);
    EXPECT_ANY_THROW(IniFile::write(folderTarget, "S", "k", "v"));
    EXPECT_TRUE(fs::is_directory(folderTarget));
    EXPECT_EQ(IniFile::read(file, "S", "k"), "v");
}

TEST_F(IniFileTest, TwoProcessesWritingDifferentKeysLoseNeither)
{
    constexpr int kKeys = 60;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        // The child must leave through _exit: returning would run the fixture's destructors, and
        // with them the clean-up of the folder its parent and sibling still use, and would carry
        // on with the test run.
        if (children[p] == 0) {
            for (int k = 0; k < kKeys; ++k)
                IniFile::write(file, "Devices", "p" + std::to_string(p) + "_" + std::to_string(k), std::to_string(k));
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The keys run from p0_0 to p1_59, 120 in all. If one process rewrote the file from a stale
    // reading, keys of the other would be missing.
    EXPECT_EQ(IniFile::readSection(file, "Devices").size(), 2u * kKeys);
}

} // namespace
