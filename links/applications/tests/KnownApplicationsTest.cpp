// Finding the known image applications by their desktop entries in private data folders.
#include "links/applications/KnownApplications.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace kf::applications;

namespace {

// Checks the search for known image applications against desktop entries that the tests write
// themselves. The fixture points the two XDG data variables below a temporary root, at "home" for
// the user's entries and "system" for the shared ones, so an entry in the first can override one
// with the same id in the second. A test writes its entries, passes a table of names, ids and
// formats to the search and compares the records it gets back with the rows of that table.
class KnownApplicationsDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_DATA_HOME", (m_root.path() / "home").c_str(), 1);
        setenv("XDG_DATA_DIRS", (m_root.path() / "system").c_str(), 1);
    }
    void TearDown() override
    {
        // The variables are removed, not set back to earlier values, so the next test in this
        // process starts with them unset.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
    }
    fs::path entry(const std::string& folder, const std::string& id, const std::string& body)
    {
        const fs::path file = m_root.path() / folder / "applications" / id;
        // The entry's Name is its file id, so a record called "Painter" can only have taken its
        // name from the table row.
        kf::testing::writeTestFile(file, "[Desktop Entry]\nType=Application\nName=" + id + "\n" + body);
        return file;
    }
    kf::testing::TempRoot m_root;
};

TEST_F(KnownApplicationsDesktop, TheFirstUsableIdOfEachRowMakesItsRecord)
{
    const KnownApplication table[] = {
        {"Painter", {"painter.desktop", "org.example.Painter.desktop"}, "BMP,PNG"},
        {"Viewer", {"viewer.desktop"}, "JPG"},
        {"Tried", {"tried.desktop"}, "TIF"},
        {"Broken", {"broken.desktop"}, "GIF"},
        {"Absent", {"absent.desktop"}, "PNG"},
    };
    entry("system", "painter.desktop", "Exec=painter %f\n");
    // The same id in both folders: the user's copy hides the system's, so the search has to go on
    // to the row's second id.
    entry("home", "painter.desktop", "Exec=painter %f\nHidden=true\n");  // the user removed the first id
    const fs::path painter = entry("system", "org.example.Painter.desktop", "Exec=painter --new %U\n");
    const fs::path viewer = entry("system", "viewer.desktop", "Exec=viewer %f\n");
    // TryExec names a program that does not exist, which makes the entry count as not installed
    // although it parses.
    entry("system", "tried.desktop", "TryExec=kf-no-such-program\nExec=tried %f\n");
    // The quote in Exec is never closed, so no command can be made from this entry.
    entry("system", "broken.desktop", "Exec=broken \"%f\n");

    const auto found = findInstalledApplications(table);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "Painter");
    EXPECT_EQ(found[0].executablePath, painter);
    EXPECT_EQ(found[0].formats, "BMP,PNG");
    // Painter's %U takes several files in one start, Viewer's %f takes one; that difference
    // decides supportStacks.
    EXPECT_TRUE(found[0].supportStacks);
    EXPECT_EQ(found[1].name, "Viewer");
    EXPECT_EQ(found[1].executablePath, viewer);
    EXPECT_FALSE(found[1].supportStacks);
}

TEST_F(KnownApplicationsDesktop, TheBuiltInTableFindsGimpUnderEitherId)
{
    // This has to run before the entry is written: it shows that the match below comes from the
    // test's own file.
    EXPECT_TRUE(findInstalledApplications(knownApplications()).empty()) << "nothing leaks in from the system";
    const fs::path gimp = entry("system", "org.gimp.GIMP.desktop", "Exec=gimp-2.10 %U\n");
    const auto found = findInstalledApplications(knownApplications());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "GIMP");
    EXPECT_EQ(found[0].executablePath, gimp);
    EXPECT_TRUE(found[0].supportStacks);
}

} // namespace
