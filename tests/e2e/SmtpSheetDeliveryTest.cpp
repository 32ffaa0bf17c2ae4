// The SMTP link's page inside the configuration sheet, end to end: the button page of the registered
// Configure module over the real store, its "Edit" opening the sheet of the button's configuration, whose
// destination is "SMTP" from the link cache the real LinkBroker program writes. The page is set to SMTPS
// with an SMTP test server speaking TLS from the first byte, its account, a recipient and the test CA as
// the CA file, then OK; the broker invokes the link for that configuration and RelayAgent mails the files.
#include "config/KeyfoldEvent.h"
#include "interfaces/IConfigureCtrl.h"
#include "interfaces/LinkSignature.h"
#include "links/smtp/SmtpConfiguration.h"
#include "links/smtp/SmtpLink.h"

#include "interfaces/ITrayHandler.h"
#include "links/framework/tests/BrokerDelivery.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/net/testing/SmtpServer.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "tray/tests/TestTrayHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::net::testing::SmtpServer;
using kf::registry::Key;
namespace fs = std::filesystem;

// The name goes into the virtual scanner's ini file, into the registry paths of both profiles and
// into SetActiveHardware; one constant keeps the three in agreement.
const std::string kScanner = "Test Scanner";
// Ends in a backslash, so key names are appended to it directly.
const std::string kProduct = "Software\\Trevalon\\Keyfold 4.0\\";
constexpr GUID kDevice = makeGuid("5E2A7C41-8B3D-4F6E-A1C9-3D7B5F9E1A24");

class Tray final : public kf::tray::testing::QuietTray<Tray> {};

// Replaces the field's text as the user does: focus, select all, type.
void type(Window field, std::string_view text)
{
    // The selection 0 to -1 spans the whole text, so the first typed character replaces what the
    // field held instead of being added to it.
    Edit edit;
    edit.bind(field);
    edit.setFocus();
    edit.setSel(0, -1);
    processEvents();
    typeText(field, text);
    processEvents();
}

// Adds to the broker fixture a virtual scanner, the registered configuration module and the
// objects of one button page. The test body fills host and frame, so both may still be null when
// TearDown runs after a skip or an early failure.
class SmtpSheetDelivery : public kf::link::testing::BrokerDeliveryTest {
protected:
    SmtpSheetDelivery() : BrokerDeliveryTest(KF_SMTP_LINK) {}
    void SetUp() override
    {
        if (kf::net::testing::mailCertificatesFolder().empty()) GTEST_SKIP() << "needs the smtp_certificates fixture (run through ctest)";
        BrokerDeliveryTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for here before anything more is set up.
        if (IsSkipped() || HasFatalFailure()) return;
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / "Test.ini",
                                   "[Device]\nClassId=" + kDevice.toString() + "\nName=" + kScanner +
                                       "\nResolutions=100,150,200,300,600\n");
        // Must succeed before the test body runs, which creates CLSID_ConfigureCtrl in this
        // process and needs its module registered.
        ASSERT_EQ(kf::testing::runProgram({KF_REGSVR, CONFIGURE_MODULE, KF_VIRTUAL_SCANNER_MODULE}), 0);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    // A frame that a failed assertion left open is cancelled and its events are run first; then
    // the frame is released ahead of the host and the broker.
    void TearDown() override
    {
        if (frame && frame->isOpen()) frame->pressCancel();
        processEvents();
        frame.reset();
        host.reset();
        broker.reset();
    }
    ComPtr<IConfigureCtrl> host;
    ComPtr<Tray> tray = Tray::make();
    std::unique_ptr<PropertyFrame> frame;
};

TEST_F(SmtpSheetDelivery, TheSheetsSmtpPageSetsUpAnSmtpsServerCheckedByTheTestCaThatTheJobMailsBothFilesTo)
{
    // Started first because the host, port, account and CA file typed into the sheet are all read
    // from this running server.
    SmtpServer smtp(root.path() / "server", SmtpServer::Options{.tls = "implicit"});
    ASSERT_NO_FATAL_FAILURE(connectBroker());
    auto config = Key::create(HKEY_CURRENT_USER, kProduct + kScanner + "\\ScanProfiles\\Mailroom");
    config.writeString("Name", "Mailroom");
    config.writeDword("Flags", KFCNFGFLAG_STORE);
    config.writeDword("DataType", KFCNFGMODE_COLOR);
    config.writeDword("Xresolution", 300);
    config.writeDword("Yresolution", 300);
    config.writeDword("PageWidth", 8500);
    config.writeDword("PageHeight", 11000);
    // ScanConfig names the profile key made above, which ties the button to it: Edit opens that
    // configuration, and the sheet's results are later read back from the same key.
    auto event = Key::create(HKEY_CURRENT_USER, kProduct + kScanner + "\\EventProfiles\\Scan");
    event.writeString("Name", "Scan");
    event.writeString("ScanConfig", "Mailroom");
    event.writeString("Link", kf::link::fullSignature(kf::links::SmtpLinkTraits::clsid, kf::links::SmtpLinkTraits::name));
    event.writeDword("Flags", KFCNFGFLAG_STORE);

    ASSERT_EQ(CoCreateInstance(CLSID_ConfigureCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IConfigureCtrl, host.putVoid()), S_OK);
    ASSERT_EQ(host->ResetPages(), S_OK);
    ASSERT_EQ(host->SetActiveHardware(kDevice.toString(), kScanner), S_OK);
    // Page 0 is bound to the "Scan" event before the frame is made; buttonPageClsid(0) below asks
    // for the page of the same index.
    ASSERT_EQ(host->DefinePage(0, "Scan"), S_OK);
    PropertyFrameParams params;
    params.objects = {ComPtr<IUnknown>(static_cast<ITrayHandler*>(tray.get()))};
    params.pages = {kf::config::buttonPageClsid(0)};
    frame = std::make_unique<PropertyFrame>(params);
    ASSERT_EQ(frame->create(), S_OK);
    frame->window().show(SW_SHOW);
    processEvents();

    std::vector<std::string> titles;
    bool sheetClosed = false;
    // The script has to be queued before Edit is clicked, because the sheet runs modally inside
    // that click. It only records what it saw in titles and sheetClosed; the assertions follow
    // once the click has returned.
    scripted().modal.onNextRun([&](ModalSession& session) {
        PropertyFrame& sheet = *session.frame();
        int smtpPage = -1;
        // The loop goes on after a match so that titles holds every tab for the failure message.
        for (int i = 0; i < sheet.pageCount(); ++i) {
            titles.push_back(sheet.tabTitle(i));
            if (titles.back() == "SMTP Configuration") smtpPage = i;
        }
        // Without the page there is nothing to fill in; Cancel ends the modal run so that the
        // click returns and the check of the titles can report the failure.
        if (smtpPage < 0) {
            sheet.pressCancel();
            return;
        }
        sheet.selectPage(smtpPage);
        processEvents();
        const Window page = shownPage(sheet);
        // The mode is chosen before the fields are typed, so the typed host and port are what
        // stands when OK is pressed.
        click(page.child(kf::links::IDC_SMTP_SMTPS));
        processEvents();
        type(page.child(kf::links::IDC_SMTP_HOST), smtp.host());
        type(page.child(kf::links::IDC_SMTP_PORT), std::to_string(smtp.port()));
        type(page.child(kf::links::IDC_SMTP_USER), smtp.value("USER"));
        type(page.child(kf::links::IDC_SMTP_PASSWORD), smtp.value("PASSWORD"));
        type(page.child(kf::links::IDC_SMTP_EMAIL_TO), "Front Desk <desk@x.test>");
        type(page.child(kf::links::IDC_SMTP_EMAIL_FROM), "scanner@x.test");
        type(page.child(kf::links::IDC_SMTP_CA_FILE), smtp.value("CA_FILE"));
        sheet.pressOk();
        processEvents();
        // A sheet still open after OK did not accept its values; it is cancelled to end the modal
        // run, while sheetClosed stays false for the assertion.
        sheetClosed = !sheet.isOpen();
        if (!sheetClosed) sheet.pressCancel();
    });
    click(shownPage(*frame).child(kf::config::IDC_EDIT_CONFIG));
    processEvents();
    // Shows that the click really opened a modal sheet; otherwise the script would not have run
    // and titles would be empty.
    ASSERT_TRUE(scripted().modal.allRun());
    ASSERT_NE(std::find(titles.begin(), titles.end(), "SMTP Configuration"), titles.end()) << "the sheet shows the link's page: " << [&] {
        std::string all;
        for (const auto& t : titles) all += t + "; ";
        return all;
    }();
    ASSERT_TRUE(sheetClosed) << "the page accepted every value";
    frame->pressOk();
    processEvents();

    // The path from configuration to link settings: LinkInfo in the scan profile holds the name of
    // a key below LinkProfiles, and the SMTP values lie there.
    const auto stored = Key::open(HKEY_CURRENT_USER, kProduct + kScanner + "\\ScanProfiles\\Mailroom");
    ASSERT_EQ(stored.readDword("LinkConfig"), 1u) << "the sheet stored the configuration with its link settings";
    const std::string profile = stored.readString("LinkInfo").value_or("");
    const auto settings = Key::open(HKEY_CURRENT_USER, kProduct + "LinkProfiles\\" + profile);
    EXPECT_EQ(settings.readDword("smtpSMTPS"), 1u);
    EXPECT_EQ(settings.readString("smtpCAFile"), smtp.value("CA_FILE"));
    EXPECT_NE(settings.readString("smtpPassword"), smtp.value("PASSWORD")) << "the password is stored enciphered";

    // The process id keeps the file names of different runs apart: process 4711 sends "sheet-4711
    // 1.pdf" and "sheet-4711 2.tif".
    const std::string tag = std::to_string(::getpid());
    const fs::path work = root.path() / "scans";
    const std::string first = (work / ("sheet-" + tag + " 1.pdf")).string(), second = (work / ("sheet-" + tag + " 2.tif")).string();
    // Different letters and lengths give the files different digests, so swapped or shortened
    // attachments are noticed. The contents need not be a real PDF or TIFF, as only bytes are
    // compared.
    const std::string firstBytes(30000, 'a'), secondBytes(7000, 'b');
    kf::testing::writeTestFile(first, firstBytes);
    kf::testing::writeTestFile(second, secondBytes);
    // The job gets the profile name read from the registry, so it mails with the settings the
    // sheet stored and not with values set by the test.
    ASSERT_NO_FATAL_FAILURE(invoke(kf::link::shortSignature(kf::links::SmtpLinkTraits::clsid, kf::links::SmtpLinkTraits::name),
                                   profile, {first, second}));
    const std::string log = kf::link::testing::waitForAgentLog("SMTP Link Agent");
    EXPECT_TRUE(kf::link::testing::agentResult(log).starts_with("True,2,")) << log;

    // Both files have to travel in one mail; the parsing below relies on this by taking the first
    // capture.
    ASSERT_EQ(smtp.captured().size(), 1u);
    int status = -1;
    const std::string facts =
        kf::testing::programOutput({"/usr/bin/python3", KF_SMTP_SERVER, "parse", smtp.captured()[0].string()}, &status, true);
    ASSERT_EQ(status, 0) << facts;
    const fs::path decoded = root.path() / "decoded";
    // The expected digest comes from a copy written out of the bytes in memory, so the check does
    // not depend on the sent files still being there.
    for (const auto& [path, bytes] : {std::pair{first, firstBytes}, std::pair{second, secondBytes}}) {
        const fs::path copy = decoded / fs::path(path).filename();
        kf::testing::writeTestFile(copy, bytes);
        int digestStatus = -1;
        const std::string digest = kf::testing::programOutput({"sha256sum", copy.string()}, &digestStatus);
        ASSERT_EQ(digestStatus, 0);
        // sha256sum prints the digest before the file name; its 256 bits are 64 hex digits, hence
        // the first 64 characters. The tabs on both sides make name and digest match as whole
        // fields.
        EXPECT_NE(facts.find("attachment\t" + fs::path(path).filename().string() + "\t" + digest.substr(0, 64) + "\t"), std::string::npos)
            << path << " missing in\n" << facts;
    }
    // The job's source files are expected to disappear once they are mailed, so the test ends by
    // waiting for that.
    kf::link::testing::waitUntilRemoved({first, second});
}

} // namespace
