// The SharePoint link's two pages offscreen in real property frames, over the real settings store and the
// PortalLink module registered with kfregsvr; values are read back with kfreg.
#include "links/sharepoint/PortalLinkConfiguration.h"
#include "links/sharepoint/PortalLinkProperties.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "links/framework/pages/ConfigurationKey.h"
#include "links/framework/pages/testing/LinkPageHarness.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/net/testing/PutServer.h"
#include "platform/registry/Registry.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/LinkLog.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace kf::links {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::links::pages::testing;
using kf::registry::Key;
namespace fs = std::filesystem;

constexpr const char* kStoredName = "*5E1D0C2B-3A49-4857-9685-A4B3C2D1E0F9*";

// SetUp of a global environment runs once, before the first test, so every test here finds the
// module's classes registered.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override { registerModules({KF_PORTAL_LINK}); }
};
// The variable exists for its initialiser, which adds the environment during static
// initialisation, ahead of the test run. GoogleTest owns and deletes the object.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// Drives the pages through the harness h of the base fixture. A test first sets the configuration
// up, with setLinkKey for a new one or storeSettings for a stored one, then opens the page, and
// reads the result with stored() after OK.
class PortalPages : public LinkPagesTest {
protected:
    PortalPages() : LinkPagesTest(kStoredName) {}
    // Can be called again after OK to see how the page shows what it has just saved.
    void openConfiguration() { h.open({CLSID_PortalLinkConfiguration}); }
};

// Needs no frame and so uses no fixture; it relies on the global environment alone for the
// registration.
TEST(PortalPageClasses, AreRegisteredWithTheirProgIdsAndApartmentThreading)
{
    // Both the versioned and the version-independent ProgID of a page must lead to the same class
    // id.
    for (const auto& [progId, clsid] : {std::pair{"TrvKF4.PortalLinkConfiguration", CLSID_PortalLinkConfiguration},
                                        std::pair{"TrvKF4.PortalLinkConfiguration.1", CLSID_PortalLinkConfiguration},
                                        std::pair{"TrvKF4.PortalLinkProperties", CLSID_PortalLinkProperty},
                                        std::pair{"TrvKF4.PortalLinkProperties.1", CLSID_PortalLinkProperty}}) {
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
        EXPECT_EQ(found, clsid) << progId;
        int status = -1;
        // The entry is read by a separate program, so the check covers what is in the store and
        // not what this process remembers.
        const std::string dump = kf::testing::programOutput({KF_REG, "dump", "HKCR\\CLSID\\" + clsid.toString()}, &status, true);
        EXPECT_NE(dump.find("Apartment"), std::string::npos) << dump;
    }
}

// Covers the state before any edit: the defaults, which controls are enabled, and that merely
// opening and closing the page leaves no trace.
TEST_F(PortalPages, ANewConfigurationShowsTheDefaultsWithHttpsAndNamesAFreshKeyEachTime)
{
    // No configuration and no key name: the page has to start from its defaults and choose a key
    // name itself.
    h.setLinkKey(0, "");
    openConfiguration();
    // Copied into a string, because opening the page again below replaces the name in the
    // configuration.
    const std::string first = h.configuration().LinkConfig;
    EXPECT_EQ(h.button(IDC_SP_HTTPS).getCheck(), BST_CHECKED) << "a new configuration is sent encrypted";
    EXPECT_EQ(h.button(IDC_SP_HTTP).getCheck(), BST_UNCHECKED);
    // The warning belongs to HTTP, so it must be hidden while HTTPS is checked.
    EXPECT_FALSE(h.item(IDC_SP_CLEAR_WARNING).isVisible());
    EXPECT_EQ(h.edit(IDC_SP_COUNT).text(), "1");
    EXPECT_EQ(h.comboBox(IDC_SP_FORMAT).getCurSel(), 0);
    EXPECT_EQ(h.comboBox(IDC_SP_FORMAT).getCount(), 5);
    // The last of the five entries; the other tests select formats by these same indices, 0 to 4.
    EXPECT_EQ(h.comboBox(IDC_SP_FORMAT).getLBText(4), "Use custom file naming");
    // Format 0 numbers the files but uses no prefix, so only the count can be edited.
    EXPECT_TRUE(h.item(IDC_SP_COUNT).isEnabled());
    EXPECT_FALSE(h.item(IDC_SP_PREFIX).isEnabled());
    // Filling the controls with defaults sends change notifications too; they must not mark the
    // page as edited. S_FALSE means nothing to apply.
    EXPECT_EQ(h.frame().page(0)->IsPageDirty(), S_FALSE);
    StaticControl icon(ControlKind::Icon);
    icon.bind(h.item(IDC_SP_ICON));
    EXPECT_FALSE(icon.icon().isNull()) << "the link's icon";
    EXPECT_TRUE(layoutProblems(h.page()).empty());
    saveScreenshot(h.frame().window(), "sharepoint-config");
    h.ok();
    EXPECT_FALSE(h.frame().isOpen());
    EXPECT_EQ(h.configuration().HasLinkConfig, 0) << "a clean page marks nothing";
    // The key name exists only in the configuration so far; the key itself is not made until a
    // changed page is saved.
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, h.linkKey())) << "and writes nothing";

    openConfiguration();
    EXPECT_NE(std::string(h.configuration().LinkConfig), first) << "every activation names a fresh key";
}

// Follows typed values from the controls into the key, including the values the user never
// touched, and makes sure the password is stored only in enciphered form.
TEST_F(PortalPages, OkWritesTheTypedValuesIntoTheConfigurationsKeyAndMarksIt)
{
    h.setLinkKey(0, "");
    openConfiguration();
    h.type(IDC_SP_URL, "portal.example.org/sites/scans");
    h.type(IDC_SP_FOLDER, "Shared Documents/In");
    h.type(IDC_SP_USER, "scanner");
    h.type(IDC_SP_PASSWORD, "Pa55-word!");
    h.leave(IDC_SP_PASSWORD);
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    // The caller learns from this mark that the key named in the configuration now holds settings.
    EXPECT_EQ(h.configuration().HasLinkConfig, 1);
    EXPECT_NE(h.configuration().flags & KFCNFGFLAG_SAVE, 0u);
    EXPECT_EQ(stored("sp_URL"), "portal.example.org/sites/scans") << "a slash is accepted";
    EXPECT_EQ(stored("sp_Folder"), "Shared Documents/In");
    EXPECT_EQ(stored("sp_User"), "scanner");
    // Once the page is dirty, OK writes the untouched fields with their defaults as well, so a
    // saved key does not depend on what was edited.
    EXPECT_EQ(stored("sp_FCount"), "1") << "the untouched count of a new configuration";
    EXPECT_EQ(stored("sp_FType"), "0");
    EXPECT_EQ(stored("sp_Secure"), "1");
    EXPECT_EQ(stored("sp_UseWia"), "0");
    // A missing value becomes an empty string, which then fails the prefix check with a readable
    // message.
    const std::string password = stored("sp_Password").value_or("");
    EXPECT_TRUE(password.starts_with("v2:")) << password;
    // Deciphering proves that the stored text is this password; the prefix alone would only prove
    // its form.
    EXPECT_EQ(kf::agents::DecipherPassword(password), "Pa55-word!");

    // No file below the root holds the password in clear.
    for (const auto& entry : fs::recursive_directory_iterator(kf::core::keyfoldRoot())) {
        if (!entry.is_regular_file()) continue;
        // Read in binary, so that files of any format are searched as they lie on disk.
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str().find("Pa55-word!"), std::string::npos) << entry.path();
    }
}

// Opens a key with some values missing and some set against the defaults, changes one unrelated
// setting, and checks that the rest survives the save.
TEST_F(PortalPages, AStoredConfigurationShowsItsValuesAndKeepsAnUntouchedPasswordByteForByte)
{
    // Held as the exact stored string, so the check after OK compares the enciphered text and not
    // merely the password it stands for.
    const std::string password = kf::agents::EncipherPassword("s3cret");
    // sp_FCount is left out on purpose of the check below, and sp_UseWIA is spelled with other
    // letter case than the page's own sp_UseWia.
    storeSettings({{"sp_URL", "portal.example.org"}, {"sp_User", "DOM\\scan"}, {"sp_Password", password}, {"sp_FPrefix", "kf"}},
                  {{"sp_FType", 3}, {"sp_Secure", 0}, {"sp_Warned", 1}, {"sp_UseWIA", 0}});
    openConfiguration();
    EXPECT_EQ(h.edit(IDC_SP_URL).text(), "portal.example.org");
    h.item(IDC_SP_URL).setFocus();
    processEvents();
    // The selection runs from 0 to 18, the length of "portal.example.org".
    EXPECT_EQ(h.edit(IDC_SP_URL).getSel(), (std::pair<int, int>{0, 18})) << "focus selects the whole text";
    // This differs from a new configuration, which starts at 1: the default applies only where
    // there is no stored key.
    EXPECT_EQ(h.edit(IDC_SP_COUNT).text(), "0") << "a missing count shows 0";
    EXPECT_EQ(h.edit(IDC_SP_COUNT).getLimitText(), 5);
    EXPECT_EQ(h.button(IDC_SP_HTTP).getCheck(), BST_CHECKED) << "a stored 0 stays HTTP";
    EXPECT_TRUE(h.item(IDC_SP_CLEAR_WARNING).isVisible()) << "HTTP with a password in clear is warned";
    // The peer checks belong to HTTPS, so their fields are disabled under HTTP.
    EXPECT_FALSE(h.item(IDC_SP_CA_FILE).isEnabled());
    EXPECT_TRUE(h.item(IDC_SP_PREFIX).isEnabled());
    EXPECT_TRUE(h.item(IDC_SP_COUNT).isEnabled());
    const std::string shown = h.edit(IDC_SP_PASSWORD).text();
    EXPECT_NE(shown, "s3cret");
    // The control holds a fixed placeholder, so the real password never gets into the window's
    // text.
    EXPECT_EQ(shown, std::string(pages::PasswordField::kPlaceholder));

    // This click also makes the page dirty. Without a change OK would write nothing, and the
    // byte-for-byte check below would pass without testing anything.
    click(h.button(IDC_SP_WIA));
    processEvents();
    EXPECT_FALSE(h.item(IDC_SP_CLEAR_WARNING).isVisible()) << "integrated authentication sends no password";
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    EXPECT_EQ(stored("sp_Password"), password) << "kept byte for byte";
    // A typed 0 is refused, but a stored 0 that nobody touched must not block OK or be replaced.
    EXPECT_EQ(stored("sp_FCount"), "0") << "the stored count is kept as it stands";
    EXPECT_EQ(stored("sp_UseWia"), "1");
    // Registry value names ignore letter case, so the save must have changed the existing value
    // and both spellings must read the same.
    EXPECT_EQ(stored("sp_UseWIA"), "1") << "one value whatever the letter case";
    openConfiguration();
    EXPECT_EQ(h.button(IDC_SP_WIA).getCheck(), BST_CHECKED);
    EXPECT_EQ(stored("sp_Secure"), "0");
}

// Stripping happens while the user types, so no row needs to leave its field before the check.
TEST_F(PortalPages, TextFieldsStripTheirIllegalCharactersAndBalloonTheList)
{
    h.setLinkKey(0, "");
    openConfiguration();
    struct Row {
        int id;
        const char* typed;
        const char* kept;
        std::string balloon; // empty: none
    };
    const std::string illegal = "The following characters are illegal in this field:\r\n";
    // Each field has its own set. The URL and the folder accept a slash, the user name accepts a
    // backslash, and the prefix accepts neither. For example, "host:80" loses its colon and
    // becomes "host80". The user row also shows the one exception in the list: the apostrophe is
    // removed from "o'neil", but the balloon does not name it.
    const Row rows[] = {
        {IDC_SP_URL, "host:80", "host80",
         "Enter the SharePoint URL without an HTTP:// prefix and without the subpath. " + illegal +
             " \\ : ; & % * ~ ` $ \""},
        {IDC_SP_URL, "host/site", "host/site", ""},
        {IDC_SP_FOLDER, "a*b", "ab", illegal + " \\ : ; & % * ~ ` $ \""},
        {IDC_SP_USER, "o'neil", "oneil", illegal + " / : ; & % * ~ ` $ \""},
        {IDC_SP_PREFIX, "a/b", "ab", illegal + " \\ / : ; & % * ~ ` $ \""},
    };
    // Format 3 enables the prefix field, which the last row types into; under the default format
    // it is disabled.
    selectItem(h.comboBox(IDC_SP_FORMAT), 3);
    for (const Row& row : rows) {
        // The URL field appears in two rows, and a balloon left from the first would fail the
        // second, which expects none.
        h.edit(row.id).hideBalloonTip();
        h.type(row.id, row.typed);
        EXPECT_EQ(h.edit(row.id).text(), row.kept) << row.typed;
        if (row.balloon.empty()) EXPECT_FALSE(h.edit(row.id).isBalloonTipShown()) << row.typed;
        else EXPECT_EQ(h.edit(row.id).balloonTipText(), row.balloon) << row.typed;
    }
}

// Runs through the rules in one sitting, then reopens the saved configuration, because the length
// limit of the count and the once-only warning depend on what was stored.
TEST_F(PortalPages, CountFormatsAndTheBackslashWarningFollowTheirRules)
{
    h.setLinkKey(0, "");
    openConfiguration();
    // Sets the last accepted count, the value that each refused entry must fall back to.
    h.type(IDC_SP_COUNT, "17");
    h.leave(IDC_SP_COUNT);
    // The nearest values outside 1 to 99999. The six digits can be typed because a new
    // configuration's field has no five-digit limit; the reopened one below does.
    for (const char* refused : {"0", "100000"}) {
        h.type(IDC_SP_COUNT, refused);
        h.leave(IDC_SP_COUNT);
        EXPECT_EQ(h.edit(IDC_SP_COUNT).text(), "17") << refused;
        EXPECT_EQ(h.edit(IDC_SP_COUNT).balloonTipText(), "Use [1-99999] only") << refused;
    }
    struct Row {
        int format;
        bool count, prefix;
    };
    // Format 3 uses count and prefix, 0 only the count, 4 and 1 neither. The rows end with format
    // 0, which leaves the count enabled for the typing that follows.
    for (const Row& row : {Row{3, true, true}, Row{4, false, false}, Row{1, false, false}, Row{0, true, false}}) {
        selectItem(h.comboBox(IDC_SP_FORMAT), row.format);
        EXPECT_EQ(h.item(IDC_SP_COUNT).isEnabled(), row.count) << row.format;
        EXPECT_EQ(h.item(IDC_SP_PREFIX).isEnabled(), row.prefix) << row.format;
    }
    // Enter presses OK; a refused count keeps the frame open with its balloon.
    h.type(IDC_SP_COUNT, "0");
    // The field was not left first, so OK itself has to check the count.
    pressKey(h.item(IDC_SP_COUNT), VK_RETURN);
    processEvents();
    EXPECT_TRUE(h.frame().isOpen());
    EXPECT_EQ(h.edit(IDC_SP_COUNT).balloonTipText(), "Use [1-99999] only");
    // The refused 0 has already been replaced by the last accepted value, so the next OK goes
    // through.
    EXPECT_EQ(h.edit(IDC_SP_COUNT).text(), "17");
    h.type(IDC_SP_USER, "DOM\\scan");
    h.leave(IDC_SP_USER);
    EXPECT_NE(h.edit(IDC_SP_USER).balloonTipText().find("the backslash will be replaced with a hyphen"), std::string::npos);
    h.ok();
    // The mark is saved with the configuration; it is what keeps the warning from showing again
    // after reopening.
    EXPECT_EQ(stored("sp_Warned"), "1");
    EXPECT_EQ(stored("sp_FCount"), "17");

    openConfiguration();
    EXPECT_EQ(h.edit(IDC_SP_COUNT).getLimitText(), 5);
    h.type(IDC_SP_COUNT, "100000");
    // The limit cuts the sixth digit while typing, and the remaining 10000 is in range, so no
    // balloon is involved here.
    EXPECT_EQ(h.edit(IDC_SP_COUNT).text(), "10000") << "a stored configuration's count takes five digits";
    // Another name than before, so the field really changes and the silence is due to the stored
    // mark.
    h.type(IDC_SP_USER, "DOM\\other");
    h.leave(IDC_SP_USER);
    EXPECT_FALSE(h.edit(IDC_SP_USER).isBalloonTipShown()) << "once per configuration";
}

// Both peer-check fields are judged when they are left, and a refused entry is replaced by the
// previous text. The pin is computed by openssl, independently of the page's code.
TEST_F(PortalPages, PeerCheckFieldsTakeOnlyAReadableCaFileAndWellFormedPins)
{
    const fs::path certificates = kf::net::testing::PutServer::certificates();
    const fs::path ca = certificates / "ca.pem";
    // Stops here with a clear message, since the later steps would fail for reasons hard to read.
    ASSERT_TRUE(fs::exists(ca)) << "the https_put_certificates fixture made no CA";
    // The oracle: openssl's own pin of the CA certificate's public key.
    const std::string script = "/usr/bin/openssl x509 -in '" + ca.string() +
                               "' -pubkey -noout | /usr/bin/openssl pkey -pubin -outform der | /usr/bin/openssl dgst -sha256 -binary | /usr/bin/openssl base64";
    // Starts as a failure, so a run that never reports a status cannot pass for a success.
    int status = -1;
    std::string digest = kf::testing::programOutput({"/bin/sh", "-c", script}, &status);
    ASSERT_EQ(status, 0);
    while (!digest.empty() && digest.back() == '\n') digest.pop_back();
    // A pin is the prefix "sha256//" followed by the base64 digest of the public key. The loop
    // above removed the line end that openssl prints, which would make the pin malformed.
    const std::string pin = "sha256//" + digest;

    const fs::path scratch = kf::core::keyfoldRoot() / "scratch";
    // A readable file with the right extension, so only its content can be the reason for refusing
    // it.
    kf::testing::writeTestFile(scratch / "note.pem", "no certificate here\n");
    h.setLinkKey(0, "");
    openConfiguration();
    struct Row {
        int id;
        std::string typed;
        bool accepted;
    };
    // For the CA file: a missing file, a folder, a file without a certificate and a relative path
    // are refused, the real file is accepted. For the pins: a short digest, a digest without the
    // prefix and a trailing semicolon are refused, two pins joined by a semicolon or a single one
    // are accepted. The order matters: the accepted rows come last, and their values are the ones
    // expected after OK.
    const Row rows[] = {
        {IDC_SP_CA_FILE, (scratch / "missing.pem").string(), false},
        {IDC_SP_CA_FILE, scratch.string(), false},
        {IDC_SP_CA_FILE, (scratch / "note.pem").string(), false},
        {IDC_SP_CA_FILE, "ca.pem", false},
        {IDC_SP_CA_FILE, ca.string(), true},
        {IDC_SP_PINNED_KEY, "sha256//abc", false},
        {IDC_SP_PINNED_KEY, digest, false},
        {IDC_SP_PINNED_KEY, pin + ";", false},
        {IDC_SP_PINNED_KEY, pin + ";" + pin, true},
        {IDC_SP_PINNED_KEY, pin, true},
    };
    for (const Row& row : rows) {
        // Read before typing, because a refused entry must bring back exactly this text.
        const std::string before = h.edit(row.id).text();
        // Clears the balloon of the row before, so that the check below sees only what this row
        // causes.
        h.edit(row.id).hideBalloonTip();
        h.type(row.id, row.typed);
        h.leave(row.id);
        EXPECT_EQ(h.edit(row.id).text(), row.accepted ? row.typed : before) << row.typed;
        EXPECT_EQ(h.edit(row.id).isBalloonTipShown(), !row.accepted) << row.typed;
    }
    // "Browse...": a picked file goes through the same check.
    h.edit(IDC_SP_CA_FILE).hideBalloonTip();
    // The answer must be waiting before the click, since the scripted file dialog takes it as soon
    // as it is opened.
    scripted().files.choose((scratch / "note.pem").string());
    click(h.item(IDC_SP_CA_BROWSE));
    processEvents();
    // The field keeps the CA accepted in the table above.
    EXPECT_EQ(h.edit(IDC_SP_CA_FILE).text(), ca.string()) << "a file without a certificate is refused";
    EXPECT_TRUE(h.edit(IDC_SP_CA_FILE).isBalloonTipShown());
    ASSERT_EQ(scripted().files.shown().size(), 1u);
    EXPECT_EQ(scripted().files.shown()[0].start, ca.parent_path().string()) << "it opens in the current file's folder";

    // HTTP disables the peer checks without clearing them, so the user can switch back to HTTPS
    // and find them as they were.
    click(h.item(IDC_SP_HTTP));
    processEvents();
    EXPECT_FALSE(h.item(IDC_SP_CA_FILE).isEnabled());
    EXPECT_TRUE(h.item(IDC_SP_CLEAR_WARNING).isVisible());
    h.ok();
    EXPECT_EQ(stored("sp_CAFile"), ca.string()) << "disabled values are kept";
    EXPECT_EQ(stored("sp_PinnedKey"), pin);
    EXPECT_EQ(stored("sp_Secure"), "0");
}

// Covers three ways to help: the F1 key, the page's Help method, and a click in the frame's help
// mode.
TEST_F(PortalPages, HelpOpensTheTopicAndAContextHelpClickShowsTheFieldsTopic)
{
    const auto document = kf::core::folderPath(kf::core::Folder::Help) / "RA4Zozi" / "RA4Zozi.htm";
    // Remembers whether the test made the document, so that an installed one is neither
    // overwritten nor removed at the end.
    const bool made = !fs::exists(document);
    if (made) kf::testing::writeTestFile(document, "<html/>");
    h.setLinkKey(0, "");
    openConfiguration();
    // The recorder is shared by the whole process; launches of earlier steps would spoil the count
    // below.
    scripted().launches.clear();
    pressKey(h.item(IDC_SP_URL), VK_F1);
    processEvents();
    ASSERT_EQ(scripted().launches.size(), 1u);
    // The last argument of the launch holds the address with the topic's anchor.
    EXPECT_NE(scripted().launches[0].back().find("#sharepoint.htm"), std::string::npos);
    // Calls the interface method as a frame would; afterwards the focus must be on the HTTP
    // button.
    h.frame().page(0)->Help("");
    processEvents();
    EXPECT_TRUE(h.item(IDC_SP_HTTP).hasFocus());
    // In help mode the next click asks about the control under it and does not operate it.
    h.frame().enterHelpMode();
    click(h.item(IDC_SP_URL));
    processEvents();
    ASSERT_TRUE(currentTextPopup().isWindow());
    // The expected text is loaded from the topics file, so the wording may change without breaking
    // the test; only the topic number 5100 for the URL field is fixed.
    EXPECT_EQ(currentTextPopup().text(),
              kf::core::StringTable::load(kf::core::folderPath(kf::core::Folder::Help) / "CSHelp.topics").text(5100));
    if (made) fs::remove(document);
}

// Shows that the log page depends on the broker: it supplies the name of the key under which the
// page makes its own, and without it the page must not activate.
TEST_F(PortalPages, TheLogPageInTheBrokersFrameMakesTheKeyAndStartsTheViewer)
{
    const ComPtr<kf::link::CLinkBroker> broker = kf::link::CLinkBroker::make();
    BSTR container;
    ASSERT_EQ(broker->GetStorageContainer(&container), S_OK);
    // The page gets the broker as its property object. The cast through ILinkBroker settles which
    // of the object's interfaces stands for it as IUnknown.
    h.open({CLSID_PortalLinkProperty}, {ComPtr<IUnknown>(static_cast<ILinkBroker*>(broker.get()))});
    EXPECT_EQ(h.frame().caption(), "Keyfold 4.6 Link Properties");
    // Opening the page is enough to make the key; nothing has been pressed yet.
    EXPECT_TRUE(Key::tryOpen(HKEY_CURRENT_USER, container + "\\SharePoint"));
    EXPECT_TRUE(layoutProblems(h.page()).empty());
    saveScreenshot(h.frame().window(), "sharepoint-log");
    scripted().launches.clear();
    click(h.item(IDC_SP_VIEW_LOG));
    processEvents();
    ASSERT_EQ(scripted().launches.size(), 1u);
    // The whole command line is the program's path, with no arguments after it.
    EXPECT_EQ(scripted().launches[0], std::vector<std::string>{kf::core::programFolder().string() + "/Links/LogBrowser"});
    fs::path logs;
    EXPECT_TRUE(kf::agents::LinkLog::GetLogFolder(logs, false)) << "the log folder is made first";
    h.frame().pressCancel();

    // Without the broker the page cannot name its key: Activate fails and shows nothing.
    openConfiguration();
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_PortalLinkProperty, nullptr, CLSCTX_INPROC_SERVER, IPropertyPage::iid, page.putVoid()), S_OK);
    // The object given is the configuration store, which is not a broker. SetObjects still accepts
    // it; the refusal comes from Activate, where the key is needed.
    IUnknown* objects[] = {h.store().get()};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    const Rect area{0, 0, 100, 100};
    EXPECT_EQ(page->Activate(h.frame().pageArea(), &area, FALSE), E_UNEXPECTED);
}

// Several links can share one configuration, so a page must add its values to the key without
// removing or renaming what another page needs.
TEST_F(PortalPages, BothLinksPagesOfOneConfigurationFillOneKey)
{
    // The global environment registers only this link's module, so the second link has to be added
    // before its ProgID can be resolved.
    registerModules({KF_TRANSFER_LINK});
    h.setLinkKey(0, "");
    CLSID transfer{};
    ASSERT_EQ(CLSIDFromProgID("TrvKF4.TransferLinkConfiguration", &transfer), S_OK);
    // Both pages get the same configuration: the first to be activated must not leave the second
    // with another key name.
    h.open({CLSID_PortalLinkConfiguration, transfer});
    h.type(IDC_SP_URL, "portal.example.org");
    h.frame().selectPage(1);
    processEvents();
    // 202 is the transfer page's host field here, as the ftpHost check shows. On the SharePoint
    // page the same number is IDC_SP_USER, so the page switch must come first.
    h.type(202, "files.example.org");
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    EXPECT_EQ(h.configuration().HasLinkConfig, 1);
    // The test chose no name, so this one was made by the pages and must have the form they
    // recognise.
    EXPECT_TRUE(pages::IsConfigurationKeyName(h.configuration().LinkConfig));
    EXPECT_EQ(stored("sp_URL"), "portal.example.org");
    // Both values are read from one key, which proves that neither page wrote into a key of its
    // own.
    EXPECT_EQ(stored("ftpHost"), "files.example.org");
}

} // namespace
} // namespace kf::links
