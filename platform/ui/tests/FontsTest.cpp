// Font families by exact name, fonts added for the process alone, and faces stretched to an average width.
#include "platform/ui/Fonts.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/detail/Fonts.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The LED font the installation carries (made from fonts-dseg when the build is configured).
fs::path ledFontFile() { return kf::core::folderPath(kf::core::Folder::InstallData) / "fonts" / "KeyfoldLED.ttf"; }

TEST(Fonts, AnAddedFileBringsItsFamilyUnderItsExactNameOnly)
{
    if (!fs::exists(ledFontFile())) GTEST_SKIP() << "needs fonts-dseg and python3-fonttools when configuring";
    kf::testing::TempRoot root;
    // Asked before anything is added, so that the later true can only be the effect of
    // addApplicationFont.
    EXPECT_FALSE(kf::ui::hasFontFamily("KeyfoldCustomFonts")) << "the face is no system font";
    EXPECT_EQ(kf::ui::addApplicationFont(root.path() / "missing.ttf"), 0);
    const fs::path text = root.path() / "notes.ttf";
    std::ofstream(text) << "no font in here\n";
    // The .ttf name alone is not enough; the content has to be a font.
    EXPECT_EQ(kf::ui::addApplicationFont(text), 0) << "a file holding no font adds nothing";
    EXPECT_FALSE(kf::ui::hasFontFamily("KeyfoldCustomFonts"));

    // Adding the LED file returns 1, where the missing and the fontless file gave 0. The family
    // name it brings differs from the file's name.
    EXPECT_EQ(kf::ui::addApplicationFont(ledFontFile()), 1);
    EXPECT_TRUE(kf::ui::hasFontFamily("KeyfoldCustomFonts"));
    EXPECT_FALSE(kf::ui::hasFontFamily("keyfoldcustomfonts")) << "case counts";
    EXPECT_FALSE(kf::ui::hasFontFamily("KeyfoldCustom")) << "a part of the name is no match";
    EXPECT_FALSE(kf::ui::hasFontFamily("")) << "no name, no family";
}

TEST(Fonts, AnAverageWidthStretchesTheFaceToIt)
{
    // averageWidth is not set yet, so the first measurement is that of the unstretched face.
    kf::ui::FontSpec font{"", 0, 11};
    const int natural = QFontMetrics(kf::ui::detail::toQFont(font)).averageCharWidth();
    ASSERT_GT(natural, 0);
    // The stretch is set in whole percent, and widths are whole pixels: one pixel either way.
    for (const int width : {4, 7, 12}) {
        SCOPED_TRACE(width);
        // The same spec is reused, so each width has to replace the one before and not build on
        // it.
        font.averageWidth = width;
        const QFont stretched = kf::ui::detail::toQFont(font);
        EXPECT_NEAR(QFontMetrics(stretched).averageCharWidth(), width, 1);
        EXPECT_EQ(stretched.pixelSize(), 11) << "the height stays";
    }
}

TEST(Fonts, ExtentsAndElisionInTheGivenFont)
{
    const kf::ui::FontSpec font{"Arial", 0, 11};
    const kf::ui::Size one = kf::ui::textExtent("Folder", font);
    EXPECT_GT(one.cx, 0);
    EXPECT_GT(one.cy, 0);
    // Extents are compared with each other, not with fixed pixel numbers, which depend on the
    // fonts installed.
    EXPECT_GT(kf::ui::textExtent("Folder Folder", font).cx, one.cx);
    EXPECT_EQ(kf::ui::textExtent("", font).cx, 0);
    kf::ui::FontSpec larger = font;
    larger.pixelHeight = 22;
    EXPECT_GT(kf::ui::textExtent("Folder", larger).cx, one.cx) << "measured in the font given";

    EXPECT_EQ(kf::ui::elideText("Debian", font, 500), "Debian") << "a text that fits stays";
    const std::string long_(200, 'x');
    const std::string cut = kf::ui::elideText(long_, font, 80);
    EXPECT_LT(cut.size(), long_.size());
    // The limit covers the whole result, ellipsis included.
    EXPECT_LE(kf::ui::textExtent(cut, font).cx, 80);
    // The ellipsis is one character but three bytes in UTF-8, hence the last three bytes of the
    // string.
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6") << "ended with an ellipsis";
}

} // namespace
