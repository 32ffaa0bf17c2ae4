// The secure FTP link's two pages offscreen in real property frames, over the real settings store and the
// TransferLink module registered with kfregsvr; values are read back with kfreg, "Check server" runs
// against the transfer_servers fixture's sshd and SSH servers of the test's own.
#include "links/ftp/TransferLinkConfiguration.h"
#include "links/ftp/TransferLinkProperties.h"

#include "links/framework/pages/testing/LinkPageHarness.h"
#include "platform/com/ClassTable.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/net/testing/TransferServers.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

namespace kf::links {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::links::pages::testing;
using kf::registry::Key;
namespace fs = std::filesystem;

constexpr const char* kStoredName = "*0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9*";

// Registers the link's module once for the whole program, before the first test, so that the pages
// can be created by their CLSIDs.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override { registerModules({KF_TRANSFER_LINK}); }
};
// Runs during static initialization because an environment has to be added before the tests start;
// GoogleTest takes ownership of the object and deletes it.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

class TransferPages : public LinkPagesTest {
protected:
    TransferPages() : LinkPagesTest(kStoredName) {}
    void openConfiguration() { h.open({CLSID_TransferLinkConfiguration}); }
    // The answer to the box must be scripted before the call, since the box opens during the wait.
    // Boxes of earlier checks stay in the list, so the wait looks for a higher count than before
    // the click. The 30 seconds are a limit, not a delay.
    void checkServer()
    {
        const std::size_t before = scripted().messageBoxes.shown().size();
        click(h.item(IDC_FTP_CHECK_SERVER));
        ASSERT_TRUE(waitUntil([&] { return scripted().messageBoxes.shown().size() > before; }, std::chrono::seconds(30)));
    }
    // Needs at least one box shown so far; call it after checkServer().
    std::string lastBox() { return scripted().messageBoxes.shown().back().text; }
};

// Both the versioned and the version-independent ProgID have to lead to the same class.
TEST(TransferPageClasses, AreRegisteredWithTheirProgIds)
{
    for (const auto& [progId, clsid] : {std::pair{"TrvKF4.TransferLinkConfiguration", CLSID_TransferLinkConfiguration},
                                        std::pair{"TrvKF4.TransferLinkConfiguration.1", CLSID_TransferLinkConfiguration},
                                        std::pair{"TrvKF4.TransferLinkProperties", CLSID_TransferLinkProperty},
                                        std::pair{"TrvKF4.TransferLinkProperties.1", CLSID_TransferLinkProperty}}) {
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
        EXPECT_EQ(found, clsid) << progId;
    }
}

// Clicks through the protocols in one open page, so the rows build on each other, and then saves
// to show that flags set under one protocol survive the others.
TEST_F(TransferPages, ProtocolsSetThePortAndTheControlsAndTheClearTextWarning)
{
    h.setLinkKey(0, "");
    openConfiguration();
    EXPECT_EQ(h.button(IDC_FTP_FTP).getCheck(), BST_CHECKED);
    EXPECT_EQ(h.edit(IDC_FTP_PORT).text(), "21");
    EXPECT_EQ(h.frame().page(0)->IsPageDirty(), S_FALSE);
    // Ticked while FTP is chosen; the SFTP rows disable the box, and the save at the end must
    // still write 1.
    click(h.button(IDC_FTP_PASSIVE));
    struct Row {
        int click;
        const char* port;
        bool passive, ftpsControls, sftpControls, warning;
    };
    // The order matters: clear data is allowed in the third row, under FTPS. Plain FTP then warns
    // by itself, and the last row shows that SFTP hides the warning although the flag is still
    // set.
    const Row rows[] = {
        {IDC_FTP_SFTP, "22", false, false, true, false},
        {IDC_FTP_FTPS, "21", true, true, false, false},
        {IDC_FTP_ALLOW_CLEAR_DATA, "21", true, true, false, true},
        {IDC_FTP_FTP, "21", true, false, false, true},
        {IDC_FTP_SFTP, "22", false, false, true, false},
    };
    for (const Row& row : rows) {
        click(h.item(row.click));
        processEvents();
        EXPECT_EQ(h.edit(IDC_FTP_PORT).text(), row.port) << row.click;
        EXPECT_EQ(h.item(IDC_FTP_PASSIVE).isEnabled(), row.passive) << row.click;
        for (int id : {IDC_FTP_CA_FILE, IDC_FTP_PINNED_KEY, IDC_FTP_ALLOW_CLEAR_DATA})
            EXPECT_EQ(h.item(id).isEnabled(), row.ftpsControls) << row.click << " " << id;
        for (int id : {IDC_FTP_HOST_KEY, IDC_FTP_CHECK_SERVER}) EXPECT_EQ(h.item(id).isEnabled(), row.sftpControls) << row.click;
        EXPECT_EQ(h.item(IDC_FTP_CLEAR_WARNING).isVisible(), row.warning) << row.click;
    }
    EXPECT_TRUE(layoutProblems(h.page()).empty());
    saveScreenshot(h.frame().window(), "ftp-config-sftp");
    // Back to FTPS, since the CA file's Browse button is disabled under SFTP.
    click(h.item(IDC_FTP_FTPS));
    processEvents();
    saveScreenshot(h.frame().window(), "ftp-config-ftps");
    const auto servers = kf::net::testing::transferServers();
    ASSERT_FALSE(servers.empty()) << "the transfer_servers fixture is not running";
    // Scripts the file dialog's choice before the click that opens it.
    scripted().files.choose(servers.at("CA_FILE"));
    click(h.item(IDC_FTP_CA_BROWSE));
    processEvents();
    EXPECT_EQ(h.edit(IDC_FTP_CA_FILE).text(), servers.at("CA_FILE"));
    h.type(IDC_FTP_HOST, "files.example.org");
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    // Saved as FTPS (3) on port 21, with the flags set along the way.
    EXPECT_EQ(stored("ftpProtocol"), "3");
    EXPECT_EQ(stored("ftpPort"), "21");
    EXPECT_EQ(stored("ftpPassive"), "1") << "the flag kept while its box was disabled";
    EXPECT_EQ(stored("ftpAllowClearData"), "1");
    EXPECT_EQ(stored("ftpCAFile"), servers.at("CA_FILE"));
    EXPECT_EQ(h.configuration().HasLinkConfig, 1);
}

// A stored code of 7 with port 2121 opens as FTP on 21. This correction alone doesn't make the
// page dirty, so the first OK leaves the 7 in place; the second visit edits the folder, and then
// the whole set is written, protocol and port included.
TEST_F(TransferPages, AnUnknownProtocolShowsFtpOnPort21AndSavesThemOnceChanged)
{
    storeSettings({{"ftpHost", "files.example.org"}, {"ftpPort", "2121"}, {"ftpFolder", "in"}}, {{"ftpProtocol", 7}});
    openConfiguration();
    EXPECT_EQ(h.button(IDC_FTP_FTP).getCheck(), BST_CHECKED);
    EXPECT_EQ(h.edit(IDC_FTP_PORT).text(), "21");
    EXPECT_EQ(h.frame().page(0)->IsPageDirty(), S_FALSE);
    h.ok();
    EXPECT_EQ(stored("ftpProtocol"), "7") << "an unchanged page writes nothing";

    openConfiguration();
    // Emptying the folder and leaving it brings "in" back, as the field was made to keep its
    // value.
    h.type(IDC_FTP_FOLDER, "");
    h.leave(IDC_FTP_FOLDER);
    EXPECT_EQ(h.edit(IDC_FTP_FOLDER).text(), "in") << "an emptied field keeps its value";
    h.type(IDC_FTP_FOLDER, "a:b*c");
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    EXPECT_EQ(stored("ftpProtocol"), "1");
    EXPECT_EQ(stored("ftpPort"), "21");
    EXPECT_EQ(stored("ftpFolder"), "a:b*c") << "taken as typed";
}

// Each row types a value, leaves the field and looks at the text and the balloon. A refused value
// gives way to the last accepted one: after 65535 was taken, 65536 and the port rows that follow
// all return to 65535.
TEST_F(TransferPages, HostAndPortChecksRefuseWithTheirBalloonsAndKeepTheLastValue)
{
    storeSettings({{"ftpHost", "old.example.org"}, {"ftpPort", "2121"}}, {{"ftpProtocol", 1}});
    openConfiguration();
    struct Row {
        int id;
        std::string typed;
        bool accepted;
        std::string balloon;
    };
    const std::string portBalloon = "Port must be a value between 0-65535";
    const std::string hostBalloon = "Hostname cannot contain special characters.\r\nUse [a-z][A-Z][0-9] and [.-] only.";
    // The limits on both sides: 0 and 65535 pass, 65536 and -1 do not. Thirty nines are beyond a
    // 64-bit number. A host of 63 characters passes and one of 64 is refused without a balloon;
    // the underscore and the UTF-8 bytes of an accented letter are refused with one.
    const Row rows[] = {
        {IDC_FTP_PORT, "0", true, ""},
        {IDC_FTP_PORT, "65535", true, ""},
        {IDC_FTP_PORT, "65536", false, portBalloon},
        {IDC_FTP_PORT, "-1", false, portBalloon},
        {IDC_FTP_PORT, "2x1", false, portBalloon},
        {IDC_FTP_PORT, std::string(30, '9'), false, portBalloon},
        {IDC_FTP_PORT, "429496729621", false, portBalloon}, // wraps to 21 in 32 bits
        {IDC_FTP_HOST, std::string(63, 'h'), true, ""},
        {IDC_FTP_HOST, std::string(64, 'h'), false, ""},
        {IDC_FTP_HOST, "my_host", false, hostBalloon},
        {IDC_FTP_HOST, "h\xC3\xA9te", false, hostBalloon},
    };
    for (const Row& row : rows) {
        const std::string before = h.edit(row.id).text();
        // Hides the balloon of the row before, which would otherwise be taken for this row's.
        h.edit(row.id).hideBalloonTip();
        h.type(row.id, row.typed);
        h.leave(row.id);
        EXPECT_EQ(h.edit(row.id).text(), row.accepted ? row.typed : before) << row.typed;
        EXPECT_EQ(h.edit(row.id).isBalloonTipShown() ? h.edit(row.id).balloonTipText() : "", row.balloon) << row.typed;
    }
}

// Enter presses the frame's default button while the focus is still in the port field, so the
// check has to run as part of the save. The first Enter is refused and puts 2121 back; the second
// finds a valid port and closes the frame.
TEST_F(TransferPages, EnterOnARefusedPortKeepsTheFrameOpenAndWritesNothing)
{
    storeSettings({{"ftpHost", "files.example.org"}, {"ftpPort", "2121"}}, {{"ftpProtocol", 1}});
    openConfiguration();
    h.type(IDC_FTP_PORT, "2x1");
    pressKey(h.item(IDC_FTP_PORT), VK_RETURN);
    processEvents();
    EXPECT_TRUE(h.frame().isOpen()) << "the refusal is not swallowed";
    EXPECT_EQ(h.edit(IDC_FTP_PORT).balloonTipText(), "Port must be a value between 0-65535");
    EXPECT_EQ(h.edit(IDC_FTP_PORT).text(), "2121");
    EXPECT_EQ(stored("ftpPort"), "2121");
    pressKey(h.item(IDC_FTP_PORT), VK_RETURN);
    processEvents();
    EXPECT_FALSE(h.frame().isOpen());
}

// Four visits to one stored password: another field is edited, the password is emptied, a text
// that is too long is typed, and a new password is applied.
TEST_F(TransferPages, PasswordsAreNeverShownAndOnlyAReplacedOneIsEnciphered)
{
    const std::string password = kf::agents::EncipherPassword("old-secret");
    storeSettings({{"ftpHost", "files.example.org"}, {"ftpPassword", password}}, {{"ftpProtocol", 2}});
    openConfiguration();
    EXPECT_EQ(h.edit(IDC_FTP_PASSWORD).text(), std::string(pages::PasswordField::kPlaceholder));
    // Editing the user makes the page dirty, so the save really writes all values, the password
    // among them.
    h.type(IDC_FTP_USER, "someone");
    h.ok();
    EXPECT_EQ(stored("ftpPassword"), password) << "untouched: byte for byte";

    openConfiguration();
    h.type(IDC_FTP_PASSWORD, "");
    h.ok();
    EXPECT_EQ(stored("ftpPassword"), password) << "an emptied password keeps the old one";

    openConfiguration();
    // One byte over the limit: 511 of the 512 remain and a balloon tells of it.
    h.type(IDC_FTP_PASSWORD, std::string(512, 'p'));
    EXPECT_EQ(h.edit(IDC_FTP_PASSWORD).text().size(), 511u) << "more than 511 bytes is refused";
    EXPECT_TRUE(h.edit(IDC_FTP_PASSWORD).isBalloonTipShown());
    h.type(IDC_FTP_PASSWORD, "new-secret");
    h.apply();
    EXPECT_EQ(h.edit(IDC_FTP_PASSWORD).text(), std::string(pages::PasswordField::kPlaceholder)) << "Apply drops the typed text";
    h.ok();
    const std::string replaced = stored("ftpPassword").value_or("");
    // The stored text carries the prefix of the enciphered form, and deciphering it gives back
    // what was typed.
    EXPECT_TRUE(replaced.starts_with("v2:")) << replaced;
    EXPECT_EQ(kf::agents::DecipherPassword(replaced), "new-secret");
}

// Two cases around the user's key: a password enciphered under another key shows as an empty field
// instead of the placeholder, and a key file that is refused stops the save before the first value
// is written.
TEST_F(TransferPages, APasswordOfAnotherUsersKeyShowsEmptyAndARefusedKeyFileWritesNothing)
{
    std::string foreign;
    {
        // The other root is in force for this block alone, so the password is enciphered with a
        // key the page will not have.
        const kf::testing::TempRoot other;
        foreign = kf::agents::EncipherPassword("theirs");
    }
    storeSettings({{"ftpHost", "files.example.org"}, {"ftpPassword", foreign}}, {{"ftpProtocol", 1}});
    openConfiguration();
    EXPECT_EQ(h.edit(IDC_FTP_PASSWORD).text(), "");
    h.type(IDC_FTP_PASSWORD, "mine");
    const std::string before = kfregExport(h.linkKey());
    const fs::path keyFile = kf::agents::UserKey::path();
    // Makes sure the key file exists before its permissions are changed.
    kf::agents::UserKey::loadOrCreate();
    // A key file that others can read is refused, so enciphering "mine" fails. settingsValues asks
    // for the password before it builds the other values, which is why the exported key has to
    // stay the same.
    fs::permissions(keyFile, fs::perms::others_read, fs::perm_options::add);
    scripted().messageBoxes.answer(IDOK);
    h.ok();
    EXPECT_TRUE(h.frame().isOpen());
    EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(kfregExport(h.linkKey()), before) << "nothing written";
    EXPECT_EQ(h.configuration().flags & KFCNFGFLAG_SAVE, 0u);
    // With the permissions restored, the same open page can save: the failed attempt did not lose
    // the typed password.
    fs::permissions(keyFile, fs::perms::others_read, fs::perm_options::remove);
    h.ok();
    EXPECT_FALSE(h.frame().isOpen());
    EXPECT_EQ(kf::agents::DecipherPassword(stored("ftpPassword").value_or("")), "mine");
}

// Two ways a save can fail: the store's file cannot be written, and there is no store at all. Both
// keep the frame open and show one box.
TEST_F(TransferPages, AFailedWriteOrAMissingStoreKeepsTheFrameOpenAndTheKeyAsItWas)
{
    storeSettings({{"ftpHost", "files.example.org"}, {"ftpPort", "21"}}, {{"ftpProtocol", 1}});
    openConfiguration();
    h.type(IDC_FTP_HOST, "other.example.org");
    const std::string before = kfregExport(h.linkKey());
    {
        // A write beyond the file size limit raises SIGXFSZ, which would end the test program;
        // ignored, the signal gives way to an ordinary write error that the page can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit none = previous;
        // Lowers the soft limit alone. The hard limit stays as it was, so the old value can be set
        // again.
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
        scripted().messageBoxes.answer(IDOK);
        h.ok();
        // Restored before the checks, because the export and later writes of this process need
        // files again.
        setrlimit(RLIMIT_FSIZE, &previous);
    }
    EXPECT_TRUE(h.frame().isOpen());
    EXPECT_EQ(kfregExport(h.linkKey()), before);
    EXPECT_EQ(h.configuration().flags & KFCNFGFLAG_SAVE, 0u);
    h.frame().pressCancel();

    // Without a store the page shows the defaults; a change cannot be saved and says so.
    h.open({CLSID_TransferLinkConfiguration}, {ComPtr<IUnknown>()});
    EXPECT_EQ(h.edit(IDC_FTP_PORT).text(), "21");
    h.type(IDC_FTP_HOST, "lost.example.org");
    scripted().messageBoxes.answer(IDOK);
    h.ok();
    EXPECT_TRUE(h.frame().isOpen());
    // One box from the failed write and one from the missing store.
    EXPECT_EQ(scripted().messageBoxes.shown().size(), 2u);
}

// Three kinds of help: F1 starts the help document at the page's anchor without a pop-up, a direct
// Help call moves the focus to the FTP button, and a click in help mode shows the pop-up of the
// clicked control.
TEST_F(TransferPages, F1OpensTheTopicAndOtherHelpRequestsShowTheControlsPopUp)
{
    const auto document = kf::core::folderPath(kf::core::Folder::Help) / "RA4Zozi" / "RA4Zozi.htm";
    // The document is created if it is absent, and just in that case removed at the end, so an
    // installed one is left alone.
    const bool made = !fs::exists(document);
    if (made) kf::testing::writeTestFile(document, "<html/>");
    h.setLinkKey(0, "");
    openConfiguration();
    // Drops earlier launches so that the count of one below belongs to F1.
    scripted().launches.clear();
    pressKey(h.item(IDC_FTP_HOST), VK_F1);
    processEvents();
    ASSERT_EQ(scripted().launches.size(), 1u);
    EXPECT_NE(scripted().launches[0].back().find("#ftp_transfer.htm"), std::string::npos) << scripted().launches[0].back();
    EXPECT_FALSE(currentTextPopup().isWindow());

    h.frame().page(0)->Help("");
    processEvents();
    EXPECT_TRUE(h.item(IDC_FTP_FTP).hasFocus());

    h.frame().enterHelpMode();
    click(h.item(IDC_FTP_PORT));
    processEvents();
    ASSERT_TRUE(currentTextPopup().isWindow());
    EXPECT_NE(currentTextPopup().text().find("TCP port"), std::string::npos) << currentTextPopup().text();
    if (made) fs::remove(document);
}

// Runs the check against a real server four times: declined, accepted, repeated with the accepted
// key, and with another key stored.
TEST_F(TransferPages, CheckServerStoresTheFingerprintTheUserAccepts)
{
    const auto servers = kf::net::testing::transferServers();
    ASSERT_FALSE(servers.empty()) << "the transfer_servers fixture is not running";
    storeSettings({{"ftpHost", "127.0.0.1"}, {"ftpPort", servers.at("SSHD_PORT")}}, {{"ftpProtocol", 2}});
    openConfiguration();
    const std::string fingerprint = servers.at("SSHD_FINGERPRINT");

    // The first answer is No: the box shows the fingerprint, the address and the known_hosts
    // state, and the field stays empty.
    scripted().messageBoxes.answer(IDNO);
    checkServer();
    EXPECT_NE(lastBox().find(fingerprint), std::string::npos) << lastBox();
    EXPECT_NE(lastBox().find("127.0.0.1 port " + servers.at("SSHD_PORT")), std::string::npos) << lastBox();
    EXPECT_NE(lastBox().find("not listed in known_hosts"), std::string::npos) << lastBox();
    EXPECT_EQ(h.edit(IDC_FTP_HOST_KEY).text(), "") << "No stores nothing";

    scripted().messageBoxes.answer(IDYES);
    checkServer();
    EXPECT_EQ(h.edit(IDC_FTP_HOST_KEY).text(), fingerprint);
    // The accepted fingerprint is compared from the field, before OK has saved it.
    scripted().messageBoxes.answer(IDNO);
    checkServer();
    EXPECT_NE(lastBox().find("matches the stored one"), std::string::npos) << lastBox();
    h.ok();
    EXPECT_EQ(stored("ftpHostKey"), fingerprint);

    // Another key stored for the server: the box warns.
    Key(Key::create(HKEY_CURRENT_USER, h.linkKey())).writeString("ftpHostKey", "SHA256:" + std::string(43, 'A'));
    // The stored text has the form of a real fingerprint, since a SHA-256 value of 32 bytes takes
    // 43 base64 characters without padding; so the difference in value alone brings the warning.
    openConfiguration();
    scripted().messageBoxes.answer(IDNO);
    checkServer();
    EXPECT_NE(lastBox().find("differs from the stored one"), std::string::npos) << lastBox();
    EXPECT_NE(lastBox().find("impostor"), std::string::npos) << lastBox();
}

// First a connection that fails at once, whose cause has to appear in the box, then a server that
// accepts the check but stays silent, so that Cancel meets a running worker.
TEST_F(TransferPages, CheckServerNamesTheCauseAndACancelledCheckPostsNothing)
{
    // A port nobody listens on.
    storeSettings({{"ftpHost", "127.0.0.1"}, {"ftpPort", "1"}}, {{"ftpProtocol", 2}});
    openConfiguration();
    scripted().messageBoxes.answer(IDOK);
    checkServer();
    EXPECT_NE(lastBox().find("could not be checked"), std::string::npos) << lastBox();
    // Without its first letter the word matches whether or not the message begins with a capital.
    EXPECT_NE(lastBox().find("onnect"), std::string::npos) << lastBox();
    h.frame().pressCancel();

    // A server that never answers: Cancel ends the check; no box comes afterwards.
    const fs::path scratch = kf::core::keyfoldRoot() / "silent";
    fs::create_directories(scratch);
    const fs::path portFile = scratch / "port";
    const int server = kf::testing::startProgram({KF_SSH_KEY_SERVER, "--silent", portFile.string(), (scratch / "log").string()});
    // Waits for a file with content, not just for its existence: the server may have created it
    // and not yet written its port.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(portFile) && fs::file_size(portFile) > 0; }, std::chrono::seconds(30)));
    std::ifstream in(portFile);
    std::string port;
    in >> port;
    Key(Key::create(HKEY_CURRENT_USER, h.linkKey())).writeString("ftpPort", port);
    openConfiguration();
    // Counted before the click, as the failed check above has already left a box in the list.
    const std::size_t boxes = scripted().messageBoxes.shown().size();
    click(h.item(IDC_FTP_CHECK_SERVER));
    // Gives the worker time to start and to reach the silent server.
    processEvents(std::chrono::milliseconds(300));
    EXPECT_FALSE(h.item(IDC_FTP_CHECK_SERVER).isEnabled()) << "one check at a time";
    h.frame().pressCancel();
    // Time for a late message to arrive; a box count that is still the same shows that the
    // cancelled check stayed quiet.
    processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(scripted().messageBoxes.shown().size(), boxes);
    ::kill(server, SIGTERM);
    // Collects the ended server so that no child process is left behind.
    kf::testing::waitProgram(server);
}

// Hands the log page's CLSID, frame title, button and expected failure text to the shared check of
// the link page fixture.
TEST_F(TransferPages, TheLogPageNamesTheFrameAndStartsTheViewerOrSaysItCannot)
{
    checkLogPage(CLSID_TransferLinkProperty, "FTP Transfer", IDC_FTP_VIEW_LOG, "ftp-log",
                 "Keyfold 4 Log Viewer for the Secure FTP Link Not Found on System");
}

} // namespace
} // namespace kf::links
