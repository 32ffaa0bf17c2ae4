// Redaction end to end, inside the world of `scripts/demo --hold` (configuration_sheet_e2e.py brings it up
// and runs this program in its environment): the demo scanner's "Scan" button set to PNG output, its
// configuration edited in the sheet as the user does (the button frame, Edit..., the sheet's pages), then
// presses of the button. The delivered pages must carry the areas where the sheet put them.
#include "config/AdvancedImgCtrl.h"
#include "config/KeyfoldPageConfig.h"
#include "config/KeyfoldRedaction.h"
#include "config/KeyfoldScanConfig.h"
#include "config/testing/DemoButtonFrame.h"
#include "config/testing/DemoPress.h"
#include "interfaces/KeyfoldRecords.h"
#include "platform/core/IniFile.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/image/Png.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::config;
using kf::config::testing::editScanButtonConfiguration;
using kf::config::testing::filesBelow;
using kf::config::testing::kDemoDevice;
using kf::config::testing::kDemoDeviceClass;
using kf::config::testing::newFilesBelow;
using kf::config::testing::pressDemoButton;
using kf::registry::Key;

const std::string kProduct = "Software\\Trevalon\\Keyfold 4.0\\" + kDemoDevice + "\\";
using Rgb = std::array<int, 3>;
const Rgb kRed{255, 0, 0};
const Rgb kBlack{0, 0, 0};

// The sheet's page with that tab title, shown.
Window showTab(PropertyFrame& sheet, const std::string& title)
{
    for (int i = 0; i < sheet.pageCount(); ++i)
        if (sheet.tabTitle(i) == title) {
            sheet.selectPage(i);
            processEvents();
            return shownPage(sheet);
        }
    ADD_FAILURE() << "no tab " << title;
    return {};
}

Window focused() { return windowOf(QApplication::focusWidget()); }

// Opens the "Scan" button's configuration sheet as the tray panel does (the frame of the button pages),
// lets edit change it, and OKs both; no message box may come up.
void editConfiguration(const std::function<void(PropertyFrame&)>& edit)
{
    ASSERT_NO_FATAL_FAILURE(editScanButtonConfiguration(edit, {.optionsPage = false}));
    EXPECT_TRUE(scripted().messageBoxes.shown().empty()) << scripted().messageBoxes.shown().front().text;
}

// On the redaction page: redaction on, one area of these cells typed in, on that side, in that colour.
void addArea(PropertyFrame& sheet, const std::array<const char*, 4>& cells, int side, COLORREF colour)
{
    Window page = showTab(sheet, "Redaction Settings");
    const auto inInches = [&] { return page.child(IDC_REDACT_PAPER_SIZE).text().ends_with("inches"); };
    if (!inInches()) {
        // The cells follow the sheet's unit: inches on the page settings page, applied.
        click(showTab(sheet, "Page Settings").child(IDC_SIZE_UNIT));
        // The unit alone leaves the pages clean (the Apply button off): the frame applies them as Apply would.
        EXPECT_TRUE(sheet.apply());
        processEvents();
        page = showTab(sheet, "Redaction Settings");
    }
    ASSERT_TRUE(inInches()) << page.child(IDC_REDACT_PAPER_SIZE).text();
    if (Button enable(ControlKind::CheckBox); (enable.bind(page.child(IDC_REDACT_ENABLE)), enable.getCheck() != BST_CHECKED)) click(enable);
    click(page.child(IDC_REDACT_ADD));
    const Window list = page.child(IDC_REDACT_LIST);
    // The right arrow opens the next cell's editor; Enter ends the edit.
    for (const char* cell : cells) {
        pressKey(list, VK_RIGHT);
        ASSERT_TRUE(waitUntil([&] { return focused() && focused().parent() == list; })) << "the cell editor opened";
        const Window editor = focused();
        pressKey(editor, VK_END);
        for (int i = 0; i < 12; ++i) pressKey(editor, VK_BACK);
        typeText(editor, cell);
        pressKey(editor, VK_RETURN);
        processEvents();
    }
    pressKey(list, VK_RIGHT); // after the height comes the side
    ComboBox chooser;
    chooser.bind(page.child(IDC_REDACT_SIDE_CHOOSER));
    ASSERT_TRUE(waitUntil([&] { return chooser.isVisible(); })) << "the side chooser opened";
    selectItem(chooser, side);
    processEvents();
    scripted().colours.choose(colour);
    click(page.child(IDC_REDACT_COLOUR_BUTTON));
    processEvents();
}

void removeAreas(PropertyFrame& sheet)
{
    const Window page = showTab(sheet, "Redaction Settings");
    for (int i = 0; i < 10 && page.child(IDC_REDACT_REMOVE).isEnabled(); ++i) click(page.child(IDC_REDACT_REMOVE));
}

struct Side {
    fs::path file;
    std::map<std::string, std::string> truth; // what the scanner drew on it
};

fs::path deliveredRecord()
{
    return kf::core::folderPath(kf::core::Folder::UserAppData) / "VirtualScanners" / (kDemoDeviceClass + ".delivered");
}

// Loads one sheet and presses "Scan"; the new pages in delivery order with the scanner's record of them.
std::vector<Side> pressOneSheet(std::size_t sides)
{
    const fs::path delivered = fs::path(std::getenv("KEYFOLD_ROOT")) / "Delivered";
    const std::set<fs::path> before = filesBelow(delivered, ".png");
    const std::size_t recordsBefore = kf::core::IniFile::sectionNames(deliveredRecord()).size();
    pressDemoButton("Scan", 1);
    const std::vector<fs::path> fresh = newFilesBelow(delivered, ".png", before, sides);
    EXPECT_EQ(fresh.size(), sides) << "new PNG files below " << delivered;
    const std::vector<std::string> records = kf::core::IniFile::sectionNames(deliveredRecord());
    std::vector<Side> out;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        Side side{fresh[i], {}};
        if (recordsBefore + i < records.size())
            for (auto& [key, value] : kf::core::IniFile::readSection(deliveredRecord(), records[recordsBefore + i])) side.truth[key] = value;
        out.push_back(side);
    }
    return out;
}

Rgb rgbAt(const kf::image::Bitmap& page, int x, int y)
{
    const std::uint8_t* row = page.row(y);
    switch (page.bitsPerPixel()) {
    case 1: {
        const auto& entry = page.palette()[static_cast<std::size_t>((row[x / 8] >> (7 - x % 8)) & 1)];
        return {entry.red, entry.green, entry.blue};
    }
    case 8: {
        const auto& entry = page.palette()[row[x]];
        return {entry.red, entry.green, entry.blue};
    }
    case 24: return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    case 32: return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
    default: ADD_FAILURE() << "depth " << page.bitsPerPixel(); return {};
    }
}

// How many pixels of the rectangle [left, right) x [top, bottom) are not the colour.
int pixelsNotOf(const kf::image::Bitmap& page, int left, int top, int right, int bottom, Rgb colour)
{
    int other = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) other += rgbAt(page, x, y) != colour;
    return other;
}

class RedactionSheetPress : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KEYFOLD_STAGE")) GTEST_SKIP() << "runs inside the demo's world: configuration_sheet_e2e.py";
        // PNG pages, so that every delivered pixel is the one the job wrote.
        const fs::path stage = std::getenv("KEYFOLD_STAGE");
        ASSERT_EQ(kf::testing::runProgram({(stage / "kfreg").string(), "set", "HKEY_CURRENT_USER\\" + kProduct + "EventProfiles\\Scan",
                                           "Transfer", "REG_DWORD", std::to_string(KFTRANSFER_PNG)}),
                  0);
    }
};

TEST_F(RedactionSheetPress, AreasChosenInTheSheetArePaintedOnTheDeliveredPages)
{
    // ---- the sheet as it is: no redaction ------------------------------------------------------------------
    const std::vector<Side> plain = pressOneSheet(1);
    ASSERT_EQ(plain.size(), 1u);
    const kf::image::Bitmap plainPage = kf::image::readPng(plain[0].file);

    // ---- a red front area of 0.50, 1.00, 2.00, 0.25 inches --------------------------------------------------
    editConfiguration([](PropertyFrame& sheet) { addArea(sheet, {"0.50", "1.00", "2.00", "0.25"}, 0, 0x0000FF); });
    const auto config = Key::tryOpen(HKEY_CURRENT_USER, kProduct + "ScanProfiles\\" +
                                                            Key::tryOpen(HKEY_CURRENT_USER, kProduct + "EventProfiles\\Scan")->readString("ScanConfig").value_or(""));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->readString("Redaction").value_or(""), "ENABLE*0000FF<1><FRONT:500:1000:2000:250:>");
    const std::vector<Side> red = pressOneSheet(1);
    ASSERT_EQ(red.size(), 1u);
    ASSERT_EQ(red[0].truth, plain[0].truth) << "both presses scanned the same sheet";
    const kf::image::Bitmap page = kf::image::readPng(red[0].file);
    ASSERT_NEAR(page.dpiX(), 300.0, 0.1);
    ASSERT_EQ(page.width(), plainPage.width());
    EXPECT_EQ(pixelsNotOf(page, 150, 300, 750, 375, kRed), 0) << "every pixel of the area is red";
    int ringDifferences = 0;
    for (int x = 149; x <= 750; ++x) ringDifferences += (rgbAt(page, x, 299) != rgbAt(plainPage, x, 299)) + (rgbAt(page, x, 375) != rgbAt(plainPage, x, 375));
    for (int y = 300; y < 375; ++y) ringDifferences += (rgbAt(page, 149, y) != rgbAt(plainPage, 149, y)) + (rgbAt(page, 750, y) != rgbAt(plainPage, 750, y));
    EXPECT_EQ(ringDifferences, 0) << "nothing around the area changed";

    // ---- duplex, the area moved to the back ---------------------------------------------------------------
    editConfiguration([](PropertyFrame& sheet) {
        const Window settings = showTab(sheet, "Page Settings");
        Button duplex(ControlKind::CheckBox);
        duplex.bind(settings.child(IDC_DUPLEX));
        if (duplex.getCheck() != BST_CHECKED) click(duplex);
        removeAreas(sheet);
        addArea(sheet, {"0.50", "1.00", "2.00", "0.25"}, 1, 0x0000FF);
    });
    const std::vector<Side> duplexSides = pressOneSheet(2);
    ASSERT_EQ(duplexSides.size(), 2u);
    const kf::image::Bitmap front = kf::image::readPng(duplexSides[0].file);
    const kf::image::Bitmap back = kf::image::readPng(duplexSides[1].file);
    EXPECT_GT(pixelsNotOf(front, 150, 300, 750, 375, kRed), 0) << "the front keeps its pixels";
    EXPECT_EQ(pixelsNotOf(back, 150, 300, 750, 375, kRed), 0) << "the back carries the area";

    // ---- black and white: the fill is black, as the preview showed -----------------------------------------
    editConfiguration([](PropertyFrame& sheet) {
        const Window scan = showTab(sheet, "Scan Settings");
        click(scan.child(IDC_MODE_BITONAL));
        const Window settings = showTab(sheet, "Page Settings");
        Button duplex(ControlKind::CheckBox);
        duplex.bind(settings.child(IDC_DUPLEX));
        if (duplex.getCheck() == BST_CHECKED) click(duplex);
        removeAreas(sheet);
        addArea(sheet, {"0.50", "1.00", "2.00", "0.25"}, 0, 0x0000FF);
    });
    const std::vector<Side> bitonal = pressOneSheet(1);
    ASSERT_EQ(bitonal.size(), 1u);
    const kf::image::Bitmap bitonalPage = kf::image::readPng(bitonal[0].file);
    EXPECT_EQ(pixelsNotOf(bitonalPage, 150, 300, 750, 375, kBlack), 0);

    // ---- A5 ------------------------------------------------------------------------------------------------
    editConfiguration([](PropertyFrame& sheet) {
        const Window settings = showTab(sheet, "Page Settings");
        ComboBox sizes;
        sizes.bind(settings.child(IDC_SIZE_LIST));
        const int a5 = sizes.findStringExact(-1, "A5 148 x 210 mm");
        ASSERT_NE(a5, CB_ERR);
        selectItem(sizes, a5);
        processEvents();
    });
    const std::vector<Side> a5 = pressOneSheet(1);
    ASSERT_EQ(a5.size(), 1u);
    const kf::image::Bitmap a5Page = kf::image::readPng(a5[0].file);
    EXPECT_NEAR(a5Page.width(), 1747, 1);
    EXPECT_NEAR(a5Page.height(), 2480, 1);
}

} // namespace
