// The words between a scan job and its caller, and the status texts both programs carry.
#include "interfaces/ScanStatus.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kf::scan;

// Each row names a pair and the verdict expected from isForwardableStatus. The progress kind
// appears with 0xDEADBEEF and with 5, so a check that looked only at the size of the value would
// fail one of the two rows.
TEST(ScanStatus, SinkForwardsOnlyThePairsTheScanProcessPasses)
{
    struct Case {
        const char* why;
        DWORD wParam, lParam;
        bool forwarded;
    };
    constexpr Case cases[] = {
        {"acquisition pass starts", kAcquisitionPass, 0, true},
        {"acquisition pass ends", kAcquisitionPass, 1, true},
        {"acquisition pair with any value", kAcquisitionPass, 0xDEADBEEF, true},
        {"conversion code 3", kStatusConversion3, 12, true},
        {"conversion code 4", kStatusConversion4, 0, true},
        {"conversion code 1", kStatusConversion1, 0x7FFFFFFF, true},
        {"OCR percent", kStatusOcrPercent, 99, true},
        {"progress kind: the window would read an address", kStatusProgress, 0xDEADBEEF, false},
        {"progress kind with a small value too", kStatusProgress, 5, false},
        {"warning kind", kStatusWarning, 0x10000, false},
        {"failure kind", kStatusFailure, 0, false},
        {"the show/hide code of the tray's own", 0x88, 1, false},
        {"the percentage code of the tray's own", 0x99, 50, false},
        {"past the last kind", kStatusOcrPercent + 1, 0, false},
    };
    for (const auto& c : cases) {
        // Puts the row's description into a failure message, since the two compared bools alone
        // would not tell which row failed.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isForwardableStatus(c.wParam, c.lParam), c.forwarded);
    }
}

TEST(ScanStatus, BothProgramsCarryTheSameStatusTexts)
{
    const auto folder = kf::core::folderPath(kf::core::Folder::InstallData) / "strings";
    const auto jobRunner = kf::core::StringTable::load(folder / "JobRunner.strings");
    const auto trayWatch = kf::core::StringTable::load(folder / "TrayWatch.strings");
    // Stops the test here, because with an empty table each later lookup would fail and bury the
    // real cause, a missing staged file.
    ASSERT_FALSE(jobRunner.empty()) << "fixture: the staged tables";
    // Ids without a text: 3036 was never used; 3087, 3106 and 3129 are no paper size.
    const unsigned kUnused[] = {3036, 3087, 3106, 3129};
    unsigned present = 0;
    for (unsigned id = 3000; id <= 3140; ++id) {
        SCOPED_TRACE(id);
        const bool unused = std::find(std::begin(kUnused), std::end(kUnused), id) != std::end(kUnused);
        EXPECT_EQ(jobRunner.text(id).has_value(), !unused);
        // Compares optionals, so two missing texts count as equal. An unused id must therefore be
        // absent from both tables, and a text found in just one of them fails.
        EXPECT_EQ(jobRunner.text(id), trayWatch.text(id));
        present += jobRunner.text(id).has_value();
    }
    // The range 3000 to 3140 holds 141 ids, and less the four unused ones that leaves 137. Adding
    // or dropping a text means changing this number, kUnused or the range together.
    EXPECT_EQ(present, 137u);
    struct Sample {
        unsigned id;
        const char* text;
    };
    constexpr Sample kSamples[] = {
        {3000, "Acquiring lock for '%1!s!' .."},
        {3003, "'%1!s!': User cancelled scan ..."},
        {3055, "'%1!s!': Unknown error [0x%2!08X!]"},
        {3072, "Keyfold VRS appears to be installed but not accessible.  Please restart computer."},
        {3074, " - AutoDeskew/Crop"},
        {3078, "Envelope C3  324 x 458 mm"},
        {3109, "Custom"},
        {3126, "Int'l Bus Card 54 x 85.6 mm"},
        {3132, "BusinessCard 3.5 x 2 in"},
        {3140, "KF VRS is busy"},
    };
    // Checking one table is enough, as the loop above has already compared both id by id. The
    // match is exact, including double spaces and inserts such as %1!s!.
    for (const auto& s : kSamples) EXPECT_EQ(jobRunner.text(s.id), s.text) << s.id;
}
