// The SMTP link's two pages offscreen in real property frames, over the real settings store and the SMTP
// module registered with kfregsvr; values are read back with kfreg.
#include "links/smtp/SmtpConfiguration.h"
#include "links/smtp/SmtpLink.h"
#include "links/smtp/SmtpProperties.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkSignature.h"
#include "links/framework/pages/testing/LinkPageHarness.h"
#include "platform/com/ClassTable.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/net/testing/SmtpServer.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

namespace kf::links {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::links::pages::testing;
using kf::registry::Key;
namespace fs = std::filesystem;

// The settings key of the link itself below HKEY_CURRENT_USER. The log page tests assert that it
// does not exist after OK.
constexpr const char* kLinkKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\SMTP Link";
constexpr const char* kStoredName = "*5B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0*";
// The balloon texts are compared whole, including the CR LF inside two of them, so a change of
// wording or line break in the pages has to be repeated here.
const std::string kPortBalloon = "Port must be a value between 0-65535";
const std::string kHostBalloon = "Hostname cannot contain special characters.\r\nUse [a-z][A-Z][0-9] and [.-] only.";
const std::string kLimitBalloon = "Cannot contain special characters.\r\nUse [0-9] only.";
const std::string kAddressBalloon = "Email address needs to be less than 254 characters";

// GoogleTest runs the SetUp of a global environment once before the first test, so the module's
// classes are registered by the time a page is created.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override { registerModules({KF_SMTP_LINK}); }
};
// Initialising this variable adds the environment before main runs the tests. GoogleTest takes
// ownership of the object, so nothing here may delete it.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

class SmtpPages : public LinkPagesTest {
protected:
    SmtpPages() : LinkPagesTest(kStoredName) {}
    // The configuration page is the only page in the frame, which is why the tests reach it as
    // page(0).
    void openConfiguration() { h.open({CLSID_SmtpConfiguration}); }
    // Gives an empty string while no balloon is shown, so a row that expects "" also proves that
    // no balloon came up.
    std::string balloon(int id) { return h.edit(id).isBalloonTipShown() ? h.edit(id).balloonTipText() : ""; }
};

TEST(SmtpPageClasses, AreRegisteredWithTheirProgIds)
{
    // Each class has to be found both by its plain ProgID and by the one ending in .1, and both
    // must lead to the same class id.
    for (const auto& [progId, clsid] : {std::pair{"TrvKF4.SMTPConfiguration", CLSID_SmtpConfiguration},
                                        std::pair{"TrvKF4.SMTPConfiguration.1", CLSID_SmtpConfiguration},
                                        std::pair{"TrvKF4.SMTPProperties", CLSID_SmtpProperty},
                                        std::pair{"TrvKF4.SMTPProperties.1", CLSID_SmtpProperty}}) {
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
        EXPECT_EQ(found, clsid) << progId;
    }
}

TEST_F(SmtpPages, WithoutSettingsOkWritesTheDefaultsInClearTextMode)
{
    h.setLinkKey(0, "");
    openConfiguration();
    EXPECT_EQ(h.button(IDC_SMTP_SMTP).getCheck(), BST_CHECKED);
    EXPECT_EQ(h.edit(IDC_SMTP_PORT).text(), "25");
    EXPECT_EQ(h.edit(IDC_SMTP_LIMIT).text(), "10");
    // S_OK from IsPageDirty means the page has something to apply. An untouched page with defaults
    // must say so, or OK would close the frame without writing them.
    EXPECT_EQ(h.frame().page(0)->IsPageDirty(), S_OK) << "defaults count as a change";
    EXPECT_TRUE(h.item(IDC_SMTP_CLEAR_WARNING).isVisible());
    // The CA file and the pinned key concern the check of the server's certificate, which clear
    // text SMTP does not have, so their controls are disabled in this mode.
    for (int id : {IDC_SMTP_CA_FILE, IDC_SMTP_CA_BROWSE, IDC_SMTP_PINNED_KEY}) EXPECT_FALSE(h.item(id).isEnabled()) << id;
    EXPECT_TRUE(layoutProblems(h.page()).empty());
    saveScreenshot(h.frame().window(), "smtp-config");
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    // Values are compared as text, whatever their type in the registry. Even the empty ones must
    // be present: a missing value would not equal "".
    const std::pair<const char*, const char*> expected[] = {
        {"smtpSMTPS", "0"}, {"smtpHost", ""},      {"smtpPort", "25"},      {"smtpUser", ""},        {"smtpWIA", "0"},
        {"smtpEmailTo", ""}, {"smtpEmailFrom", ""}, {"smtpEmailLimit", "10"}, {"smtpPassword", ""},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(stored(name), value) << name;
    EXPECT_EQ(h.configuration().HasLinkConfig, 1);
}

TEST_F(SmtpPages, LoadedValuesAreWrittenBackByOkEvenUnchanged)
{
    // The enciphered text is kept so that the stored value can be compared with it after OK.
    // Enciphering the placeholder shown in the edit by mistake would change it.
    const std::string password = kf::agents::EncipherPassword("secret");
    // The first list holds text values, the second numbers. The empty port, the 7 and the absent
    // smtpEmailLimit are deliberate: each takes its own path when the page loads.
    storeSettings({{"smtpHost", "mail.example.org"}, {"smtpPort", ""}, {"smtpUser", "DOMAIN\\scan"},
                   {"smtpEmailTo", "to@example.org"}, {"smtpEmailFrom", "from@example.org"}, {"smtpPassword", password}},
                  {{"smtpSMTPS", 7}, {"smtpWIA", 0}});
    openConfiguration();
    EXPECT_EQ(h.button(IDC_SMTP_SMTPS).getCheck(), BST_CHECKED) << "any value but 0 is on";
    EXPECT_EQ(h.edit(IDC_SMTP_PORT).text(), "25") << "an empty port shows the default";
    EXPECT_EQ(h.edit(IDC_SMTP_LIMIT).text(), "10") << "a missing limit shows the default";
    EXPECT_EQ(h.edit(IDC_SMTP_PASSWORD).text(), std::string(pages::PasswordField::kPlaceholder));
    EXPECT_FALSE(h.item(IDC_SMTP_CLEAR_WARNING).isVisible());
    EXPECT_EQ(h.frame().page(0)->IsPageDirty(), S_OK);
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    // What is written is the loaded state, not a copy of the registry: 7 becomes "1", the empty
    // port "25" and the missing limit "10", while the other values come back unchanged.
    const std::pair<const char*, std::string> expected[] = {
        {"smtpSMTPS", "1"},    {"smtpHost", "mail.example.org"}, {"smtpPort", "25"},     {"smtpUser", "DOMAIN\\scan"},
        {"smtpWIA", "0"},      {"smtpEmailTo", "to@example.org"}, {"smtpEmailFrom", "from@example.org"},
        {"smtpEmailLimit", "10"}, {"smtpPassword", password},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(stored(name), value) << name;
}

TEST_F(SmtpPages, FocusLossChecksRefuseWithTheirBalloonsAndKeepTheLastValue)
{
    storeSettings({{"smtpHost", "old.example.org"}, {"smtpPort", "2525"}, {"smtpEmailLimit", "5"}, {"smtpEmailTo", "a@b.c"}},
                  {});
    openConfiguration();
    // A row with accepted false and an empty balloon is a silent refusal: the old text returns and
    // no message is shown.
    struct Row {
        int id;
        std::string typed;
        bool accepted;
        std::string balloon;
    };
    // The order matters, because each row starts from what the previous ones left in its edit.
    // Port 65535 is accepted, so the refused 65536 and 25a both fall back to 65535. A host of 64
    // characters is refused and one of 63 accepted; for an address the limit lies between 254 and
    // 255.
    const Row rows[] = {
        {IDC_SMTP_PORT, "0", true, ""},
        {IDC_SMTP_PORT, "65535", true, ""},
        {IDC_SMTP_PORT, "65536", false, kPortBalloon},
        {IDC_SMTP_PORT, "25a", false, kPortBalloon},
        {IDC_SMTP_HOST, "", false, ""}, // an emptied edit keeps its value
        {IDC_SMTP_HOST, "my_host", false, kHostBalloon},
        {IDC_SMTP_HOST, std::string(64, 'h'), false, ""},
        {IDC_SMTP_HOST, std::string(63, 'h'), true, ""},
        {IDC_SMTP_LIMIT, "1.5", false, kLimitBalloon},
        {IDC_SMTP_LIMIT, "25", true, ""},
        {IDC_SMTP_EMAIL_TO, std::string(254, 'a'), true, ""},
        {IDC_SMTP_EMAIL_TO, std::string(255, 'a'), false, kAddressBalloon},
        {IDC_SMTP_EMAIL_FROM, std::string(255, 'f'), false, kAddressBalloon},
        {IDC_SMTP_CA_FILE, "relative/ca.pem", false, "Enter the CA file with its full path."},
        {IDC_SMTP_PINNED_KEY, "sha256//short", false,
         "Enter each pin as sha256// followed by the base64 of the public key's SHA-256, several joined by \";\"."},
    };
    // This click also sets the port to 465, so the stored 2525 is already gone when the first port
    // row runs.
    click(h.item(IDC_SMTP_SMTPS)); // the peer-check edits are enabled only with SMTPS
    processEvents();
    for (const Row& row : rows) {
        const std::string before = h.edit(row.id).text();
        // A balloon left from an earlier row on the same edit would otherwise be taken for the
        // answer to this one.
        h.edit(row.id).hideBalloonTip();
        h.type(row.id, row.typed);
        // The check runs when the focus leaves the edit, so typing alone would prove nothing.
        h.leave(row.id);
        EXPECT_EQ(h.edit(row.id).text(), row.accepted ? row.typed : before) << row.id << " " << row.typed;
        EXPECT_EQ(balloon(row.id), row.balloon) << row.id << " " << row.typed;
    }
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    EXPECT_EQ(stored("smtpHost"), std::string(63, 'h'));
    EXPECT_EQ(stored("smtpPort"), "65535") << "the last accepted port";
    EXPECT_EQ(stored("smtpEmailLimit"), "25");
    EXPECT_EQ(stored("smtpEmailTo"), std::string(254, 'a'));
    // The relative path was refused and the edit was empty before it, so OK stores an empty value.
    EXPECT_EQ(stored("smtpCAFile"), "");
}

TEST_F(SmtpPages, TheProtocolSetsItsPortThePeerChecksAndTheClearTextWarning)
{
    // Port 587 belongs to neither protocol's default, so the first row shows that choosing a
    // protocol overwrites a port set by hand.
    storeSettings({{"smtpHost", "mail.example.org"}, {"smtpPort", "587"}}, {});
    openConfiguration();
    struct Row {
        int click;
        const char* port;
        bool peerChecks, warning;
    };
    // The third row clicks the button that is already checked and expects the same state again.
    // The last row ends in SMTPS, which is what the stored values below rely on.
    const Row rows[] = {
        {IDC_SMTP_SMTPS, "465", true, false},
        {IDC_SMTP_SMTP, "25", false, true},
        {IDC_SMTP_SMTP, "25", false, true},
        {IDC_SMTP_SMTPS, "465", true, false},
    };
    for (const Row& row : rows) {
        click(h.item(row.click));
        processEvents();
        EXPECT_EQ(h.edit(IDC_SMTP_PORT).text(), row.port) << row.click;
        for (int id : {IDC_SMTP_CA_FILE, IDC_SMTP_CA_BROWSE, IDC_SMTP_PINNED_KEY})
            EXPECT_EQ(h.item(id).isEnabled(), row.peerChecks) << row.click << " " << id;
        EXPECT_EQ(h.item(IDC_SMTP_CLEAR_WARNING).isVisible(), row.warning) << row.click;
    }
    click(h.button(IDC_SMTP_WIA));
    h.ok();
    EXPECT_EQ(stored("smtpSMTPS"), "1");
    EXPECT_EQ(stored("smtpPort"), "465");
    EXPECT_EQ(stored("smtpWIA"), "1");
}

TEST_F(SmtpPages, EnterOnARefusedPortKeepsTheFrameOpenAndWritesNothing)
{
    storeSettings({{"smtpHost", "mail.example.org"}, {"smtpPort", "2525"}}, {});
    openConfiguration();
    // The export covers the whole key, so a write to any value would show up in the comparison,
    // not only one to the port.
    const std::string before = kfregExport(h.linkKey());
    // The focus stays in the edit. Enter therefore has to bring about the check itself, before the
    // frame can apply and close.
    h.type(IDC_SMTP_PORT, "25a");
    pressKey(h.item(IDC_SMTP_PORT), VK_RETURN);
    processEvents();
    EXPECT_TRUE(h.frame().isOpen()) << "the refusal is not swallowed";
    EXPECT_EQ(h.edit(IDC_SMTP_PORT).balloonTipText(), kPortBalloon);
    EXPECT_EQ(h.edit(IDC_SMTP_PORT).text(), "2525");
    EXPECT_EQ(kfregExport(h.linkKey()), before);
    // The refusal has put 2525 back, so the same key now meets a valid port and closes the frame.
    pressKey(h.item(IDC_SMTP_PORT), VK_RETURN);
    processEvents();
    EXPECT_FALSE(h.frame().isOpen());
}

TEST_F(SmtpPages, OnlyAReplacedPasswordIsEnciphered)
{
    const std::string password = kf::agents::EncipherPassword("old-secret");
    storeSettings({{"smtpHost", "mail.example.org"}, {"smtpPassword", password}}, {});
    openConfiguration();
    // Emptying the edit is not a way to delete the password: the page treats it as unchanged.
    h.type(IDC_SMTP_PASSWORD, "");
    h.ok();
    EXPECT_EQ(stored("smtpPassword"), password) << "an emptied password keeps the stored one, byte for byte";

    // The frame is opened again on the settings just written, so the replacement starts from a
    // stored password and not from an empty one.
    openConfiguration();
    h.type(IDC_SMTP_PASSWORD, "new-secret");
    h.ok();
    // A missing value becomes an empty string, which then fails the prefix check with a readable
    // message.
    const std::string replaced = stored("smtpPassword").value_or("");
    EXPECT_TRUE(replaced.starts_with("v2:")) << replaced;
    // The new password is checked by deciphering what was stored, so the test does not depend on
    // how the enciphered text looks after its prefix.
    EXPECT_EQ(kf::agents::DecipherPassword(replaced), "new-secret");
}

TEST_F(SmtpPages, F1OpensTheTopicAndOtherHelpRequestsShowTheControlsPopUp)
{
    // The help document is created only when it is absent and removed only in that case, so an
    // existing one is neither overwritten nor deleted.
    const auto document = kf::core::folderPath(kf::core::Folder::Help) / "RA4Zozi" / "RA4Zozi.htm";
    const bool made = !fs::exists(document);
    if (made) kf::testing::writeTestFile(document, "<html/>");
    h.setLinkKey(0, "");
    openConfiguration();
    // Starts recorded while the page was opening must not count towards the single one expected
    // from F1.
    scripted().launches.clear();
    pressKey(h.item(IDC_SMTP_HOST), VK_F1);
    processEvents();
    ASSERT_EQ(scripted().launches.size(), 1u);
    // The topic is looked for in the last argument of the recorded start, as a fragment behind the
    // document.
    EXPECT_NE(scripted().launches[0].back().find("#smtp.htm"), std::string::npos) << scripted().launches[0].back();

    // A help request without a topic moves the focus to the SMTP button, whereas F1 in a control
    // starts the help document.
    h.frame().page(0)->Help("");
    processEvents();
    EXPECT_TRUE(h.item(IDC_SMTP_SMTP).hasFocus());

    // In help mode the click asks for help on the control under it, and the answer comes as a text
    // pop-up, not as a start.
    h.frame().enterHelpMode();
    click(h.item(IDC_SMTP_PORT));
    processEvents();
    ASSERT_TRUE(currentTextPopup().isWindow());
    EXPECT_EQ(currentTextPopup().text(), "The TCP port of the SMTP server, from 0 to 65535. SMTP uses 25, SMTPS 465.");
    if (made) fs::remove(document);
}

TEST_F(SmtpPages, TheLogPageNamesTheFrameMakesNoKeyAndStartsTheViewerOrSaysItCannot)
{
    checkLogPage(CLSID_SmtpProperty, "SMTP Properties", IDC_SMTP_VIEW_LOG, "smtp-log-page", "Keyfold 4 Log Viewer Not Found on System");
    h.frame().pressOk();
    // Checked after OK, because the page could create the key when it applies as well as when it
    // opens.
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kLinkKey).has_value());
}

TEST_F(SmtpPages, TheBrokersFrameShowsTheLogPageThatStartsTheViewerOrSaysItCannotAndMakesNoKey)
{
    const auto broker = kf::link::CLinkBroker::make();
    std::vector<std::string> tabs;
    std::string caption;
    std::vector<std::vector<std::string>> launches;
    // ShowLinkProperties blocks in a modal loop, so the steps are scripted beforehand and run
    // inside it. What they see is copied to the locals above and compared after the call has
    // returned; allRun then proves that the script really ran.
    scripted().modal.onNextRun([&](ModalSession& session) {
        PropertyFrame* frame = session.frame();
        // A failing ASSERT leaves only this lambda, not the test.
        ASSERT_NE(frame, nullptr);
        for (int i = 0; i < frame->pageCount(); ++i) tabs.push_back(frame->tabTitle(i));
        caption = frame->caption();
        const Window page = shownPage(*frame);
        EXPECT_TRUE(layoutProblems(page).empty());
        // The recorder is still in place for the first click, so it yields the command line
        // without starting a program.
        scripted().launches.clear();
        click(page.child(IDC_SMTP_VIEW_LOG));
        processEvents();
        launches = scripted().launches;

        // Without a recorder the start is really attempted and fails, which is the only way to
        // reach the message box.
        kf::shell::setLaunchRecorder({}); // a real start: the test's root has no log viewer
        // The answer is given before the click because the box opens and has to be closed while
        // the click is being handled.
        scripted().messageBoxes.answer(IDOK);
        click(page.child(IDC_SMTP_VIEW_LOG));
        processEvents();
        // The recorder is process-wide, so it is put back here; later tests would otherwise start
        // real programs.
        kf::shell::setLaunchRecorder([](const std::vector<std::string>& argv) { scripted().launches.push_back(argv); });
        frame->pressOk();
    });
    ComPtr<ILinkBroker> client(static_cast<ILinkBroker*>(broker.get()));
    EXPECT_EQ(client->ShowLinkProperties(0, kf::link::shortSignature(SmtpLinkTraits::clsid, SmtpLinkTraits::name)), S_OK);
    EXPECT_TRUE(scripted().modal.allRun());
    EXPECT_EQ(tabs, std::vector<std::string>{"SMTP Properties"});
    EXPECT_EQ(caption, "Keyfold 4.6 Link Properties");
    // One start with one argument: the viewer's path alone, without a log file or an option.
    EXPECT_EQ(launches, std::vector<std::vector<std::string>>{{(kf::core::programFolder() / "Links" / "LogBrowser").string()}});
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(scripted().messageBoxes.shown()[0].text, "Keyfold 4 Log Viewer Not Found on System");
    EXPECT_EQ(scripted().messageBoxes.shown()[0].caption, "Keyfold 4 Link Failure");
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kLinkKey).has_value()) << "the link keeps no global values";
}

TEST_F(SmtpPages, WithSmtpsAReadableCaFileAndWellFormedPinsAreStored)
{
    const fs::path certificates = kf::net::testing::mailCertificatesFolder();
    if (certificates.empty()) GTEST_SKIP() << "needs the smtp_certificates fixture (run through ctest)";
    const std::string ca = (certificates / "ca.pem").string();
    // The file exists and begins like PEM but holds no certificate, so it passes the two file
    // checks and is refused for its content.
    const fs::path notPem = kf::core::folderPath(kf::core::Folder::Home) / "not-a-certificate.pem";
    kf::testing::writeTestFile(notPem, "-----BEGIN NOTHING-----\n");
    // A SHA-256 is 32 bytes, which base64 writes as 43 characters and one "=", so this pin has the
    // right form without belonging to a real key.
    const std::string pin = "sha256//" + std::string(43, 'A') + "=";
    // SMTPS is on in the stored settings, so the CA and pin edits are enabled as soon as the page
    // opens.
    storeSettings({{"smtpHost", "mail.example.org"}}, {{"smtpSMTPS", 1}});
    openConfiguration();
    struct Row {
        int id;
        std::string typed;
        std::string balloon; // empty: accepted
    };
    // The three refusals come first, while the edit is empty, so each must leave it empty before
    // the good path is accepted. The last row covers two pins joined by a semicolon.
    const Row rows[] = {
        {IDC_SMTP_CA_FILE, (certificates / "missing.pem").string(), "The CA file does not exist."},
        {IDC_SMTP_CA_FILE, certificates.string(), "The CA file is not a file."},
        {IDC_SMTP_CA_FILE, notPem.string(), "The CA file holds no PEM certificate."},
        {IDC_SMTP_CA_FILE, ca, ""},
        {IDC_SMTP_PINNED_KEY, pin + ";" + pin, ""},
    };
    for (const Row& row : rows) {
        const std::string before = h.edit(row.id).text();
        h.edit(row.id).hideBalloonTip();
        h.type(row.id, row.typed);
        h.leave(row.id);
        EXPECT_EQ(h.edit(row.id).text(), row.balloon.empty() ? row.typed : before) << row.typed;
        EXPECT_EQ(balloon(row.id), row.balloon) << row.typed;
    }
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    EXPECT_EQ(stored("smtpSMTPS"), "1");
    EXPECT_EQ(stored("smtpCAFile"), ca);
    EXPECT_EQ(stored("smtpPinnedKey"), pin + ";" + pin);
}

} // namespace
} // namespace kf::links
