// The e-mail link's properties page offscreen in a real property frame over the real link broker object
// and the real settings store, with the Email module registered by kfregsvr; values are read back with kfreg.
#include "links/email/EmailProperties.h"
#include "links/email/MailProgramChooser.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "interfaces/LinkSignature.h"
#include "links/framework/pages/testing/LinkPageHarness.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Run.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace kf::links::email {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::links::pages::testing;
using kf::registry::Key;
namespace fs = std::filesystem;

// Relative to HKEY_CURRENT_USER. storeOptions writes below this path and stored reads the same
// path through kfreg, so what the page saved is checked by another route.
constexpr const char* kEmailKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\eMail";
// Compared whole, the line feed and the leading blanks of the second line included. Both the
// balloon shown while typing and the error box after a failed folder creation have to match it.
const std::string kForbiddenText = "The storage location cannot contain any of the following characters:\n        * ? \" < > |";

// The frame the broker shows for the e-mail link, run by the script.
HRESULT showInBrokersFrame(kf::link::CLinkBroker& broker, ScriptedModalRunner::Script script)
{
    // The script has to be queued before the call, because ShowLinkProperties runs the frame and
    // the tests read what the script collected as soon as it returns.
    scripted().modal.onNextRun(std::move(script));
    ComPtr<ILinkBroker> client(static_cast<ILinkBroker*>(&broker));
    return client->ShowLinkProperties(0, kf::link::shortSignature(CLSID_PictavoEmail, "Mail"));
}

// Yields 0 when stat fails, so callers rule out 0 before they compare. A file replaced by a rename
// gets another inode, while one rewritten in place keeps its number; that is how the tests tell
// that the cache was written anew.
ino_t inodeOf(const fs::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs once, before the first test, so the page's class is already registered when a fixture or
// CoCreateInstance asks for it.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override { registerModules({KF_EMAIL_MODULE}); }
};
// The initializer runs before main, early enough for googletest to pick the environment up.
// Googletest owns the object from here on, so it must not be deleted.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// Fixture for one page over one broker. A test calls storeOptions first and open second, since the
// page reads its settings when it is activated; values stored later would not show in the
// controls.
class EmailPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        broker = kf::link::CLinkBroker::make();
        // The folder really exists, so applying it unchanged raises no question about creating it.
        saved = (kf::core::folderPath(kf::core::Folder::Home) / "Saved").string();
        fs::create_directories(saved);
    }
    void TearDown() override
    {
        // An answer left over means that an expected message box never came up. After a failure
        // the check is skipped, because a test that stopped early leaves answers behind and would
        // only add noise.
        if (!HasFailure()) {
            EXPECT_TRUE(scripted().messageBoxes.allAnswered());
        }
    }
    // For std::nullopt nothing is written, which lets a test open the page without that value. A
    // zero is written like any other number.
    void storeOptions(std::optional<DWORD> screenDpi, std::optional<DWORD> jpeg)
    {
        Key key = Key::create(HKEY_CURRENT_USER, kEmailKey);
        key.writeString("Attachments", saved);
        if (screenDpi) key.writeDword("UseScreenDpi", *screenDpi);
        if (jpeg) key.writeDword("ConvertToJpeg", *jpeg);
    }
    // Hands the page the broker as its single object; a second object or one of another kind makes
    // SetObjects refuse.
    void open() { h.open({CLSID_PictavoEmailProps}, {ComPtr<IUnknown>(static_cast<ILinkBroker*>(broker.get()))}); }
    std::optional<std::string> stored(const std::string& name) { return kfregGet(kEmailKey, name); }
    IPropertyPage& page() { return *h.frame().page(0); }
    // Binds on each call, because some tests close the frame and open it again, and the wrapper
    // has to follow the control of the frame that is open now.
    TreeView& tree()
    {
        options.bind(h.item(IDC_EMAIL_OPTIONS));
        return options;
    }
    // The option item with this text, clicked on its label.
    void clickOption(const std::string& text)
    {
        TreeView& t = tree();
        // The options are the children of the root item, so the root itself is not a candidate
        // here.
        for (TreeItem item = t.getChild(t.getRoot()); item; item = t.getNextSibling(item))
            if (t.getItemText(item) == text) {
                const Rect r = t.getItemRect(item);
                // The point lies 30 to the right of the item's left edge and halfway down: an item
                // from 40 to 60 is clicked at 50.
                click(h.item(IDC_EMAIL_OPTIONS), Point{r.left + 30, (r.top + r.bottom) / 2});
                processEvents();
                return;
            }
        ADD_FAILURE() << "no option " << text;
    }
    // Image 0 shows a checked option and 1 an unchecked one. A missing option gives -2, which
    // matches neither, so the caller's comparison fails instead of passing by accident.
    int optionImage(const std::string& text)
    {
        TreeView& t = tree();
        for (TreeItem item = t.getChild(t.getRoot()); item; item = t.getNextSibling(item))
            if (t.getItemText(item) == text) return t.getItemImage(item);
        return -2;
    }

    // Declared ahead of h and therefore destroyed after it: the harness goes first, while this
    // reference still holds the broker.
    ComPtr<kf::link::CLinkBroker> broker;
    std::string saved;
    LinkPageHarness h;
    TreeView options;
};

// Drives the class without a frame, so the HRESULT of SetObjects can be seen directly. Both
// ProgIDs, with and without the version suffix, must lead to the same CLSID.
TEST(EmailPageClass, IsRegisteredWithItsProgIdsAndTakesOnlyOneLinkManager)
{
    for (const char* progId : {"PictavXP.EmailProperties", "PictavXP.EmailProperties.1"}) {
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
        EXPECT_EQ(found, CLSID_PictavoEmailProps) << progId;
    }
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_PictavoEmailProps, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.putVoid()), S_OK);
    const auto broker = kf::link::CLinkBroker::make();
    // A plain pointer that holds no reference; broker above keeps the object alive until the test
    // ends. The same goes for store, which belongs to the harness.
    IUnknown* manager = static_cast<ILinkBroker*>(broker.get());
    LinkPageHarness h;
    IUnknown* store = h.store().get();
    IUnknown* two[] = {manager, manager};
    // The count alone decides here, since both entries are a manager the page accepts when it
    // comes alone.
    EXPECT_EQ(page->SetObjects(2, two), E_INVALIDARG);
    EXPECT_EQ(page->SetObjects(1, &store), E_INVALIDARG) << "an object without ILinkManagement";
    // Comes last on purpose: after two refusals the same page instance must still take a valid
    // object.
    EXPECT_EQ(page->SetObjects(1, &manager), S_OK);
}

TEST_F(EmailPage, ForbiddenCharactersReturnTheFieldToTheFolderReadAtActivation)
{
    storeOptions(std::nullopt, std::nullopt);
    open();
    EXPECT_EQ(h.frame().caption(), "Keyfold 4.6 Link Properties");
    EXPECT_EQ(h.edit(IDC_EMAIL_FOLDER).text(), saved);
    EXPECT_EQ(page().IsPageDirty(), S_FALSE);
    EXPECT_TRUE(layoutProblems(h.page()).empty());
    saveScreenshot(h.frame().window(), "email-properties");
    for (const char* bad : {"*", "?", "\"", "<", ">", "|"}) {
        // Removes the balloon of the previous round, so the text read below belongs to the
        // character typed in this one.
        h.edit(IDC_EMAIL_FOLDER).hideBalloonTip();
        h.type(IDC_EMAIL_FOLDER, saved + "/ok");
        h.type(IDC_EMAIL_FOLDER, bad, false);
        // The field returns to the stored folder, not to the "/ok" text typed just before, so the
        // whole edit is lost and not merely the bad character.
        EXPECT_EQ(h.edit(IDC_EMAIL_FOLDER).text(), saved) << bad << ": the folder read at activation";
        EXPECT_EQ(h.edit(IDC_EMAIL_FOLDER).balloonTipText(), kForbiddenText) << bad;
    }
    // Applying the restored folder gives the page a fresh start, so the dirty state below comes
    // from the next typing.
    h.apply();
    h.type(IDC_EMAIL_FOLDER, saved + "/a/b");
    EXPECT_EQ(page().IsPageDirty(), S_OK) << "\"/\" separates folders";
    EXPECT_FALSE(h.edit(IDC_EMAIL_FOLDER).isBalloonTipShown());
}

TEST_F(EmailPage, ACaseOnlyChangeIsAnotherFolder)
{
    storeOptions(std::nullopt, std::nullopt);
    open();
    std::string upper = saved;
    // Turns the final "Saved" into "SaveD". On a file system that tells case apart this folder
    // does not exist yet, hence the question answered below.
    upper.back() = 'D';
    h.type(IDC_EMAIL_FOLDER, upper);
    EXPECT_EQ(page().IsPageDirty(), S_OK);
    // Answers are queued before the action that raises the box; the scripted presenter takes them
    // while h.ok is still running.
    scripted().messageBoxes.answer(IDYES);
    h.ok();
    EXPECT_FALSE(h.frame().isOpen());
    EXPECT_EQ(stored("Attachments"), upper);
    EXPECT_TRUE(fs::is_directory(upper));
}

TEST_F(EmailPage, ARelativeFolderIsTakenBelowHomeOnFocusLossAndMadeOnApply)
{
    storeOptions(std::nullopt, std::nullopt);
    open();
    h.type(IDC_EMAIL_FOLDER, "Mail");
    // Leaving the field is what completes the path: the full name is visible before anything is
    // applied, and the question and the stored value below use it too.
    h.leave(IDC_EMAIL_FOLDER);
    const std::string expected = (kf::core::folderPath(kf::core::Folder::Home) / "Mail").string();
    EXPECT_EQ(h.edit(IDC_EMAIL_FOLDER).text(), expected);
    scripted().messageBoxes.answer(IDYES);
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(scripted().messageBoxes.shown()[0].caption, "Storage location does not exist");
    EXPECT_EQ(scripted().messageBoxes.shown()[0].text,
              "The storage location \"" + expected + "\" does not exist. Would you like to create it?");
    EXPECT_EQ(stored("Attachments"), expected);
    EXPECT_TRUE(fs::is_directory(expected));
}

// Each row fails at another point: the user says no, the name is too long to create, or the parent
// is a plain file. In all three the stored folder and the field must end up at the old value.
TEST_F(EmailPage, FoldersThatAreDeclinedOrCannotBeMadeAreNotStored)
{
    const fs::path file = kf::core::folderPath(kf::core::Folder::Home) / "plain-file";
    kf::testing::writeTestFile(file, "x");
    struct Row {
        std::string folder;
        int answer;
        std::string box, caption; // the box after the question; empty: none
    };
    const Row rows[] = {
        {saved + "/declined", IDNO, "", ""},
        {std::string(300, 'n'), IDYES, kForbiddenText, "Error"}, // below home: a name over 255 bytes
        {(file / "below").string(), IDYES, std::error_code(ENOTDIR, std::generic_category()).message(), "Error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder.substr(0, 80));
        // Every round opens a new frame over the saved folder, so no row depends on the one
        // before.
        storeOptions(std::nullopt, std::nullopt);
        open();
        // Forgets the boxes of the previous round; the count and the index 1 below refer to this
        // row alone.
        scripted().messageBoxes.reset();
        h.type(IDC_EMAIL_FOLDER, row.folder);
        scripted().messageBoxes.answer(row.answer);
        // Queued in the order the boxes appear: the question first, then the error box if creation
        // fails. A declined folder gets no second box, so an answer for it would be left over.
        if (!row.box.empty()) scripted().messageBoxes.answer(IDOK);
        h.apply();
        ASSERT_EQ(scripted().messageBoxes.shown().size(), row.box.empty() ? 1u : 2u);
        if (!row.box.empty()) {
            EXPECT_EQ(scripted().messageBoxes.shown()[1].text, row.box);
            EXPECT_EQ(scripted().messageBoxes.shown()[1].caption, row.caption);
        }
        EXPECT_EQ(stored("Attachments"), saved);
        EXPECT_EQ(h.edit(IDC_EMAIL_FOLDER).text(), saved);
        std::error_code ec;
        // The 300-byte name makes the lookup itself fail. With ec that yields false, while the
        // overload without it would throw.
        EXPECT_FALSE(fs::exists(row.folder, ec));
        h.frame().pressCancel();
    }
}

TEST_F(EmailPage, OptionsToggleAndAStoredZeroStaysCheckedAndIsWrittenBack)
{
    // One value is left alone and one is clicked, to show the difference on OK: the untouched 0
    // comes back as 0 and is not turned into kOptionChecked, whereas the clicked option gets
    // kOptionChecked.
    storeOptions(0, kOptionUnchecked);
    open();
    EXPECT_EQ(optionImage("Convert Bitmap using Screen Resolution"), 0) << "only 0x99 shows unchecked";
    EXPECT_EQ(optionImage("Convert Bitmap to JPEG"), 1);
    clickOption("Convert Bitmap to JPEG");
    EXPECT_EQ(optionImage("Convert Bitmap to JPEG"), 0);
    EXPECT_EQ(page().IsPageDirty(), S_OK);
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    EXPECT_EQ(stored("UseScreenDpi"), "0");
    EXPECT_EQ(stored("ConvertToJpeg"), std::to_string(kOptionChecked));
}

TEST_F(EmailPage, ADirtyPageWhoseKeyIsGoneSaysSoAndStaysOpen)
{
    storeOptions(std::nullopt, std::nullopt);
    open();
    h.type(IDC_EMAIL_FOLDER, saved + "/new");
    // Opened at the parent, because deleteTree takes the name of the subkey to remove. This
    // happens while the page is open and dirty, so it has to cope with a key that was there at
    // activation.
    Key::open(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0", KEY_ALL_ACCESS).deleteTree("eMail");
    scripted().messageBoxes.answer(IDOK);
    h.ok();
    EXPECT_TRUE(h.frame().isOpen()) << "the edits are not dropped";
    EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(page().IsPageDirty(), S_OK);
    // Apply must not bring the key back by writing to it; a create in place of an open would break
    // this.
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kEmailKey).has_value());
}

TEST_F(EmailPage, F1OpensTheTopicAndHelpOnAControlOrAnOptionShowsItsPopUp)
{
    const auto document = kf::core::folderPath(kf::core::Folder::Help) / "RA4Zozi" / "RA4Zozi.htm";
    // The topic needs a document to point into; a help file that is already there is left
    // untouched.
    if (!fs::exists(document)) kf::testing::writeTestFile(document, "<html/>");
    storeOptions(std::nullopt, std::nullopt);
    open();
    // Drops earlier launches, so the size of 1 below counts the F1 key press alone.
    scripted().launches.clear();
    pressKey(h.item(IDC_EMAIL_FOLDER), VK_F1);
    processEvents();
    ASSERT_EQ(scripted().launches.size(), 1u);
    // The last argument of the launched command carries the document with the topic's anchor.
    EXPECT_NE(scripted().launches[0].back().find("#e-mail_applications.htm"), std::string::npos) << scripted().launches[0].back();
    EXPECT_FALSE(currentTextPopup().isWindow());
    page().Help("");
    processEvents();
    EXPECT_TRUE(h.item(IDC_EMAIL_FOLDER).hasFocus());

    struct Row {
        int id;
        std::string option; // a tree item's text; empty: the control itself
        std::string popup;  // empty: none
    };
    const Row rows[] = {
        {IDC_EMAIL_OPTIONS, "Color document handling", ""}, // first: no pop-up is open yet
        {IDC_EMAIL_FOLDER, "", "The folder that keeps a copy"},
        {IDC_EMAIL_BROWSE, "", "Chooses the folder for the attachments."},
        {IDC_EMAIL_MAIL_PROGRAM, "", "Chooses the mail program"},
        {IDC_EMAIL_OPTIONS, "Convert Bitmap to JPEG", "Converts bitmaps to JPEG"},
    };
    // Help mode is entered anew for each row, as each row tests one click made in that mode.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        std::optional<Point> at;
        if (!row.option.empty()) {
            TreeView& t = tree();
            // Visits the root first, then its first child, then that child's siblings. clickOption
            // skips the root, but help can be asked for on the root item as well.
            for (TreeItem item = t.getRoot(); item; item = item == t.getRoot() ? t.getChild(item) : t.getNextSibling(item))
                if (t.getItemText(item) == row.option) {
                    const Rect r = t.getItemRect(item);
                    at = Point{r.left + 30, (r.top + r.bottom) / 2};
                }
            // Without this check a renamed option would leave the point empty, and the click would
            // test the control instead of the item.
            ASSERT_TRUE(at);
        }
        h.frame().enterHelpMode();
        click(h.item(row.id), at);
        processEvents();
        EXPECT_EQ(currentTextPopup().isWindow(), !row.popup.empty());
        if (!row.popup.empty()) {
            EXPECT_NE(currentTextPopup().text().find(row.popup), std::string::npos) << currentTextPopup().text();
        }
    }
}

TEST_F(EmailPage, BrowseTakesOnlyAFolderThatCanHoldTheAttachments)
{
    const fs::path home = kf::core::folderPath(kf::core::Folder::Home);
    kf::testing::writeTestFile(home / "plain-file", "x");
    fs::create_directories(home / "chosen");
    // Kept in the order in which the paths are offered, because the list of refused paths is
    // compared as a whole further down.
    std::vector<std::string> refused = {(home / "plain-file").string(), (home / "missing").string()};
    // A mounted CD or DVD, when the machine has one (a test cannot mount one without privileges).
    std::ifstream mounts("/proc/mounts");
    // Takes the first three fields of a line and lets getline swallow the rest, so the next round
    // starts on a new line. "/dev/sr0 /media/cd iso9660 ro 0 0" adds "/media/cd". Without such a
    // mount the list keeps its two entries.
    for (std::string device, folder, type, rest; mounts >> device >> folder >> type && std::getline(mounts, rest);)
        if (type == "iso9660" || type == "udf") refused.push_back(folder);
    storeOptions(std::nullopt, std::nullopt);
    open();
    // All choices go to one dialog: it turns down the bad ones in turn and closes on "chosen".
    // That is why a single dialog is expected below, with the bad paths listed as refused.
    for (const std::string& path : refused) scripted().files.choose(path);
    scripted().files.choose((home / "chosen").string());
    click(h.item(IDC_EMAIL_BROWSE));
    processEvents();
    ASSERT_EQ(scripted().files.shown().size(), 1u);
    EXPECT_EQ(scripted().files.shown()[0].title, "Select the folder for attachments");
    EXPECT_EQ(scripted().files.shown()[0].start, saved);
    EXPECT_EQ(scripted().files.refused(), refused);
    EXPECT_EQ(h.edit(IDC_EMAIL_FOLDER).text(), (home / "chosen").string());
    EXPECT_EQ(page().IsPageDirty(), S_OK);
    h.ok();
    ASSERT_FALSE(h.frame().isOpen());
    EXPECT_EQ(stored("Attachments"), (home / "chosen").string());
}

TEST_F(EmailPage, TheBrokersFrameShowsThePageForTheBrokerAloneAndLeavesItOutOverOtherObjects)
{
    storeOptions(std::nullopt, std::nullopt);
    std::vector<std::string> tabs;
    std::string caption, folder;
    // The lambda may capture by reference, because it has run by the time showInBrokersFrame
    // returns. A failed ASSERT_NE leaves the lambda alone, not the test, so the checks after the
    // call still run.
    EXPECT_EQ(showInBrokersFrame(*broker, [&](ModalSession& session) {
                  PropertyFrame* frame = session.frame();
                  ASSERT_NE(frame, nullptr);
                  for (int i = 0; i < frame->pageCount(); ++i) tabs.push_back(frame->tabTitle(i));
                  caption = frame->caption();
                  folder = shownPage(*frame).child(IDC_EMAIL_FOLDER).text();
                  EXPECT_TRUE(layoutProblems(shownPage(*frame)).empty());
                  frame->pressCancel();
              }),
              S_OK);
    EXPECT_EQ(tabs, std::vector<std::string>{"Email"});
    EXPECT_EQ(caption, "Keyfold 4.6 Link Properties");
    EXPECT_EQ(folder, saved);

    // The IUnknown obtained through QueryInterface is the object's COM identity; the page has to
    // find the link interface from it by itself.
    ComPtr<IUnknown> identity;
    broker->QueryInterface(IUnknown::iid, identity.putVoid());
    // Serves only as the source of an object that is no link manager; its frame is never opened.
    LinkPageHarness other;
    struct Row {
        const char* what;
        std::vector<ComPtr<IUnknown>> objects;
    };
    const Row rows[] = {
        {"the broker twice", {identity, identity}},
        {"an object without ILinkManagement", {ComPtr<IUnknown>(other.store().get())}},
    };
    for (const Row& row : rows) {
        PropertyFrameParams params;
        params.objects = row.objects;
        params.pages = {CLSID_PictavoEmailProps};
        PropertyFrame frame(params);
        frame.create();
        // The page's refusal of the objects does not fail the frame; the frame is created and
        // simply has no page.
        EXPECT_EQ(frame.pageCount(), 0) << row.what;
    }
}

// The mail program chooser over fixture XDG folders and the real xdg-mime.
class MailChooser : public EmailPage {
protected:
    void SetUp() override
    {
        EmailPage::SetUp();
        xdg = kf::core::folderPath(kf::core::Folder::Home) / "xdg";
        // The variables are inherited by child processes, so xdg-mime and the chooser look at the
        // same fixture folders instead of the handlers installed on the machine.
        setenv("XDG_DATA_HOME", (xdg / "user").c_str(), 1);
        setenv("XDG_DATA_DIRS", (xdg / "system").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (xdg / "config").c_str(), 1);
        storeOptions(std::nullopt, std::nullopt);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process; left set, it would point later tests at
        // this fixture's folders.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
        unsetenv("XDG_CONFIG_HOME");
        EmailPage::TearDown();
    }
    // The body is appended to the same [Desktop Entry] group, so each of its lines must end with a
    // line feed. Exec names sh, a program that exists, so whether an entry is listed depends on
    // what the body adds.
    void entry(const std::string& id, const std::string& body)
    {
        kf::testing::writeTestFile(xdg / "system" / "applications" / id,
                                   "[Desktop Entry]\nType=Application\nExec=sh -c true %u\nMimeType=x-scheme-handler/mailto;\n" + body);
    }
    // Asks xdg-mime itself, independently of the chooser. The answer is cut at the first line
    // feed; if there is none, find returns npos and the whole output is kept.
    std::string queryDefault()
    {
        kf::shell::RunResult result;
        EXPECT_EQ(kf::shell::runAndCapture({"xdg-mime", "query", "default", kMailtoType}, &result), S_OK);
        return result.output.substr(0, result.output.find('\n'));
    }
    fs::path xdg;
};

TEST_F(MailChooser, ListsThePresentHandlersSelectsTheDefaultAndMakesTheChosenOneTheDefault)
{
    // Two entries are fit to be listed. Hidden=true counts as deleted in the desktop entry format,
    // and a TryExec program that is not found marks an entry as not installed.
    entry("a-mail.desktop", "Name=Alpha Mail\nIcon=mail-send\n");
    entry("b-mail.desktop", "Name=Beta Mail\n");
    entry("c-hidden.desktop", "Name=Hidden Mail\nHidden=true\n");
    entry("d-gone.desktop", "Name=Gone Mail\nTryExec=/nonexistent/mailer\n");
    kf::testing::writeTestFile(xdg / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=a-mail.desktop\n");
    // Checks the fixture before any window opens, so a failure here is not mistaken for one of the
    // chooser.
    ASSERT_EQ(queryDefault(), "a-mail.desktop");
    open();
    std::vector<std::string> names;
    bool defaultSelected = false;
    scripted().modal.onNextRun([&](ModalSession& session) {
        EXPECT_EQ(session.window().text(), "Internet Options");
        ListView list;
        list.bind(session.window().child(IDC_MAIL_PROGRAMS));
        for (int i = 0; i < list.getItemCount(); ++i) names.push_back(list.getItemText(i, 0));
        // The list is filled before the default is known, so the selection arrives later and has
        // to be waited for. Index 0 is Alpha Mail, the default set above.
        defaultSelected = waitUntil([&] { return list.getNextItem(-1, LVNI_SELECTED) == 0; }, std::chrono::seconds(10));
        EXPECT_TRUE(layoutProblems(session.window()).empty());
        saveScreenshot(session.window(), "mail-chooser");
        // The mask limits the change to the selected bit. The old row is cleared explicitly before
        // the new one is set, so exactly the second program is selected when OK is clicked.
        list.setItemState(0, 0, LVIS_SELECTED);
        list.setItemState(1, LVIS_SELECTED, LVIS_SELECTED);
        click(session.window().child(IDOK));
        processEvents();
    });
    click(h.item(IDC_EMAIL_MAIL_PROGRAM));
    processEvents();
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha Mail", "Beta Mail"}));
    EXPECT_TRUE(defaultSelected) << "the current default is selected once xdg-mime answers";
    EXPECT_EQ(queryDefault(), "b-mail.desktop");
    EXPECT_EQ(page().IsPageDirty(), S_OK) << "closing the chooser dirties the page";
    const fs::path cache = kf::core::folderPath(kf::core::Folder::UserAppData) / "LinkBroker 4.0" / "LinkCache.KF4";
    // Makes sure that a cache file exists, so there is an inode to compare with after Apply.
    ASSERT_EQ(broker->RefreshLinkCache(), S_OK);
    struct stat before {};
    ASSERT_EQ(::stat(cache.c_str(), &before), 0);
    h.ok();
    EXPECT_FALSE(h.frame().isOpen());
    struct stat after {};
    ASSERT_EQ(::stat(cache.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "Apply had the broker write its link cache anew";
}

TEST_F(MailChooser, WithoutHandlersItSaysNotInstalledAndWithoutXdgMimeTheButtonDoesNothing)
{
    open();
    std::string shown;
    bool okEnabled = true;
    scripted().modal.onNextRun([&](ModalSession& session) {
        ListView list;
        list.bind(session.window().child(IDC_MAIL_PROGRAMS));
        // Any count other than one gives an empty string, which then fails the comparison below;
        // the notice has to be the only row.
        shown = list.getItemCount() == 1 ? list.getItemText(0, 0) : "";
        okEnabled = session.window().child(IDOK).isEnabled();
        click(session.window().child(IDCANCEL));
        processEvents();
    });
    click(h.item(IDC_EMAIL_MAIL_PROGRAM));
    processEvents();
    EXPECT_EQ(shown, "Not installed");
    EXPECT_FALSE(okEnabled);
    h.frame().pressCancel();

    // Copied into a string, since the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path empty = xdg / "empty-bin";
    fs::create_directories(empty);
    // With an empty folder as the whole PATH, xdg-mime cannot be found.
    setenv("PATH", empty.c_str(), 1);
    open();
    // The chooser already ran once in this test, so the check compares against this count and not
    // against zero.
    const int runs = scripted().modal.runs();
    click(h.item(IDC_EMAIL_MAIL_PROGRAM));
    processEvents();
    // Put back before the checks, because later tests run xdg-mime again.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(scripted().modal.runs(), runs);
    EXPECT_EQ(page().IsPageDirty(), S_FALSE);
}

TEST_F(MailChooser, InTheBrokersFrameOkAfterTheChooserHasTheBrokerWriteItsLinkCacheAnew)
{
    entry("a-mail.desktop", "Name=Alpha Mail\n");
    entry("b-mail.desktop", "Name=Beta Mail\n");
    kf::testing::writeTestFile(xdg / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=a-mail.desktop\n");
    const fs::path cache = kf::core::folderPath(kf::core::Folder::UserAppData) / "LinkBroker 4.0" / "LinkCache.KF4";
    ASSERT_EQ(broker->RefreshLinkCache(), S_OK);
    const ino_t before = inodeOf(cache);
    ASSERT_NE(before, 0u);
    // Both start with values that fail the checks below, so a script that stops early cannot pass
    // unnoticed.
    ino_t whileOpen = 0;
    HRESULT dirty = E_FAIL;
    const auto choose = [](ModalSession& session) {
        ListView list;
        list.bind(session.window().child(IDC_MAIL_PROGRAMS));
        waitUntil([&] { return list.getNextItem(-1, LVNI_SELECTED) == 0; }, std::chrono::seconds(10));
        list.setItemState(0, 0, LVIS_SELECTED);
        list.setItemState(1, LVIS_SELECTED, LVIS_SELECTED);
        click(session.window().child(IDOK));
        processEvents();
    };
    EXPECT_EQ(showInBrokersFrame(*broker, [&](ModalSession& session) {
                  PropertyFrame* frame = session.frame();
                  ASSERT_NE(frame, nullptr);
                  scripted().modal.onNextRun(choose); // the chooser the page opens inside the frame
                  click(shownPage(*frame).child(IDC_EMAIL_MAIL_PROGRAM));
                  processEvents();
                  dirty = frame->page(0)->IsPageDirty();
                  // Read while the frame is still open, between closing the chooser and pressing
                  // OK; only here can a write made too early be told from the one on Apply.
                  whileOpen = inodeOf(cache);
                  frame->pressOk();
              }),
              S_OK);
    // Two modal runs are expected, the broker's frame and the chooser nested in it.
    EXPECT_TRUE(scripted().modal.allRun());
    EXPECT_EQ(queryDefault(), "b-mail.desktop");
    EXPECT_EQ(dirty, S_OK) << "closing the chooser dirties the page";
    EXPECT_EQ(whileOpen, before) << "the cache is written on Apply, not when the chooser closes";
    const ino_t after = inodeOf(cache);
    // A cache that had vanished would give 0, which also differs from before, so that case is
    // ruled out first.
    EXPECT_NE(after, 0u);
    EXPECT_NE(after, before) << "Apply had the broker write its link cache anew";
}

} // namespace
} // namespace kf::links::email
