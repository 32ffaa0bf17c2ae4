// The secure FTP link's page inside the configuration sheet, end to end: the button page of the registered
// Configure module over the real store, its "Edit" opening the sheet of the button's configuration, whose
// destination is "FTP Transfer" from the link cache the real LinkBroker program writes. The page is set to
// SFTP with the password-login server of the transfer_servers fixture, "Check server" answered Yes, OK;
// then the broker invokes the link for that configuration and TransferAgent uploads with the checked key.
#include "config/KeyfoldEvent.h"
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/LinkSignature.h"
#include "links/ftp/TransferLink.h"
#include "links/ftp/TransferLinkConfiguration.h"

#include "interfaces/ITrayHandler.h"
#include "links/framework/tests/BrokerDelivery.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/net/testing/TransferServers.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "tray/tests/TestTrayHandler.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::registry::Key;
namespace fs = std::filesystem;

// The same name goes into the scanner's ini file, the registry paths and SetActiveHardware; they
// must agree for the page to find the profiles written by the test.
const std::string kScanner = "Test Scanner";
// Ends in a backslash, so key names are appended directly.
const std::string kProduct = "Software\\Trevalon\\Keyfold 4.0\\";
constexpr GUID kDevice = makeGuid("6C1F0B52-3D5E-4A7B-9C8D-2E4F6A8B0C62");

class Tray final : public kf::tray::testing::QuietTray<Tray> {};

// Types at the field's current selection and does not clear the field first; a caller that wants
// to replace existing text selects it beforehand. Events are processed after the focus change so
// that it has taken effect before the keys arrive.
void type(Window field, std::string_view text)
{
    field.setFocus();
    processEvents();
    typeText(field, text);
    processEvents();
}

// Holds what the button page needs around it: the transfer servers' data, the registered modules,
// the configuration host and a tray object.
class SheetDelivery : public kf::link::testing::BrokerDeliveryTest {
protected:
    SheetDelivery() : BrokerDeliveryTest(KF_TRANSFER_LINK) {}
    void SetUp() override
    {
        BrokerDeliveryTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        servers = kf::net::testing::transferServers();
        ASSERT_FALSE(servers.empty()) << "needs the transfer_servers fixture";
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / "Test.ini",
                                   "[Device]\nClassId=" + kDevice.toString() + "\nName=" + kScanner +
                                       "\nResolutions=100,150,200,300,600\n");
        // Both modules are registered before the test body runs, which creates the configuration
        // control by its class id.
        ASSERT_EQ(kf::testing::runProgram({KF_REGSVR, CONFIGURE_MODULE, KF_VIRTUAL_SCANNER_MODULE}), 0);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override
    {
        // An assertion that fails midway leaves the frame open. It is cancelled and its events are
        // handled before the frame, then the host, then the broker are released.
        if (frame && frame->isOpen()) frame->pressCancel();
        processEvents();
        frame.reset();
        host.reset();
        broker.reset();
    }
    std::map<std::string, std::string> servers;
    ComPtr<IConfigureCtrl> host;
    ComPtr<Tray> tray = Tray::make();
    std::unique_ptr<PropertyFrame> frame;
};

TEST_F(SheetDelivery, TheSheetsFtpPageSetsUpACheckedSftpServerThatTheJobReaches)
{
    ASSERT_NO_FATAL_FAILURE(connectBroker());
    // The button page asks the broker for its destinations again; "FTP Transfer" is among them.
    const std::string signature = kf::link::fullSignature(kf::links::TransferLinkTraits::clsid, "FTP Transfer");
    // The button's event "Scan" refers to this profile by its name "Office" and to the destination
    // by its signature, so the sheet opened from the button page has both to show.
    auto config = Key::create(HKEY_CURRENT_USER, kProduct + kScanner + "\\ScanProfiles\\Office");
    config.writeString("Name", "Office");
    config.writeDword("Flags", KFCNFGFLAG_STORE);
    config.writeDword("DataType", KFCNFGMODE_COLOR);
    config.writeDword("Xresolution", 300);
    config.writeDword("Yresolution", 300);
    config.writeDword("PageWidth", 8500);
    config.writeDword("PageHeight", 11000);
    auto event = Key::create(HKEY_CURRENT_USER, kProduct + kScanner + "\\EventProfiles\\Scan");
    event.writeString("Name", "Scan");
    event.writeString("ScanConfig", "Office");
    event.writeString("Link", signature);
    event.writeDword("Flags", KFCNFGFLAG_STORE);

    ASSERT_EQ(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigureCtrl, host.putVoid()), S_OK);
    ASSERT_EQ(host->ResetPages(), S_OK);
    ASSERT_EQ(host->SetActiveHardware(kDevice.toString(), kScanner), S_OK);
    // Page 0 is tied to the "Scan" event here, and buttonPageClsid(0) below asks for the page with
    // the same index.
    ASSERT_EQ(host->DefinePage(0, "Scan"), S_OK);
    PropertyFrameParams params;
    params.objects = {ComPtr<IUnknown>(static_cast<ITrayHandler*>(tray.get()))};
    params.pages = {kf::config::buttonPageClsid(0)};
    frame = std::make_unique<PropertyFrame>(params);
    ASSERT_EQ(frame->create(), S_OK);
    frame->window().show(SW_SHOW);
    processEvents();

    std::vector<std::string> titles;
    std::string hostKey;
    // The sheet is modal, so the click on Edit does not return until the sheet has closed. Its
    // script is therefore queued beforehand and runs inside that click, filling titles and hostKey
    // by reference for the checks afterwards.
    scripted().modal.onNextRun([&](ModalSession& session) {
        PropertyFrame& sheet = *session.frame();
        int ftpPage = -1;
        for (int i = 0; i < sheet.pageCount(); ++i) {
            titles.push_back(sheet.tabTitle(i));
            if (titles.back() == "FTP Transfer") ftpPage = i;
        }
        // Without the link's page the sheet is cancelled, which lets the click return; the titles
        // collected so far then appear in the failure message.
        if (ftpPage < 0) {
            sheet.pressCancel();
            return;
        }
        sheet.selectPage(ftpPage);
        processEvents();
        const Window page = shownPage(sheet);
        click(page.child(kf::links::IDC_FTP_SFTP));
        type(page.child(kf::links::IDC_FTP_HOST), "127.0.0.1");
        Edit port;
        port.bind(page.child(kf::links::IDC_FTP_PORT));
        port.setFocus();
        // Selects the whole text, so the typed port replaces what the field already holds instead
        // of being added to it.
        port.setSel(0, -1);
        type(port, servers.at("SFTP_PORT"));
        type(page.child(kf::links::IDC_FTP_USER), servers.at("ACCOUNT_USER"));
        type(page.child(kf::links::IDC_FTP_PASSWORD), servers.at("ACCOUNT_PASSWORD"));
        type(page.child(kf::links::IDC_FTP_FOLDER), "/upload");
        scripted().messageBoxes.answer(IDYES);
        click(page.child(kf::links::IDC_FTP_CHECK_SERVER));
        // The outcome of the wait is not asserted here, because leaving the script early would
        // keep the modal sheet open. The host key comparison after the sheet has closed judges the
        // check.
        waitUntil([] { return !scripted().messageBoxes.shown().empty(); }, std::chrono::seconds(30));
        // Copied out before OK, as the field belongs to the sheet that is about to close.
        hostKey = page.child(kf::links::IDC_FTP_HOST_KEY).text();
        sheet.pressOk();
    });
    click(shownPage(*frame).child(kf::config::IDC_EDIT_CONFIG));
    processEvents();
    // Shows that the click really opened a sheet and the script ran; otherwise the titles would
    // simply be empty.
    ASSERT_TRUE(scripted().modal.allRun());
    ASSERT_NE(std::find(titles.begin(), titles.end(), "FTP Transfer"), titles.end()) << "the sheet shows the link's page: " << [&] {
        std::string all;
        for (const auto& t : titles) all += t + "; ";
        return all;
    }();
    EXPECT_EQ(hostKey, servers.at("SFTP_FINGERPRINT"));
    // The sheet has its own OK; this one closes the outer frame with the button page, and the
    // registry is read after both.
    frame->pressOk();
    processEvents();

    const auto stored = Key::open(HKEY_CURRENT_USER, kProduct + kScanner + "\\ScanProfiles\\Office");
    ASSERT_EQ(stored.readDword("LinkConfig"), 1u) << "the sheet stored the configuration with its link settings";
    // LinkInfo names the subkey of LinkProfiles that holds the page's settings. A missing value
    // becomes an empty name.
    const std::string profile = stored.readString("LinkInfo").value_or("");
    const auto settings = Key::open(HKEY_CURRENT_USER, kProduct + "LinkProfiles\\" + profile);
    EXPECT_EQ(settings.readString("ftpHostKey"), servers.at("SFTP_FINGERPRINT"));

    const fs::path work = root.path() / "scans";
    const std::string tag = "sheet-" + std::to_string(::getpid());
    const std::string first = (work / (tag + " 1.pdf")).string(), second = (work / (tag + " 2.pdf")).string();
    kf::testing::writeTestFile(first, std::string(30000, 'a'));
    kf::testing::writeTestFile(second, std::string(7000, 'b'));
    // The job uses the profile name read back from the store, so the upload depends on what the
    // sheet saved and not on values handed over by the test.
    ASSERT_NO_FATAL_FAILURE(invoke("{57CC9CAC-13B8-4776-A1A2-F2FF75FCBDD6}{FTP Transfer}", profile, {first, second}));
    const std::string log = kf::link::testing::waitForAgentLog("FTP Transfer");
    EXPECT_TRUE(kf::link::testing::agentResult(log).starts_with("True,2,")) << log;
    const fs::path remote = fs::path(servers.at("SFTP_ROOT")) / "upload";
    // The files differ in letter and length, 30000 and 7000 bytes, so each must arrive whole and
    // under its own name.
    EXPECT_EQ(kf::core::readFile(remote / fs::path(first).filename()), std::string(30000, 'a'));
    EXPECT_EQ(kf::core::readFile(remote / fs::path(second).filename()), std::string(7000, 'b'));
    kf::link::testing::waitUntilRemoved({first, second});
}

} // namespace
