// The default handler of an address scheme, asked of the real xdg-mime with fixture XDG folders.
#include "platform/core/testing/TempRoot.h"
#include "platform/shell/DefaultHandler.h"
#include "platform/shell/tests/XdgFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Gives each test its own XDG folders and two executable scripts of the same name, one of them in
// a folder with a blank. Tests write desktop entries into the user or the system folder, name a
// default, and then ask the functions under test.
class DefaultHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_program = m_root.path() / "bin" / "mailer";
        m_spaced = m_root.path() / "bin dir" / "mailer";
        for (const auto& program : {m_program, m_spaced}) {
            kf::testing::writeTestFile(program, "#!/bin/sh\n");
            ::chmod(program.c_str(), 0755);
        }
    }
    void setDefault(const std::string& id) const { m_xdg.setDefault("x-scheme-handler/mailto", id); }
    // The body follows the lines of the main group, so it can add keys to it or open another
    // group. An id may hold a subfolder, as in "vendor/b.desktop".
    static void writeEntry(const fs::path& folder, const std::string& id, const std::string& body)
    {
        kf::testing::writeTestFile(folder / "applications" / id, "[Desktop Entry]\nType=Application\nName=Mail\n" + body);
    }

    // The order of these members matters: m_xdg is built from the path of m_root, and the three
    // references below bind to members of m_xdg.
    kf::testing::TempRoot m_root;
    const kf::shell::testing::XdgFolders m_xdg{m_root.path()};
    const fs::path& m_user = m_xdg.user;
    const fs::path& m_system = m_xdg.system;
    const fs::path& m_config = m_xdg.config;
    fs::path m_program, m_spaced;
};

// The steps build on each other's files, each changing one thing, so their order cannot be changed
// freely. The program gets its execute permission back before the hidden entry is tried, so that
// only Hidden can explain the empty answer there.
TEST_F(DefaultHandler, NamesTheProgramOfAVisibleEntryWhoseProgramRuns)
{
    EXPECT_FALSE(kf::shell::defaultSchemeHandler("mailto")) << "no handler set";

    setDefault("mail.desktop");
    EXPECT_FALSE(kf::shell::defaultSchemeHandler("mailto")) << "the named entry does not exist";

    writeEntry(m_system, "mail.desktop", "Exec=" + m_program.string() + " %u\n");
    EXPECT_EQ(kf::shell::defaultSchemeHandler("mailto"), m_program);

    ::chmod(m_program.c_str(), 0644);
    EXPECT_FALSE(kf::shell::defaultSchemeHandler("mailto")) << "the program is not executable";
    ::chmod(m_program.c_str(), 0755);

    writeEntry(m_user, "mail.desktop", "Hidden=true\nExec=" + m_program.string() + " %u\n");
    EXPECT_FALSE(kf::shell::defaultSchemeHandler("mailto")) << "the user's hidden copy removes the system's entry";

    // Replaces the hidden user copy. The system entry still names m_program, so getting sh shows
    // which of the two was read.
    writeEntry(m_user, "mail.desktop", "Exec=sh -c true\n");
    const auto onPath = kf::shell::defaultSchemeHandler("mailto");
    ASSERT_TRUE(onPath) << "a visible user entry comes before the system's";
    // Only the file name is compared, since the folder of sh depends on the machine's PATH.
    EXPECT_EQ(onPath->filename(), "sh");
}

struct EntryCase {
    const char* why;
    std::string body;
    bool found;
};

TEST_F(DefaultHandler, DesktopEntriesStartOnlyExistingVisiblePrograms)
{
    // The first row names a file directly below the root, while the script is in "bin". In the
    // second, the blank ends the program's path after ".../bin", which is a folder. The last row
    // has an Exec line, but under another group's heading, so it does not count for the main
    // entry.
    const EntryCase cases[] = {
        {"path of a missing program", "Exec=" + m_root.path().string() + "/mailer %u\n", false},
        {"unquoted path cut at its blank", "Exec=" + m_spaced.string() + " %u\n", false},
        {"quoted path with a blank", "Exec=\"" + m_spaced.string() + "\" -compose %u\n", true},
        {"program found on PATH", "Exec=sh -c true\n", true},
        {"program missing from PATH", "Exec=no-such-mailer-program %u\n", false},
        {"hidden entry", "Hidden=true\nExec=sh\n", false},
        {"Hidden=false is visible", "Hidden=false\nExec=sh\n", true},
        {"no Exec line", "Comment=nothing to start\n", false},
        {"Exec of another group only", "[Desktop Action New]\nExec=sh\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path entry = m_root.path() / "entry.desktop";
        // The entry lies outside the applications folders, as desktopEntryProgram takes a path and
        // no lookup by id is involved.
        kf::testing::writeTestFile(entry, "[Desktop Entry]\nType=Application\n" + c.body);
        EXPECT_EQ(kf::shell::desktopEntryProgram(entry).has_value(), c.found);
    }
}

} // namespace

TEST_F(DefaultHandler, TheEntryNameIsAskedOfXdgMimeAndItsFilesStampShowsChanges)
{
    // The first stamp is the base for the later comparisons; asking twice without a change must
    // give the same text, or a caller comparing stamps would see changes that never happened.
    const std::string empty = kf::shell::defaultHandlerFilesStamp();
    EXPECT_EQ(kf::shell::defaultHandlerFilesStamp(), empty) << "nothing changed";
    EXPECT_FALSE(kf::shell::defaultSchemeHandlerId("mailto", 260)) << "no handler set";

    writeEntry(m_system, "mail.desktop", "Exec=sh %u\n");
    setDefault("mail.desktop");
    const std::string set = kf::shell::defaultHandlerFilesStamp();
    EXPECT_NE(set, empty) << "the user's mimeapps.list appeared";
    EXPECT_EQ(kf::shell::defaultSchemeHandlerId("mailto", 260), "mail.desktop");
    // "mail.desktop" has 12 characters, so a limit of 11 gives no answer at all rather than a
    // shortened name.
    EXPECT_FALSE(kf::shell::defaultSchemeHandlerId("mailto", 11)) << "a name longer than allowed";

    writeEntry(m_system, "other.desktop", "Exec=sh %u\n");
    setDefault("other.desktop");
    EXPECT_NE(kf::shell::defaultHandlerFilesStamp(), set) << "the list was rewritten";
    kf::testing::writeTestFile(m_system / "applications" / "mimeapps.list", "[Default Applications]\n");
    EXPECT_NE(kf::shell::defaultHandlerFilesStamp(), set) << "a system list appeared";
}

TEST_F(DefaultHandler, TheDefaultProgramOfAFileTypeIsAskedLikeThatOfAScheme)
{
    EXPECT_FALSE(kf::shell::defaultTypeHandler("application/pdf")) << "no default set";
    writeEntry(m_system, "viewer.desktop", "Exec=" + m_program.string() + " %f\n");
    writeEntry(m_system, "mail.desktop", "Exec=sh %u\n");
    // Both defaults stand in one list, so the answers below show that each question picks its own
    // line. The scheme is asked for as "mailto" but listed under "x-scheme-handler/mailto".
    kf::testing::writeTestFile(m_config / "mimeapps.list",
                               "[Default Applications]\napplication/pdf=viewer.desktop\nx-scheme-handler/mailto=mail.desktop\n");
    EXPECT_EQ(kf::shell::defaultTypeHandler("application/pdf"), m_program);
    EXPECT_EQ(kf::shell::defaultTypeHandlerId("application/pdf", 260), "viewer.desktop");
    EXPECT_EQ(kf::shell::defaultSchemeHandlerId("mailto", 260), "mail.desktop") << "a scheme is its own type";
    EXPECT_FALSE(kf::shell::defaultTypeHandler("image/png")) << "another type has no default";

    // The user's copy has the same id as the system's entry and takes its place, although the list
    // of defaults still names it and its program still runs.
    writeEntry(m_user, "viewer.desktop", "Hidden=true\nExec=" + m_program.string() + " %f\n");
    EXPECT_FALSE(kf::shell::defaultTypeHandler("application/pdf")) << "the user's hidden copy removes the entry";
}

TEST_F(DefaultHandler, DesktopEntriesAreCountedInTheApplicationsFoldersAndOneLevelBelow)
{
    // The count starts at 0 because the XDG folders belong to the fixture, so entries installed on
    // the machine do not show.
    EXPECT_EQ(kf::shell::countDesktopEntries(), 0u);
    writeEntry(m_user, "a.desktop", "");
    writeEntry(m_user, "vendor/b.desktop", "");
    writeEntry(m_user, "vendor/deeper/c.desktop", "");  // two levels down: not counted
    writeEntry(m_system, "d.desktop", "");
    kf::testing::writeTestFile(m_system / "applications" / "mimeinfo.cache", "");
    fs::create_directories(m_system / "applications" / "folder.desktop");
    // The three are a.desktop, vendor/b.desktop and d.desktop. The cache file has another
    // extension, and folder.desktop is a folder despite its name.
    EXPECT_EQ(kf::shell::countDesktopEntries(), 3u);
    // Links are followed: to an entry and to a folder of entries they count, a dangling one does not.
    const fs::path applications = m_user / "applications";
    fs::create_symlink(applications / "a.desktop", applications / "linked.desktop");
    fs::create_directory_symlink(applications / "vendor", applications / "linked-vendor");
    fs::create_symlink(applications / "gone", applications / "dangling.desktop");
    // Two more than before: linked.desktop, and b.desktop seen a second time through
    // linked-vendor. The same file reached by two paths counts twice.
    EXPECT_EQ(kf::shell::countDesktopEntries(), 5u);
}

TEST_F(DefaultHandler, AKeptTypeHandlerAsksXdgMimeAgainOnlyWhenTheListsOfDefaultsChange)
{
    writeEntry(m_system, "viewer.desktop", "Exec=" + m_program.string() + " %f\n");
    writeEntry(m_system, "shell.desktop", "Exec=sh %f\n");
    kf::testing::writeTestFile(m_config / "mimeapps.list", "[Default Applications]\napplication/pdf=viewer.desktop\n");
    // The first ask happens while PATH is intact, so there is an answer to keep before xdg-mime is
    // taken away.
    kf::shell::KeptTypeHandler kept("application/pdf");
    EXPECT_EQ(kept.program(), m_program);

    // Without xdg-mime on PATH, an answer can only come from what was kept.
    const std::string path = std::getenv("PATH");
    const fs::path empty = m_root.path() / "no-programs";
    fs::create_directories(empty);
    setenv("PATH", empty.c_str(), 1);
    // The viewer's Exec line holds a full path, so its program is found even with no usable PATH.
    EXPECT_EQ(kept.program(), m_program) << "the lists did not change: xdg-mime is not asked again";
    writeEntry(m_user, "viewer.desktop", "Hidden=true\nExec=" + m_program.string() + " %f\n");
    EXPECT_FALSE(kept.program()) << "the entry is read at every ask";
    // Removing the hidden copy brings the system's entry back, so the next answer is not empty
    // because of it.
    fs::remove(m_user / "applications" / "viewer.desktop");

    kf::testing::writeTestFile(m_config / "mimeapps.list", "[Default Applications]\napplication/pdf=shell.desktop\n");
    EXPECT_FALSE(kept.program()) << "changed lists are asked again, and xdg-mime cannot run";
    // PATH is put back before the assertion that can leave the test, so a failure there does not
    // spoil it for later tests. The lists are the same as at the failed ask, so an answer now
    // shows that the failure was not kept.
    setenv("PATH", path.c_str(), 1);
    const auto shell = kept.program();
    ASSERT_TRUE(shell) << "a tool that could not run is tried again";
    EXPECT_EQ(shell->filename(), "sh");
}
