// The format list's options menu as prepared for each row, the quality commands and the SDK test over
// locators registered through the class table.
#include "config/FormatOptionsMenu.h"
#include "interfaces/IKFConversion.h"
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/Registrar.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kf::config {
namespace {

using namespace kf::ui;

// The menu as the user sees it: item ids in order ("-" a separator), with "*" for checked and "~" for grayed.
std::string shown(const Menu& menu)
{
    // A null menu has a text of its own, so "nothing to show" can't be confused with a menu
    // without items, which gives "".
    if (menu.isNull()) return "<none>";
    std::string out;
    for (const Menu::Item& item : menu.items()) {
        if (!out.empty()) out += ' ';
        // A separator has no command, so only its place is noted. This keeps the grouping under
        // test: "218 *216 217 - *32788 280".
        if (item.flags & MF_SEPARATOR) {
            out += '-';
            continue;
        }
        if (item.flags & MF_CHECKED) out += '*';
        if (item.flags & MF_GRAYED) out += '~';
        out += std::to_string(item.id);
    }
    return out;
}

// The starting point of the cases: the row is available, and the destinations, the OCR engine and
// an SDK offer everything, so a case states only what it takes away or changes.
FormatMenuInputs inputs(int row)
{
    FormatMenuInputs in;
    in.row = row;
    in.rowAvailable = true;
    in.masks.text = 0xFF;
    in.masks.image = 0x7;
    in.masks.jpeg = 0x3;
    // These bits let the engine produce each format the text mask allows, searchable PDF/A
    // included. Cases that leave out kOcrEngineSearchablePdfA get the note 32789 when PDF/A is on
    // and the text is a searchable PDF.
    in.ocrEngineMask = 0x1 | 0xFF0 | kOcrEngineSearchablePdfA;
    in.ocrAvailable = true;
    in.anySdk = true;
    // One chosen format for each kind of row. The two quality values keep the defaults of
    // FormatMenuInputs, and the case "PDF/A off: no note" depends on them: it expects the middle
    // quality, 32783, to be checked.
    in.jpegFormat = KFTRANSFER_JPG;
    in.imageFormat = KFTRANSFER_PNG;
    in.textFormat = KFTRANSFER_SPDF;
    return in;
}

// Compares the whole menu as one string, so a missing item, a wrong order and a wrong check all
// show. The handled flag is compared apart from it, because a row can be handled and still show
// nothing.
TEST(FormatOptionsMenu, EachRowGetsItsItemsChecksAndEnables)
{
    struct Case {
        const char* why;
        FormatMenuInputs in;
        bool handled;
        const char* menu;
    };
    // Changes a fresh copy of the starting point, so no case affects another.
    auto with = [](int row, auto change) {
        FormatMenuInputs in = inputs(row);
        change(in);
        return in;
    };
    // A few traces: 70 | kPdfA checks 216 and 32788, as the quality is read apart from the flag
    // bits. Destinations with 0x1 | 0x40 and an engine with 0x1 | 0x10 share only 0x1, so just 219
    // is left. An image mask of 0x5 lacks the middle bit of 0x7, which leaves 32791 and 32793.
    const Case cases[] = {
        {"JPEG at 50 checks Minimize size", with(2, [](auto& in) { in.jpgQuality = 50; }), true, "*218 216 217 - *32795 32790"},
        {"JPEG at 80 checks Maximize quality; only JP2 accepted", with(2, [](auto& in) { in.jpgQuality = 80; in.masks.jpeg = 0x2; in.jpegFormat = KFTRANSFER_JP2; }),
         true, "218 216 *217 - *32790"},
        {"PDF at 70 with PDF/A", with(3, [](auto& in) { in.pdfQuality = 70 | kPdfA; }), true, "218 *216 217 - *32788 280"},
        {"PDF with MRC", with(3, [](auto& in) { in.pdfQuality = 35 | kPdfMrc; }), true, "*218 216 217 - 32788 *280"},
        {"PDF without an SDK has no MRC", with(3, [](auto& in) { in.anySdk = false; in.pdfQuality = 90; }), true, "218 216 *217 - 32788"},
        {"PDF row not available", with(3, [](auto& in) { in.rowAvailable = false; }), false, "<none>"},
        {"text as searchable PDF: all enabled", with(4, [](auto& in) { in.pdfQuality = 70 | kPdfA; }), true,
         "219 220 270 222 223 224 *32777 32780 - 32782 *32783 32784 - 32785 - 32778"},
        {"text as image PDF: MRC disabled", with(4, [](auto& in) { in.textFormat = KFTRANSFER_IPDF; in.pdfQuality = 35 | kPdfMrc; }), true,
         "219 220 270 222 223 224 32777 *32780 - *32782 32783 32784 - ~32785 - 32778"},
        {"simple text: quality and MRC disabled", with(4, [](auto& in) { in.textFormat = KFTRANSFER_TXT; }), true,
         "*219 220 270 222 223 224 32777 32780 - ~32782 ~32783 ~32784 - ~32785 - 32778"},
        {"text without an SDK; formats the destinations or engine lack removed",
         with(4, [](auto& in) { in.anySdk = false; in.textFormat = KFTRANSFER_TXT; in.masks.text = 0x1 | 0x40; in.ocrEngineMask = 0x1 | 0x10; }), true, "*219 - 32778"},
        {"text without OCR", with(4, [](auto& in) { in.ocrAvailable = false; }), false, "<none>"},
        {"PDF/A and a searchable PDF from an engine without PDF/A: the PDF row says it stays plain",
         with(3, [](auto& in) { in.pdfQuality = 70 | kPdfA; in.ocrEngineMask = 0x1 | 0xFF0; }), true, "218 *216 217 - *32788 ~32789 280"},
        {"... and so does the text row",
         with(4, [](auto& in) { in.pdfQuality = 70 | kPdfA; in.ocrEngineMask = 0x1 | 0xFF0; }), true,
         "219 220 270 222 223 224 *32777 32780 - 32782 *32783 32784 - 32785 - 32778 ~32789"},
        {"an engine without PDF/A, PDF/A off: no note", with(4, [](auto& in) { in.ocrEngineMask = 0x1 | 0xFF0; }), true,
         "219 220 270 222 223 224 *32777 32780 - 32782 *32783 32784 - 32785 - 32778"},
        {"an engine without PDF/A, text as simple text: the PDF row has no note",
         with(3, [](auto& in) { in.pdfQuality = 70 | kPdfA; in.ocrEngineMask = 0x1 | 0xFF0; in.textFormat = KFTRANSFER_TXT; }), true,
         "218 *216 217 - *32788 280"},
        {"text with only OCR options left shows nothing",
         with(4, [](auto& in) { in.anySdk = false; in.masks.text = 0; }), true, "<none>"},
        {"image formats the destinations accept", with(0, [](auto& in) { in.masks.image = 0x5; }), true, "32791 *32793"},
        {"image row without formats", with(0, [](auto& in) { in.masks.image = 0; }), true, "<none>"},
        {"image row not available: handled, nothing shown", with(0, [](auto& in) { in.rowAvailable = false; }), true, "<none>"},
        {"TIFF row", inputs(1), false, "<none>"},
        {"no row (keyboard or below the rows)", inputs(-1), false, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Takes its inputs by value of the case alone and needs no window, so the cases can run in
        // any order.
        const PreparedFormatMenu prepared = prepareFormatMenu(c.in);
        EXPECT_EQ(prepared.handled, c.handled);
        EXPECT_EQ(shown(prepared.menu), c.menu);
    }
}

// The PDF quality and its flag bits share one DWORD, so a quality command must replace the number
// and leave the flags.
TEST(FormatOptionsMenu, QualityCommandsKeepTheOtherBitsAndPdfAExcludesMrc)
{
    struct Case {
        const char* why;
        int row;
        DWORD value;
        DWORD jpg, pdf;
        DWORD jpgAfter, pdfAfter;
    };
    // PDF row: 90 chosen over 70 | kPdfA gives 90 | kPdfA, and the JPEG value stays 70. The text
    // row changes the PDF value too, because its PDF formats use the same setting. The TIFF row
    // touches neither.
    const Case cases[] = {
        {"JPEG row", 2, 35, 70, 70 | kPdfA, 35, 70 | kPdfA},
        {"PDF row keeps PDF/A", 3, 90, 70, 70 | kPdfA, 70, 90 | kPdfA},
        {"text row keeps MRC", 4, 35, 70, 90 | kPdfMrc, 70, 35 | kPdfMrc},
        {"TIFF row changes nothing", 1, 35, 70, 70, 70, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // applyQuality changes both arguments in place, hence the copies of the case's values.
        DWORD jpg = c.jpg;
        DWORD pdf = c.pdf;
        applyQuality(c.row, c.value, jpg, pdf);
        EXPECT_EQ(jpg, c.jpgAfter);
        EXPECT_EQ(pdf, c.pdfAfter);
    }
    // Each toggle sets its own bit and clears the other one, or just clears its own when it was
    // set. The number below the bits stays: 70 | kPdfMrc becomes 70 | kPdfA, and a second toggle
    // gives 70.
    EXPECT_EQ(togglePdfA(70 | kPdfMrc), 70 | kPdfA) << "PDF/A on turns MRC off";
    EXPECT_EQ(togglePdfA(70 | kPdfA), 70u);
    EXPECT_EQ(toggleMrc(70 | kPdfA), 70 | kPdfMrc) << "MRC on turns PDF/A off";
    EXPECT_EQ(toggleMrc(35 | kPdfMrc), 35u);
}

// The steps depend on their order: nothing registered, then both test locators registered but
// failing, then one of them working.
TEST(FormatOptionsMenu, OnlyAnSdkThatAnswersInstalledCounts)
{
    {
        // A probe of its own, gone before the locators are registered, so the later checks start
        // with a new one.
        SdkInstallProbe probe;
        EXPECT_FALSE(probe.anyInstalled()) << "no locator registered";
    }
    ASSERT_EQ(kf::com::runRegistrar({KF_TEST_SDK_LOCATORS}), 0);
    ::setenv("KF_TEST_NO_SDK16", "1", 1);
    // This one probe is asked twice. A probe that remembered its first failure would fail the last
    // check.
    SdkInstallProbe probe;
    EXPECT_FALSE(probe.anyInstalled()) << "the 15 locator's query fails and the 16 one cannot be made";
    ::unsetenv("KF_TEST_NO_SDK16");
    // With the variable removed the 16 locator can be created, and its answer is enough although
    // the 15 one still fails.
    EXPECT_TRUE(probe.anyInstalled()) << "a failed creation is tried again at the next menu";
}

} // namespace
} // namespace kf::config
