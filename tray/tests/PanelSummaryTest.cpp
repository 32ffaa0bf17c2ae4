// The panel's summary texts without a window: page sizes and mode lines in inch, metric and "," locales,
// the title's format suffix, the enhancement choice and what a bad format text gives.
#include "platform/core/Locale.h"
#include "shared/ResourceStrings.h"
#include "tray/PanelSummary.h"
#include "tray/TrayHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace kf::tray;
using kf::core::LocaleInfo;
using kf::core::ScopedLocale;

namespace {

LocaleInfo inches(char separator = '.') { return LocaleInfo{false, separator, "English", "en"}; }
LocaleInfo metric() { return LocaleInfo{true, ',', "German", "de"}; }

_KFCONFIG letter(DWORD mode = KFCNFGMODE_COLOR)
{
    _KFCONFIG config{};
    std::strcpy(config.name, "Color Document");
    config.DataType = mode;
    config.Xresolution = 300;
    config.PageWidth = 8500;
    config.PageHeight = 11000;
    config.Intensity = 50;
    config.Contrast = 60;
    return config;
}

class PanelSummaryTest : public ::testing::Test {
protected:
    void SetUp() override { kf::shared::SetResourceModule("TrayWatch"); }
};

TEST_F(PanelSummaryTest, PageSizeFollowsTheLocale)
{
    ASSERT_EQ(kf::shared::LoadResourceString(1125), "mm") << "the tray's string table must be staged";
    struct Case { const char* why; LocaleInfo locale; std::string expected; };
    const Case cases[] = {
        {"inches", inches(), " 8.50\" x 11.00\""},
        {"inches with a decimal comma", inches(','), " 8,50\" x 11,00\""},
        {"metric: millimetres truncated, spaces collapsed", metric(), " 215 mm x 279 mm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedLocale locale(c.locale);
        EXPECT_EQ(FormatPageSize(kPageSizeFormat, letter()), c.expected);
    }
}

TEST_F(PanelSummaryTest, ModeLinesRoundMillimetresAndKeepInchSpacing)
{
    _KFCONFIG config = letter();
    config.Crop = 1;
    config.Deskew = 1;
    {
        ScopedLocale locale(inches());
        EXPECT_EQ(FormatModeLines(config, 1029, false),
                  "- Mode: Color @ 300 dpi  \n- Page:  8.50\" x 11.00\" - AutoDeskew/Crop\n- Settings: Br 50 %, Cr 60 %");
    }
    {
        ScopedLocale locale(metric());
        config.Crop = 0;
        config.Duplex = 1;
        // 8.5 inches rounds to 216 mm here, where the page size alone truncates to 215.
        EXPECT_EQ(FormatModeLines(config, 1029, false),
                  "- Mode: Color @ 300 dpi Duplex\n- Page: 216 mm x 279 mm - AutoDeskew\n- Settings: Br 50 %, Cr 60 %");
    }
    {
        ScopedLocale locale(inches(','));
        EXPECT_EQ(FormatModeLines(config, 1027, true),
                  "- Mode: Black&&White @ 300 dpi Duplex\n- Page:  8,50\" x 11,00\" - AutoDeskew\n- Settings: Br 50 %");
    }
}

TEST_F(PanelSummaryTest, DecimalPointsFollowADigitOnly)
{
    ScopedLocale locale(inches(','));
    struct Case { const char* why; std::string text; std::string expected; };
    const Case cases[] = {
        {"after a digit", "8.50 x 11.00", "8,50 x 11,00"},
        {"a point at the start stays", ".5 in", ".5 in"},
        {"a sentence's point stays", "Done. 1.5", "Done. 1,5"},
        {"a second point follows a replaced one", "1..2", "1,.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string text = c.text;
        LocalizeDecimalPoints(text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(PanelSummaryTest, TitleCarriesTheFormatSuffixAndDoubledAmpersands)
{
    ScopedLocale locale(inches());
    struct Case { const char* why; DWORD transfer; std::string title; };
    const Case cases[] = {
        {"PDF", KFTRANSFER_PDF, "R&&D Scans (PDF)"},
        {"PDF multi-page: the page flag is masked", KFTRANSFER_PDF | KFTRANSFER_MPAGE, "R&&D Scans (PDF)"},
        {"searchable PDF", KFTRANSFER_SPDF | KFTRANSFER_OCR, "R&&D Scans (sPDF)"},
        {"undefined: no suffix", KFTRANSFER_UNDEF, "R&&D Scans"},
    };
    _KFCONFIG config = letter();
    std::strcpy(config.name, "R&D Scans");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ComposeSummary(config, c.transfer, {}).title, c.title);
    }
}

TEST_F(PanelSummaryTest, EnhancementsChooseTheLinesAndTheMarker)
{
    ScopedLocale locale(metric());
    std::map<std::string, std::string> values;
    const auto reader = [&values](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
    _KFCONFIG vrs = letter(KFCNFGMODE_GREY);
    std::strcpy(vrs.VRSConfig, "0;settings");

    // VirtualReScan alone.
    ButtonSummary s = ComposeSummary(vrs, KFTRANSFER_PDF, SummaryContext{true, false, reader});
    EXPECT_EQ(s.marker, ButtonSummary::Marker::VirtualReScan);
    EXPECT_EQ(s.lines, "- Mode: Grayscale @ 300 dpi  \n- Page:  215 mm x 279 mm\n- Using VRS image processing")
        << "the enhanced page line truncates and keeps its spaces";

    // Lucenta available: VirtualReScan never shows; the default settings stand in for a missing value.
    values["Default/LucentaConfig"] = "AutoColorDetect=1";
    s = ComposeSummary(vrs, KFTRANSFER_PDF, SummaryContext{true, true, reader});
    EXPECT_EQ(s.marker, ButtonSummary::Marker::Lucenta);
    EXPECT_EQ(s.lines, "- Mode: ColorDetect @ 300 dpi  \n- Page:  215 mm x 279 mm\n- Using Lucenta image processing");

    // No VirtualReScan settings and no value of its own: no Lucenta either.
    s = ComposeSummary(letter(KFCNFGMODE_GREY), KFTRANSFER_PDF, SummaryContext{true, true, reader});
    EXPECT_EQ(s.marker, ButtonSummary::Marker::None);

    // An interface-only mode shows the interface with the marker, and notes the TWAIN text.
    _KFCONFIG twain = vrs;
    twain.DataType = KFCNFGMODE_TWAIN;
    s = ComposeSummary(twain, KFTRANSFER_PDF, SummaryContext{true, false, reader});
    EXPECT_EQ(s.marker, ButtonSummary::Marker::VirtualReScan);
    EXPECT_EQ(s.lines, "- Interface: TWAIN");
    EXPECT_TRUE(s.twainShown);

    // A mode no rule covers gives no lines.
    s = ComposeSummary(letter(KFCNFGMODE_GREY16), KFTRANSFER_PDF, SummaryContext{});
    EXPECT_EQ(s.lines, "");
    EXPECT_FALSE(s.twainShown);
}

TEST_F(PanelSummaryTest, LongLinesAreCutAndABadFormatGivesAnEmptyLine)
{
    ScopedLocale locale(inches());
    _KFCONFIG config = letter(KFCNFGMODE_AUTOSCAN);
    config.Xresolution = 1200;
    config.Duplex = 1;
    // "- Mode: AutoDetect @ 1200 dpi Duplex" fits; "- Settings: AutoOptimize Image" fits; nothing is cut.
    EXPECT_EQ(ComposeSummary(config, 0, {}).lines,
              "- Mode: AutoDetect @ 1200 dpi Duplex\n- Page: AutoCrop to Original\n- Settings: AutoOptimize Image");
    // A page line of 43 characters is cut to 39 and "..."; one of exactly 42 stays whole.
    _KFCONFIG wide = letter(KFCNFGMODE_GREY);
    wide.Crop = wide.Deskew = 1;
    wide.PageWidth = wide.PageHeight = 100000;
    EXPECT_EQ(ComposeSummary(wide, 0, {}).lines,
              "- Mode: Grayscale @ 300 dpi  \n- Page: 100.00\" x 100.00\" - AutoDeskew/...\n- Settings: Br 50 %, Cr 60 %");
    wide.PageHeight = 11000;
    EXPECT_EQ(ComposeSummary(wide, 0, {}).lines,
              "- Mode: Grayscale @ 300 dpi  \n- Page: 100.00\" x 11.00\" - AutoDeskew/Crop\n- Settings: Br 50 %, Cr 60 %");
    // A format whose conversions do not fit its values is refused, not run.
    EXPECT_EQ(FormatPageSize("%s x %s", config), "");
    EXPECT_EQ(FormatPageSize("%5.2f %n", config), "");
}

} // namespace
