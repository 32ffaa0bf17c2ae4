// Icons of the desktop's icon theme, looked up in icon folders of the test's own.
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace fs = std::filesystem;
using kf::ui::Image;

namespace {

// Points HOME and the XDG data folders into a temporary root, so the lookups meet the icons a test
// installs there and not those of the machine. The environment belongs to the whole process, so it
// is changed before each test and HOME is put back afterwards.
class ThemeIcon : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", (m_root.path() / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root.path() / "user").c_str(), 1);
        setenv("XDG_DATA_DIRS", (m_root.path() / "system").c_str(), 1);
    }
    void TearDown() override
    {
        setenv("HOME", m_home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
    }
    // A square icon of one colour in an icon folder ("<data folder>/icons" or "~/.icons").
    fs::path install(const std::string& base, const std::string& sizeFolder, int size, kf::ui::COLORREF colour)
    {
        // One colour throughout means that scaling leaves every pixel as it was, so a single pixel
        // tells which file was used. Installing again at the same place overwrites the file.
        Image icon(size, size);
        icon.fill(colour);
        const fs::path file = m_root.path() / base / "hicolor" / sizeFolder / "apps/mailer.png";
        fs::create_directories(file.parent_path());
        EXPECT_TRUE(icon.savePng(file));
        return file;
    }
    kf::testing::TempRoot m_root;
    std::string m_home;
};

// Icons pile up from step to step, so each expectation tells which one wins over all those
// installed before it.
TEST_F(ThemeIcon, TheBestSizeOfTheFirstFolderComesAtTheAskedSize)
{
    EXPECT_TRUE(Image::themeIcon("mailer", 32).isNull()) << "not installed";
    install("system/icons", "16x16", 16, kf::ui::RGB(1, 1, 1));
    EXPECT_EQ(Image::themeIcon("mailer", 32).pixel(5, 5), kf::ui::RGB(1, 1, 1)) << "a smaller one when nothing else";
    install("system/icons", "64x64", 64, kf::ui::RGB(2, 2, 2));
    install("system/icons", "128x128", 128, kf::ui::RGB(3, 3, 3));
    // Sizes 16, 64 and 128 are present here and 32 is asked for: 64 wins over both the smaller 16
    // and the farther 128.
    const Image larger = Image::themeIcon("mailer", 32);
    EXPECT_EQ(larger.width(), 32);
    EXPECT_EQ(larger.pixel(5, 5), kf::ui::RGB(2, 2, 2)) << "the nearest larger one, scaled down";
    install("system/icons", "32x32", 32, kf::ui::RGB(4, 4, 4));
    EXPECT_EQ(Image::themeIcon("mailer", 32).pixel(5, 5), kf::ui::RGB(4, 4, 4)) << "the exact size";
    // Only a 16 here, yet it wins over the exact 32 of the system folder: the order of the folders
    // counts before the fit of the size.
    install("user/icons", "16x16", 16, kf::ui::RGB(5, 5, 5));
    EXPECT_EQ(Image::themeIcon("mailer", 32).pixel(5, 5), kf::ui::RGB(5, 5, 5)) << "the user's folder first";
    install("home/.icons", "48x48", 48, kf::ui::RGB(6, 6, 6));
    EXPECT_EQ(Image::themeIcon("mailer", 32).pixel(5, 5), kf::ui::RGB(6, 6, 6)) << "~/.icons before the data folders";
}

TEST_F(ThemeIcon, IconsReadBeforeFollowTheirFilesAndFolders)
{
    // Every file and folder made to look last changed long ago, each time at another time: what was read
    // of them may then be kept, and only their times tell of a change.
    int ages = 0;
    // The first call sets times an hour and one second back, the second an hour and two seconds,
    // and so on. It must follow every change and come before the next lookup.
    const auto age = [&] {
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1) - std::chrono::seconds(++ages);
        for (const auto& entry : fs::recursive_directory_iterator(m_root.path() / "system")) fs::last_write_time(entry.path(), when);
        // The iterator yields what lies inside the folder but not the folder itself, so that one
        // is set separately.
        fs::last_write_time(m_root.path() / "system", when);
    };
    const auto shown = [] { return Image::themeIcon("mailer", 32).pixel(5, 5); };
    const fs::path small = install("system/icons", "16x16", 16, kf::ui::RGB(1, 1, 1));
    age();
    EXPECT_EQ(shown(), kf::ui::RGB(1, 1, 1));
    install("system/icons", "16x16", 16, kf::ui::RGB(2, 2, 2));
    age();
    EXPECT_EQ(shown(), kf::ui::RGB(2, 2, 2)) << "a file written again where it was";
    const fs::path exact = install("system/icons", "32x32", 32, kf::ui::RGB(3, 3, 3));
    age();
    EXPECT_EQ(shown(), kf::ui::RGB(3, 3, 3)) << "a new size folder";
    // The emptied 32x32 folder stays, so the lookup has to pass over it and fall back to the 16.
    fs::remove(exact);
    age();
    EXPECT_EQ(shown(), kf::ui::RGB(2, 2, 2)) << "a removed file";
    // Both size folders still exist but neither holds mailer.png any more, so nothing is found.
    fs::rename(small, small.parent_path() / "other.png");
    age();
    EXPECT_TRUE(Image::themeIcon("mailer", 32).isNull()) << "a renamed file";
}

TEST_F(ThemeIcon, AbsolutePathsLoadAndOtherNamesWithFoldersAreRefused)
{
    const fs::path file = install("system/icons", "32x32", 32, kf::ui::RGB(7, 7, 7));
    EXPECT_EQ(Image::themeIcon(file.string(), 32).pixel(1, 1), kf::ui::RGB(7, 7, 7));
    // The first name would lead to the file just installed if it were simply joined to the icon
    // folder, so its refusal is not a mere miss.
    for (const char* name : {"hicolor/32x32/apps/mailer", "../mailer", ".mailer", ""}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Image::themeIcon(name, 32).isNull());
    }
    // The icon is installed, so the size of zero alone gives the null image.
    EXPECT_TRUE(Image::themeIcon("mailer", 0).isNull());
}

} // namespace
