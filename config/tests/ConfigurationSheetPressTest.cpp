// The configuration sheet end to end, inside the world of `scripts/demo --hold` (configuration_sheet_e2e.py
// brings it up and runs this program in its environment): the button frame of the demo scanner opened as the
// tray panel opens it, with the running tray program's handler over the bus and the registered page host;
// Edit... on the "Scan" page, Grayscale and 200 dpi in the sheet, OK, OK. A press of the scanner's button
// must then deliver grey 200 dpi JPEGs of the configuration's page size.
#include "config/KeyfoldScanConfig.h"
#include "config/testing/DemoButtonFrame.h"
#include "config/testing/DemoPress.h"
#include "interfaces/KeyfoldRecords.h"
#include "platform/core/testing/Programs.h"
#include "platform/image/ImageInfo.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::config;
using kf::config::testing::editScanButtonConfiguration;
using kf::config::testing::filesBelow;
using kf::config::testing::kDemoDevice;
using kf::config::testing::newFilesBelow;
using kf::config::testing::pressDemoButton;
using kf::registry::Key;

const std::string kProduct = "Software\\Trevalon\\Keyfold 4.0\\" + kDemoDevice + "\\";
constexpr int kSheets = 3;

// The scan settings page of the sheet: Grayscale, then the resolution slider moved up from its lowest
// position until it reads the wanted resolution.
void pickGreyAt(PropertyFrame& sheet, const std::string& resolution)
{
    const Window page = shownPage(sheet);
    click(page.child(IDC_MODE_GREY));
    processEvents();
    const Window slider = page.child(IDC_RESOLUTION);
    pressKey(slider, VK_HOME);
    for (int step = 0; step < 20 && page.child(IDC_RESOLUTION_TEXT).text() != resolution; ++step) pressKey(slider, VK_RIGHT);
    processEvents();
    EXPECT_EQ(page.child(IDC_RESOLUTION_TEXT).text(), resolution);
}

// The first line and the size line of what djpeg decodes: "P5" for one grey component, "P6" for colour.
struct Decoded {
    std::string magic;
    int width = 0;
    int height = 0;
};
Decoded decodeWithDjpeg(const fs::path& file)
{
    int status = -1;
    const std::string pnm = kf::testing::programOutput({"djpeg", "-pnm", file.string()}, &status);
    EXPECT_EQ(status, 0) << "djpeg " << file;
    Decoded decoded;
    std::istringstream header(pnm.substr(0, 64));
    header >> decoded.magic >> decoded.width >> decoded.height;
    return decoded;
}

TEST(ConfigurationSheetPress, GreyAt200DpiChosenInTheSheetIsWhatThePressDelivers)
{
    if (!std::getenv("KEYFOLD_STAGE")) GTEST_SKIP() << "runs inside the demo's world: configuration_sheet_e2e.py";
    const fs::path delivered = fs::path(std::getenv("KEYFOLD_ROOT")) / "Delivered" / "JPG Documents";

    const std::string eventKey = kProduct + "EventProfiles\\Scan";
    const auto eventBefore = Key::tryOpen(HKEY_CURRENT_USER, eventKey);
    ASSERT_TRUE(eventBefore) << "the demo's profile of the button";
    const std::string configName = eventBefore->readString("ScanConfig").value_or("");

    // ---- the button frame as the panel builds it: Edit..., Grayscale and 200 dpi, OK; OK -------------------
    ASSERT_NO_FATAL_FAILURE(editScanButtonConfiguration([](PropertyFrame& sheet) { pickGreyAt(sheet, "200 dpi"); }));
    EXPECT_TRUE(scripted().messageBoxes.shown().empty()) << scripted().messageBoxes.shown().front().text;

    // The button keeps its configuration, now stored with the sheet's choices.
    const auto event = Key::tryOpen(HKEY_CURRENT_USER, eventKey);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->readString("ScanConfig").value_or(""), configName) << "the button's own configuration was edited";
    const auto config = Key::tryOpen(HKEY_CURRENT_USER, kProduct + "ScanProfiles\\" + configName);
    ASSERT_TRUE(config) << "the button's configuration \"" << configName << "\"";
    EXPECT_EQ(config->readDword("DataType"), KFCNFGMODE_GREY);
    EXPECT_EQ(config->readDword("Xresolution"), 200u);
    EXPECT_EQ(config->readDword("Yresolution"), 200u);
    const DWORD pageWidth = config->readDword("PageWidth").value_or(0);
    const DWORD pageHeight = config->readDword("PageHeight").value_or(0);
    ASSERT_GT(pageWidth, 0u);
    ASSERT_GT(pageHeight, 0u);
    // The page in pixels at 200 dpi (its size is kept in thousandths of an inch).
    const int expectedWidth = static_cast<int>(pageWidth * 200 / 1000);
    const int expectedHeight = static_cast<int>(pageHeight * 200 / 1000);

    // ---- the press -----------------------------------------------------------------------------------------
    const std::set<fs::path> before = filesBelow(delivered, ".jpg");
    ASSERT_NO_FATAL_FAILURE(pressDemoButton("Scan", kSheets));
    const std::vector<fs::path> fresh = newFilesBelow(delivered, ".jpg", before, kSheets);
    ASSERT_EQ(fresh.size(), static_cast<std::size_t>(kSheets)) << "new JPEGs in " << delivered;

    for (const fs::path& file : fresh) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(file.parent_path(), delivered) << "in the JPEG folder itself";
        const Decoded decoded = decodeWithDjpeg(file);
        EXPECT_EQ(decoded.magic, "P5") << "one grey component";
        EXPECT_EQ(decoded.width, expectedWidth);
        EXPECT_EQ(decoded.height, expectedHeight);
        const kf::image::ImageInfo info = kf::image::readImageInfo(file);
        EXPECT_EQ(info.samplesPerPixel, 1);
        EXPECT_EQ(info.dpiX, 200.0);
        EXPECT_EQ(info.dpiY, 200.0);
    }
}

} // namespace
