// The configuration sheet end to end, inside the world of `scripts/demo --hold` (configuration_sheet_e2e.py
// brings it up and runs this program in its environment): the button frame of the demo scanner opened as the
// tray panel opens it, with the running tray program's handler over the bus and the registered page host;
// Edit... on the "Scan" page, Grayscale and 200 dpi in the sheet, OK, OK. A press of the scanner's button
// must then deliver grey 200 dpi JPEGs of the configuration's page size.
#include "config/KeyfoldEvent.h"
#include "config/KeyfoldScanConfig.h"
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/ITrayHandler.h"
#include "interfaces/KeyfoldRecords.h"
#include "interfaces/LinkBrokerRemoting.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/testing/Programs.h"
#include "platform/image/ImageInfo.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::config;
using namespace std::chrono_literals;
using kf::registry::Key;

const std::string kDevice = "Keyfold Virtual Scanner";
const std::string kDeviceClass = "{11D1D604-C43F-49BD-8C7A-1A0E869347BD}";
const std::vector<std::string> kButtons = {"Scan", "Copy", "Email"};
const std::string kProduct = "Software\\Trevalon\\Keyfold 4.0\\" + kDevice + "\\";
constexpr int kSheets = 3;

CLSID pageOf(const std::string& progId)
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
    return clsid;
}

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

std::set<std::string> jpegsIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".jpg") names.insert(entry.path().filename().string());
    return names;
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
    const char* stageVariable = std::getenv("KEYFOLD_STAGE");
    if (!stageVariable) GTEST_SKIP() << "runs inside the demo's world: configuration_sheet_e2e.py";
    const fs::path stage = stageVariable;
    const fs::path delivered = fs::path(std::getenv("KEYFOLD_ROOT")) / "Delivered" / "JPG Documents";

    const std::string eventKey = kProduct + "EventProfiles\\Scan";
    const auto eventBefore = Key::tryOpen(HKEY_CURRENT_USER, eventKey);
    ASSERT_TRUE(eventBefore) << "the demo's profile of the button";
    const std::string configName = eventBefore->readString("ScanConfig").value_or("");

    // ---- the button frame, as the panel builds it ------------------------------------------------------
    // The remotings the tray program registers: its own handler's, and the link broker's, which the store
    // asks for the link list when the cache needs building.
    registerTrayHandlerRemoting();
    kf::link::registerLinkBrokerRemoting();
    ComPtr<ITrayHandler> tray;
    ASSERT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, tray.putVoid()), S_OK);
    ComPtr<IConfigureCtrl> host;
    ASSERT_EQ(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_ALL, IConfigureCtrl::iid, host.putVoid()), S_OK);
    PropertyFrameParams params;
    params.objects.push_back(ComPtr<IUnknown>(static_cast<IUnknown*>(tray.get())));
    ComPtr<IUnknown> hostObject;
    ASSERT_EQ(host->QueryInterface(IUnknown::iid, hostObject.putVoid()), S_OK);
    params.objects.push_back(hostObject);
    ASSERT_EQ(host->ResetPages(), S_OK);
    ASSERT_EQ(host->SetActiveHardware(kDeviceClass, kDevice), S_OK);
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
        ASSERT_EQ(host->DefinePage(static_cast<DWORD>(i), kButtons[i]), S_OK);
        params.pages.push_back(pageOf("TrvKF4.KeyfoldEvent" + std::to_string(i)));
    }
    params.pages.push_back(pageOf("TrvKF4.KeyfoldProps"));
    params.position = {-500, -500};
    params.caption = "<:::" + kDevice + ":::>";
    params.locale = 0x400;

    // ---- Edit..., Grayscale and 200 dpi, OK; OK ----------------------------------------------------------
    std::string firstTab;
    bool sheetRan = false;
    scripted().modal.onNextRun([&](ModalSession& session) {
        PropertyFrame& frame = *session.frame();
        firstTab = frame.tabTitle(frame.currentPage());
        scripted().modal.onNextRun([&](ModalSession& sheetSession) {
            PropertyFrame& sheet = *sheetSession.frame();
            pickGreyAt(sheet, "200 dpi");
            sheet.pressOk();
            sheetRan = true;
        });
        click(shownPage(frame).child(IDC_EDIT_CONFIG));
        processEvents();
        frame.pressOk();
    });
    ASSERT_EQ(showPropertyFrame(params), S_OK);
    EXPECT_TRUE(scripted().modal.allRun());
    EXPECT_EQ(firstTab, "Scan");
    ASSERT_TRUE(sheetRan) << "Edit... opened the configuration sheet";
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
    const std::set<std::string> before = jpegsIn(delivered);
    ASSERT_EQ(kf::testing::runProgram({(stage / "kfscanner").string(), "load", kDevice, std::to_string(kSheets)}), 0);
    ASSERT_EQ(kf::testing::runProgram({(stage / "kfscanner").string(), "press", kDevice, "Scan"}), 0);
    std::vector<std::string> fresh;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        fresh.clear();
        for (const std::string& name : jpegsIn(delivered))
            if (!before.count(name)) fresh.push_back(name);
        if (fresh.size() >= kSheets) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(fresh.size(), static_cast<std::size_t>(kSheets)) << "new JPEGs in " << delivered;

    for (const std::string& name : fresh) {
        SCOPED_TRACE(name);
        const fs::path file = delivered / name;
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
