// The texts of a configuration row, with the page's own string table.
#include "config/ConfigurationSummary.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kf::config;

namespace {

// Checks the texts that summarizeConfiguration makes for one configuration row: page size,
// resolution, sides, the marked flag and the several-line summary. Each test starts from the same
// letter-size configuration, changes what it is about and compares whole strings, so blanks and
// line breaks count. Wording is looked up by string id through a callback into the staged string
// table, which is loaded once and shared by the tests.
const kf::core::StringTable& configureStrings()
{
    // Loaded at the first call and kept for the whole run, which is also what makes returning a
    // reference valid.
    static const auto table = kf::core::StringTable::load(
        kf::core::folderPath(kf::core::Folder::InstallData) / "strings" / "Configure.strings");
    return table;
}

// An id the table lacks gives an empty string, so a gap shows up as a text mismatch in the
// comparing test.
std::string text(unsigned id) { return configureStrings().text(id).value_or(std::string()); }

_KFCONFIG letterConfiguration(_KFCNFGMODE type)
{
    // Zeroed first, so VRSConfig is an empty string unless a test fills it. Yresolution stays 0
    // too: the 300 dpi in the expected texts can only come from Xresolution.
    _KFCONFIG config{};
    std::strcpy(config.name, "Letter");
    config.DataType = type;
    config.Xresolution = 300;
    config.PageWidth = 8500;
    config.PageHeight = 11000;
    config.Duplex = 1;
    config.Intensity = 50;
    config.Contrast = 40;
    return config;
}

// The first value chooses millimetres, the second is the decimal separator; millimetres are shown
// whole, so there the separator does not appear.
const kf::core::LocaleInfo kMetric{true, '.'};
const kf::core::LocaleInfo kInchComma{false, ','};
const kf::core::LocaleInfo kInch{false, '.'};

} // namespace

TEST(ConfigurationSummary, PageSizeInTheUsersUnits)
{
    // Stops here when the table did not load, so that a staging problem is not reported as wrong
    // texts.
    ASSERT_FALSE(configureStrings().empty()) << "fixture: the staged string table";
    struct Case {
        const char* why;
        kf::core::LocaleInfo locale;
        const char* width;
        const char* height;
        const char* page;
    };
    // Sizes are in thousandths of an inch: 11000 is 279.4 mm and shows as 279. In inches 8.50 has
    // four characters and gets one blank in front, while 11.00 already fills the five.
    const Case cases[] = {
        {"metric cuts towards zero (215.9 gives 215)", kMetric, "215", "279", "215 mm x 279 mm"},
        {"inch right-aligned to five with the user's comma", kInchComma, " 8,50", "11,00", " 8,50\" x 11,00\""},
        {"inch with a point", kInch, " 8.50", "11.00", " 8.50\" x 11.00\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto row = summarizeConfiguration(letterConfiguration(KFCNFGMODE_BITONAL), {"", false, c.locale}, text);
        EXPECT_EQ(row.widthText, c.width);
        EXPECT_EQ(row.heightText, c.height);
        EXPECT_EQ(row.pageText, c.page);
        EXPECT_EQ(row.resolutionText, "300 dpi Duplex");
        EXPECT_FALSE(row.marked);
    }
}

TEST(ConfigurationSummary, SummaryByKindAndProcessing)
{
    const std::string lucentaColorDetect = ";AutoColorDetect=1;";
    struct Case {
        const char* why;
        _KFCNFGMODE type;
        SummaryInputs inputs;
        const char* vrsConfig;
        std::string summary;
    };
    // The sides text moves with the processing: it follows the page size when the settings line
    // shows brightness, but the resolution when Lucenta or VirtualReScan does the processing.
    const Case cases[] = {
        {"black-and-white, inch: string 306 in three lines", KFCNFGMODE_BITONAL, {"", false, kInch}, "",
         "- Mode: Black&White @ 300 dpi\n- Page:  8.50\" x 11.00\" Duplex\n- Settings: Br 50 %"},
        {"metric replaces the inch marks by the unit", KFCNFGMODE_BITONAL, {"", false, kMetric}, "",
         "- Mode: Black&White @ 300 dpi\n- Page: 215 mm x 279 mm Duplex\n- Settings: Br 50 %"},
        {"greyscale adds the contrast", KFCNFGMODE_GREY, {"", false, kInch}, "",
         "- Mode: Grayscale @ 300 dpi\n- Page:  8.50\" x 11.00\" Duplex\n- Settings: Br 50 %, Cr 40 %"},
        {"colour with Lucenta settings names Lucenta", KFCNFGMODE_COLOR, {";Deskew=1;", false, kInch}, "",
         "- Mode: Color @ 300 dpi Duplex\n- Page:  8.50\" x 11.00\"\n- Using Lucenta image processing"},
        {"black-and-white with VirtualReScan", KFCNFGMODE_BITONAL, {"", true, kMetric}, "0",
         "- Mode: Black&White @ 300 dpi Duplex\n- Page: 215 mm x 279 mm\n- Using VRS image processing"},
        {"Lucenta colour detection wins over any kind", KFCNFGMODE_TWAIN, {lucentaColorDetect, false, kInch}, "",
         "- Mode: ColorDetect @ 300 dpi Duplex\n- Page:  8.50\" x 11.00\"\n- Using Lucenta image processing"},
        {"VirtualReScan with its switch on detects colour", KFCNFGMODE_GREY, {"", true, kInch}, "1;",
         "- Mode: ColorDetect @ 300 dpi Duplex\n- Page:  8.50\" x 11.00\"\n- Using VRS image processing"},
        {"automatic scan", KFCNFGMODE_AUTOSCAN, {"", false, kInch}, "",
         "- Mode: AutoDetect @ 300 dpi \n- Page: AutoCrop Duplex\n- Settings: AutoOptimize"},
        {"a WIA configuration names its interface", KFCNFGMODE_WIA, {"", false, kInch}, "", "- Interface: WIA"},
        {"TWAIN", KFCNFGMODE_TWAIN, {"", false, kMetric}, "", "- Interface: TWAIN"},
        {"the VirtualReScan interface keeps its leading blank", KFCNFGMODE_ZEZIR, {"", false, kInch}, "",
         " Interface: VirtualReScan"},
        {"an unknown kind has no summary", KFCNFGMODE_GREY16, {"", false, kInch}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto config = letterConfiguration(c.type);
        // Only the two VirtualReScan rows fill this field: "0" leaves the mode at Black&White,
        // "1;" turns it into ColorDetect.
        std::strcpy(config.VRSConfig, c.vrsConfig);
        const auto row = summarizeConfiguration(config, c.inputs, text);
        EXPECT_EQ(row.summary, c.summary);
        EXPECT_EQ(row.marked, !c.inputs.lucentaText.empty() || c.inputs.vrs);
    }
}

TEST(ConfigurationSummary, SimplexShowsABlankForTheSides)
{
    auto config = letterConfiguration(KFCNFGMODE_BITONAL);
    config.Duplex = 0;
    const auto row = summarizeConfiguration(config, {"", false, kInch}, text);
    EXPECT_EQ(row.duplexText, " ");
    // Two blanks end the page line: the separator, then the blank that stands for the sides.
    EXPECT_EQ(row.summary, "- Mode: Black&White @ 300 dpi\n- Page:  8.50\" x 11.00\"  \n- Settings: Br 50 %");
}
