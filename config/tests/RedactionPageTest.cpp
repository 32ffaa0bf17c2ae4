// The redaction area list as text and cells, the redaction page offscreen over the real store and a
// virtual scanner, and what the scan process makes of the text the page writes.
#include "config/tests/PageHarness.h"

#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "scan/PageImageOps.h"

#include <limits>

namespace kf::config {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;

// The redaction page tests read and write a real store, which this environment provides. It is
// registered during static initialisation and belongs to googletest from then on.
const auto* const kStore = ::testing::AddGlobalTestEnvironment(new testing::RegisteredStore);

constexpr LONG kMax = std::numeric_limits<LONG>::max();
constexpr LONG kMin = std::numeric_limits<LONG>::min();
// The stored form: state word, star, six hex digits of colour in COLORREF order (0000FF is red),
// the number of areas, then side, left, top, width and height of an area in thousandths of an
// inch. The colon after the last number is part of an area.
const std::string kTwoAreas = "ENABLE*0000FF<2><FRONT:500:1000:2000:250:><BACK:0:0:8500:1000:>";

TEST(RedactionText, StoredTextsReadAsTheyWereMeant)
{
    struct Row {
        const char* reason;
        std::string text;
        bool enabled;
        DWORD colour;
        std::vector<RedactionArea> areas;
    };
    // In the third row the six characters are 00FF<1. They are read digit by digit with the <
    // counting as 0, which gives 00FF01; the count is used up and no area follows. In the fifth,
    // the BACK area lacks its last colon, so reading stops there and the well-formed BOTH area
    // behind it is not reached, although the count says 3.
    const Row rows[] = {
        {"two areas, red", kTwoAreas, true, 0x0000FF, {{kRedactFront, 500, 1000, 2000, 250}, {kRedactBack, 0, 0, 8500, 1000}}},
        {"lower-case state word is off; the rest still reads", "enable*0000FF<1><BOTH:1:2:3:4:>", false, 0x0000FF,
         {{kRedactBoth, 1, 2, 3, 4}}},
        {"six characters after the star, into the count", "ENABLE*00FF<1>", true, 0x00FF01, {}},
        {"fewer than six characters leave black", "ENABLE*00F", true, 0, {}},
        {"an incomplete second area ends the reading", "ENABLE*000000<3><FRONT:1:2:3:4:><BACK:5:6:7:8><BOTH:1:1:1:1:>", true, 0,
         {{kRedactFront, 1, 2, 3, 4}}},
        {"a count of 1 takes one area", "DISABLE*000000<1><FRONT:1:2:3:4:><BACK:5:6:7:8:>", false, 0, {{kRedactFront, 1, 2, 3, 4}}},
        {"ENABLE alone", "ENABLE", true, 0, {}},
        {"empty is off and black", "", false, 0, {}},
        {"numbers beyond 32 bits stop at its ends", "ENABLE*000000<1><FRONT:99999999999:-99999999999:12x:abc:>", true, 0,
         {{kRedactFront, kMax, kMin, 12, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        const RedactionList list = ParseRedactionText(row.text);
        EXPECT_EQ(list.enabled, row.enabled);
        EXPECT_EQ(list.colour, row.colour);
        EXPECT_EQ(list.areas, row.areas);
    }
    EXPECT_EQ(ComposeRedactionText(ParseRedactionText(kTwoAreas)), kTwoAreas) << "written back character for character";
    // A short text is not kept as it was: writing spells out the black colour and the zero count
    // that reading assumed.
    EXPECT_EQ(ComposeRedactionText(ParseRedactionText("ENABLE")), "ENABLE*000000<0>");
}

TEST(RedactionText, CellsShowAndReadSizes)
{
    struct Row {
        const char* typed;
        bool millimetres;
        const char* shown;
        LONG value;
    };
    // The value comes from the text shown, not from the text typed: 12.7 mm is cut to 12 and
    // stored as 472, where 12.7 itself would be 500. Negative, infinite and non-numeric input
    // becomes 0, text after a number is ignored, and 3000000 in, three thousand million
    // thousandths, stops at the largest LONG.
    const Row rows[] = {
        {"1.234", false, "1.23", 1230},   {"12.7", true, "12", 472},       {"-5", false, "0.00", 0},
        {"-5", true, "0", 0},             {"abc", false, "0.00", 0},       {"inf", false, "0.00", 0},
        {"nan", true, "0", 0},            {"3000000", false, "3000000.00", kMax}, {"1e3", true, "1000", 39370},
        {" 2.5mm", false, "2.50", 2500},
    };
    for (const Row& row : rows) {
        const RedactionCellEntry entry = ReadRedactionCell(row.typed, row.millimetres);
        EXPECT_EQ(entry.cellText, row.shown) << row.typed;
        EXPECT_EQ(entry.value, row.value) << row.typed;
    }
    // Showing a stored value rounds, while reading a typed one cuts: 500 is 12.7 mm and shows as
    // 13, yet typing 12.7 leaves 12.
    EXPECT_EQ(RedactionCellText(500, true), "13") << "12.7 rounds half up";
    EXPECT_EQ(RedactionCellText(8500, true), "216");
    EXPECT_EQ(RedactionCellText(500, false), "0.50");
}

// A test sets the redaction text and the units in the configure state before openPage, since the
// page loads them as it opens. The record is kept in a member so that flags can still be changed
// afterwards.
class RedactionPage : public testing::PageHarness {
protected:
    CKeyfoldRedaction& openPage(const std::string& keys = "Capabilities=DUPLEX\n", LONG dataType = KFCNFGMODE_COLOR)
    {
        registerScanner(keys);
        _KFCONFIG& config = activeConfig();
        config.PageWidth = 8500;
        config.PageHeight = 11000;
        config.DataType = dataType;
        record = &config;
        open({CLSID_KeyfoldRedaction});
        return page<CKeyfoldRedaction>(CLSID_KeyfoldRedaction);
    }
    // Column 0 of the list is skipped, so index 0 is the side and 1 to 4 are left, top, width and
    // height. The column argument of editCell counts the same way.
    static std::vector<std::string> row(CKeyfoldRedaction& p, int r)
    {
        std::vector<std::string> cells;
        for (int c = 1; c <= 5; ++c) cells.push_back(p.listView(IDC_REDACT_LIST).getItemText(r, c));
        return cells;
    }
    // Edits a value cell (column 1 to 4 of the area) as the user does: a double click on it, text, Enter.
    static void editCell(CKeyfoldRedaction& p, int r, int column, std::string_view text)
    {
        ListView& list = p.listView(IDC_REDACT_LIST);
        const Rect cell = list.getSubItemRect(r, column + 1);
        doubleClick(list, Point{cell.left + cell.width() / 2, cell.top + cell.height() / 2});
        processEvents();
        // The editor is not there as soon as the double click returns, so its pointer is fetched
        // after the wait.
        ASSERT_TRUE(waitUntil([&] { return list.getEditControl() != nullptr; }));
        Edit* editor = list.getEditControl();
        // Selects the old number so that the typed text replaces it; otherwise the two would run
        // together.
        editor->setSel(0, -1);
        typeText(*editor, text);
        pressKey(*editor, VK_RETURN);
        processEvents();
    }
    _KFCONFIG* record = nullptr;
};

TEST_F(RedactionPage, ShowsTheStoredAreasAndWritesThemBackUnderRetry)
{
    configureState().RedactionSetting = kTwoAreas;
    CKeyfoldRedaction& p = openPage();
    EXPECT_EQ(row(p, 0), (std::vector<std::string>{"Front", "0.50", "1.00", "2.00", "0.25"}));
    EXPECT_EQ(row(p, 1), (std::vector<std::string>{"Back", "0.00", "0.00", "8.50", "1.00"}));
    EXPECT_EQ(p.item(IDC_REDACT_PAPER_SIZE).text(), "8.50 x 11.00 inches");
    EXPECT_EQ(p.button(IDC_REDACT_ENABLE).getCheck(), BST_CHECKED);
    EXPECT_EQ(p.comboBox(IDC_REDACT_SIDE_CHOOSER).getCount(), 3);
    // The centre pixel is taken to stay clear of any border the control draws.
    const Rect swatch = p.item(IDC_REDACT_COLOUR).clientRect();
    EXPECT_EQ(pixel(p.item(IDC_REDACT_COLOUR), Point{swatch.width() / 2, swatch.height() / 2}), 0x0000FFu) << "red";
    for (const std::string& problem : layoutProblems(frame->window())) ADD_FAILURE() << problem;
    saveScreenshot(frame->window(), "redaction");

    // Emptied after the page has loaded it, so a full text at the end can only have come from the
    // page's own copy of the areas.
    configureState().RedactionSetting.clear();
    // Nothing has been edited, and a clean page writes nothing on OK, as the last test shows. The
    // retry flag makes it write all the same and mark the record to be saved.
    record->flags |= KFCNFGFLAG_RETRY;
    frame->pressOk();
    processEvents();
    EXPECT_EQ(configureState().RedactionSetting, kTwoAreas);
    EXPECT_TRUE(record->flags & KFCNFGFLAG_SAVE);
}

TEST_F(RedactionPage, UnitsComeFromTheSheetOrThePageSize)
{
    configureState().RedactionSetting = kTwoAreas;
    configureState().UnitsIndicator = 1;
    CKeyfoldRedaction& p = openPage();
    EXPECT_TRUE(p.inMillimetres()) << "the sheet's units, whatever the page size";
    // 500, 1000, 2000 and 250 are 12.7, 25.4, 50.8 and 6.35 mm, each rounded to a whole number.
    EXPECT_EQ(row(p, 0), (std::vector<std::string>{"Front", "13", "25", "51", "6"}));
    EXPECT_EQ(row(p, 1)[3], "216");

    // The page settings page applied inches: the cells follow, the areas stay.
    configureState().UnitsIndicator = 0;
    // Sent by hand in place of the page settings page's Apply. The message tells the page that the
    // units have changed; the new unit is the one in the configure state, so that has to be set
    // first.
    p.sendMessage(WM_NOTIFYUNITSCHANGE);
    EXPECT_EQ(row(p, 0), (std::vector<std::string>{"Front", "0.50", "1.00", "2.00", "0.25"}));
    // The areas keep their thousandths and the cells are worked out from them. Going back from the
    // 13 shown would have given 512 instead of 500.
    EXPECT_EQ(p.areas()[0], (RedactionArea{kRedactFront, 500, 1000, 2000, 250}));
}

TEST_F(RedactionPage, WithoutDuplexOnlyTheFrontIsOfferedYetABackAreaShows)
{
    configureState().RedactionSetting = "ENABLE*000000<1><BACK:0:0:1000:1000:>";
    CKeyfoldRedaction& p = openPage("");
    // The chooser limits what can be picked, not what can be stored: an area carried over for the
    // back is still listed by its side.
    EXPECT_EQ(p.comboBox(IDC_REDACT_SIDE_CHOOSER).getCount(), 1);
    EXPECT_EQ(row(p, 0)[0], "Back");
}

TEST_F(RedactionPage, EditedCellsAndAddedAreasAreWrittenOnApply)
{
    configureState().RedactionSetting = "ENABLE";
    CKeyfoldRedaction& p = openPage();
    EXPECT_EQ(p.listView(IDC_REDACT_LIST).getItemCount(), 0);
    EXPECT_FALSE(p.item(IDC_REDACT_REMOVE).isEnabled()) << "no row is selected";
    click(p.item(IDC_REDACT_ADD));
    EXPECT_EQ(row(p, 0), (std::vector<std::string>{"Front", "0.00", "0.00", "0.00", "0.00"}));
    // Adding also selects the new row, which is what enables Remove.
    EXPECT_TRUE(p.item(IDC_REDACT_REMOVE).isEnabled());

    editCell(p, 0, 3, "1.234");
    EXPECT_EQ(row(p, 0)[3], "1.23");
    editCell(p, 0, 1, "-2");
    EXPECT_EQ(row(p, 0)[1], "0.00") << "a negative number is 0";
    frame->pressApply();
    processEvents();
    // The width is 1230 and not 1234, because the cell was cut to 1.23 on entry. The negative left
    // edge is stored as 0.
    EXPECT_EQ(configureState().RedactionSetting, "ENABLE*000000<1><FRONT:0:0:1230:0:>");

    click(p.item(IDC_REDACT_REMOVE));
    frame->pressApply();
    processEvents();
    // Removing the last area does not switch redaction off; the state word stays and the count
    // drops to 0.
    EXPECT_EQ(configureState().RedactionSetting, "ENABLE*000000<0>");
}

TEST_F(RedactionPage, MillimetreCellsKeepWholeMillimetres)
{
    configureState().RedactionSetting = "ENABLE*000000<1><FRONT:0:0:0:0:>";
    configureState().UnitsIndicator = 1;
    CKeyfoldRedaction& p = openPage();
    editCell(p, 0, 1, "12.7");
    EXPECT_EQ(row(p, 0)[1], "12");
    EXPECT_EQ(p.areas()[0].left, 472);
}

TEST_F(RedactionPage, TheSideChooserSetsTheSide)
{
    configureState().RedactionSetting = "ENABLE*000000<1><FRONT:0:0:0:0:>";
    CKeyfoldRedaction& p = openPage();
    ListView& list = p.listView(IDC_REDACT_LIST);
    const Rect cell = list.getSubItemRect(0, 1);
    // A single click is enough here because the row is already selected.
    click(list, Point{cell.left + cell.width() / 2, cell.top + cell.height() / 2});
    ASSERT_TRUE(waitUntil([&] { return p.item(IDC_REDACT_SIDE_CHOOSER).isVisible(); })) << "a click on the selected row's side";
    // The chooser lists front, back and both in that order, so 2 is both sides.
    selectItem(p.comboBox(IDC_REDACT_SIDE_CHOOSER), 2);
    processEvents();
    EXPECT_FALSE(p.item(IDC_REDACT_SIDE_CHOOSER).isVisible());
    EXPECT_EQ(row(p, 0)[0], "Both");
    EXPECT_EQ(p.areas()[0].side, kRedactBoth);
    EXPECT_TRUE(p.isDirty());
}

TEST_F(RedactionPage, ThePreviewShowsTheColourAsTheModeRendersIt)
{
    struct Row {
        const char* reason;
        LONG mode;
        COLORREF preview;
    };
    // Grey 85 (0x55) is 255 / 3, the plain mean of the three channels; a weighting by brightness
    // would give about 76 for red.
    const Row rows[] = {
        {"bitonal red is black", KFCNFGMODE_BITONAL, 0x000000},
        {"grey red is grey 85", KFCNFGMODE_GREY, 0x555555},
        {"colour is the colour", KFCNFGMODE_COLOR, 0x0000FF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reason);
        configureState().RedactionSetting = "ENABLE*0000FF<2><FRONT:500:1000:2000:250:><BOTH:0:0:100:100:>";
        CKeyfoldRedaction& p = openPage("Capabilities=DUPLEX\n", r.mode);
        const Rect swatch = p.item(IDC_REDACT_PREVIEW).clientRect();
        EXPECT_EQ(pixel(p.item(IDC_REDACT_PREVIEW), Point{swatch.width() / 2, swatch.height() / 2}), r.preview);

        // What the scan process paints: the same colour, and each area as a rectangle per side.
        kf::scan::RedactionList scan;
        // The text is read by the scan process's own parser, whose types share their names with
        // the page's but live in kf::scan. A change to the format or to the colour conversion on
        // one side alone fails here.
        kf::scan::ParseRedactionList(configureState().RedactionSetting, r.mode, scan);
        EXPECT_EQ(scan.fillColour, p.previewColour());
        // The page stores width and height, the scan process keeps right and bottom edges: 500 +
        // 2000 is 2500 and 1000 + 250 is 1250. The BOTH area appears in the two lists, the FRONT
        // area in the first alone.
        EXPECT_EQ(scan.front, (std::vector<kf::scan::RedactionArea>{{500, 1000, 2500, 1250}, {0, 0, 100, 100}}));
        EXPECT_EQ(scan.back, (std::vector<kf::scan::RedactionArea>{{0, 0, 100, 100}}));
        frame.reset();
    }
}

TEST_F(RedactionPage, TheChosenColourIsTheAreasColour)
{
    configureState().RedactionSetting = "ENABLE*000000<0>";
    CKeyfoldRedaction& p = openPage();
    // The answer has to be queued before the click, because the click opens the colour chooser
    // that consumes it.
    scripted().colours.choose(0x00FF00);
    click(p.item(IDC_REDACT_COLOUR_BUTTON));
    processEvents();
    EXPECT_EQ(p.colour(), 0x00FF00u);
    frame->pressOk();
    processEvents();
    // No retry flag is set, so the write shows that choosing a colour counts as an edit.
    EXPECT_EQ(configureState().RedactionSetting, "ENABLE*00FF00<0>");
}

TEST_F(RedactionPage, ANeitherDirtyNorChangedPageWritesNothing)
{
    configureState().RedactionSetting = kTwoAreas;
    openPage();
    // A marker put in after loading: had the page written on OK, its two areas would have replaced
    // it.
    configureState().RedactionSetting = "untouched";
    frame->pressOk();
    processEvents();
    EXPECT_EQ(configureState().RedactionSetting, "untouched");
}

} // namespace
} // namespace kf::config
