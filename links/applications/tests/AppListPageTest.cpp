// The application list pages offscreen in a real property frame over the real link broker object and the
// real settings store, with desktop entries in private data folders; values are read back from the store.
#include "links/applications/AppListAddDialog.h"
#include "links/applications/AppListClassEntries.h"
#include "links/applications/AppListPage.h"

#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "links/framework/pages/testing/LinkPageHarness.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComObject.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Image.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/TextPopup.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kf::applications {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::registry::Key;
namespace fs = std::filesystem;

// Must name the same key that the broker answers from GetStorageContainer: key() appends the
// page's subkey to it, and the tests read, write and delete there without asking the broker.
constexpr const char* kContainer = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0";

// Registers the documents module once, before the first test, so that the text page can be found
// by ProgID and created by CLSID.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override { kf::links::pages::testing::registerModules({KF_DOCUMENTS_MODULE}); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it; the variable exists
// to make the call run during static initialisation.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// The broker of this process, counting its link cache refreshes; its container can be made to fail.
class CountingBroker final : public kf::com::ComObject<CountingBroker, ILinkManagement> {
public:
    // Calls go on to the wrapped broker unchanged, apart from the count and the injected failure,
    // so the page works against the real broker's answers.
    explicit CountingBroker(ILinkManagement* broker) : m_broker(broker) {}
    int refreshes = 0;
    HRESULT containerFailure = S_OK;

    HRESULT BeginTransfer(ULONG r) override { return m_broker->BeginTransfer(r); }
    // While containerFailure holds a failure code, that code is answered in place of the
    // container; S_OK brings back the real answer.
    HRESULT GetStorageContainer(BSTR* p) override { return FAILED(containerFailure) ? containerFailure : m_broker->GetStorageContainer(p); }
    HRESULT StartDocumentEnum(LONG* stamp) override { return m_broker->StartDocumentEnum(stamp); }
    HRESULT GetNextDocument(const LONG* stamp, BSTR* file) override { return m_broker->GetNextDocument(stamp, file); }
    HRESULT Reserved7(ULONG r) override { return m_broker->Reserved7(r); }
    HRESULT CopyText(ULONG code, const BSTR* text, BSTR* copy) override { return m_broker->CopyText(code, text, copy); }
    HRESULT Reserved9(void* p) override { return m_broker->Reserved9(p); }
    HRESULT Reserved10(void* p) override { return m_broker->Reserved10(p); }
    HRESULT RefreshLinkCache() override
    {
        ++refreshes;
        return m_broker->RefreshLinkCache();
    }
    HRESULT GetInvokeContext(LONG* type, BSTR* profile) override { return m_broker->GetInvokeContext(type, profile); }
    HRESULT ProcessSpecialHandling(ULONG hwnd, ULONG code) override { return m_broker->ProcessSpecialHandling(hwnd, code); }

private:
    // Not owned. The fixture declares broker before counting, and members are destroyed in reverse
    // order, so the wrapped object outlives the fixture's hold on this one.
    ILinkManagement* m_broker;
};

// One row of the parameterised tests: which page to open and which traits describe its key,
// options and captions. The image and the text page run through the same tests, with expected
// values taken from the traits or chosen by clsid.
struct Variant {
    const char* name;
    CLSID clsid;
    const AppListTraits& (*traits)();
};
// The page's name in test listings, never the bytes of the row.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }
const Variant kImage{"image", CLSID_LinkProperties, &imageListTraits};
const Variant kText{"text", CLSID_DoucmentLinkProperties, &textListTraits};

// A test writes desktop entries and records, calls open() to show the page in a property frame,
// drives its controls, and then compares the store with what the page shows. processEvents()
// follows the actions so that queued window messages are handled before the next check.
class AppListPageTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        // The process's own root keeps the registered modules; each test gets a folder of its own.
        static int tests = 0;
        // The counter is static, so it runs on across tests and parameters and gives "applist-1",
        // "applist-2" and so on.
        folder = fs::path(std::getenv("HOME")) / ("applist-" + std::to_string(++tests));
        // Desktop entries are looked up in the XDG data folders. Pointing both variables into the
        // test's folder keeps programs installed on the machine from matching a browsed file.
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (folder / "system").c_str(), 1);
        broker = kf::link::CLinkBroker::make();
        counting = CountingBroker::make(static_cast<ILinkManagement*>(broker.get()));
        icon = folder / "icons" / "tool.png";
        fs::create_directories(icon.parent_path());
        Image picture(32, 32);
        picture.fill(RGB(0, 128, 0));
        // A real image file is needed, because the page leaves out records whose icon cannot be
        // found.
        ASSERT_TRUE(picture.savePng(icon));
        // Tests that use Key::open on the page's key, or delete it later to force a failure, rely
        // on it being there.
        Key::create(HKEY_CURRENT_USER, key());
    }
    void TearDown() override
    {
        // The frame goes first, while the data folders it was opened with are still set.
        frame.reset();
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
        // An answer left in a queue means that an expected message, dialog or file choice never
        // came. After a failure this is skipped, since a test that stopped early leaves answers
        // behind anyway.
        if (!HasFailure()) {
            EXPECT_TRUE(scripted().messageBoxes.allAnswered());
            EXPECT_TRUE(scripted().modal.allRun());
            EXPECT_TRUE(scripted().files.allAnswered());
        }
    }
    const AppListTraits& traits() const { return GetParam().traits(); }
    std::string key() const { return kContainer + std::string(traits().subkey); }
    // A desktop entry of the user's data folder; its Exec names program when one is given.
    fs::path desktopEntry(const std::string& id, const std::string& name, const std::string& program = "tool")
    {
        const fs::path file = folder / "data" / "applications" / id;
        // The icon is given as a full path to the one file made in SetUp, so each entry offers
        // exactly one icon, which pickIcon() counts on.
        kf::testing::writeTestFile(file, "[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=" + icon.string() +
                                             "\nExec=" + program + " %F\n");
        return file;
    }
    fs::path program(const std::string& name)
    {
        const fs::path file = folder / "bin" / name;
        kf::testing::writeTestFile(file, "#!/bin/sh\nexit 0\n");
        // The owner gets execute permission, so that the script can pass as a program file.
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }
    // Writes a record as if it had been stored earlier. customLink 1 marks an application the user
    // added, which the page lets the user delete; 0 marks a detected one.
    void record(const std::string& name, const fs::path& path, DWORD customLink)
    {
        Key k = Key::create(HKEY_CURRENT_USER, key() + "\\" + name);
        k.writeString("ExecutablePath", path.string());
        k.writeDword("PresentationID", 0);
        k.writeDword("CustomLink", customLink);
    }
    std::vector<std::string> stored() const
    {
        const auto k = Key::tryOpen(HKEY_CURRENT_USER, key());
        // The placeholder keeps a missing key apart from a key without records, which gives an
        // empty list.
        return k ? k->subkeyNames() : std::vector<std::string>{"<no key>"};
    }
    // A missing key and a missing value both give nullopt. A stored option reads back as 0x77 for
    // on and 0x99 for off.
    std::optional<DWORD> option(int i) const
    {
        const auto k = Key::tryOpen(HKEY_CURRENT_USER, key());
        return k ? k->readDword(traits().options[static_cast<std::size_t>(i)].valueName) : std::nullopt;
    }
    // Opens the page on the counting broker unless another object is given. The frame gets its
    // page from the lambda, which calls the class's createInstance directly, so no registration of
    // the page is needed.
    void open(IUnknown* object = nullptr)
    {
        PropertyFrameParams params;
        params.caption = "Link properties";
        params.pages = {GetParam().clsid};
        params.objects = {ComPtr<IUnknown>(object ? object : static_cast<ILinkManagement*>(counting.get()))};
        frame = std::make_unique<PropertyFrame>(std::move(params), [](const CLSID& clsid, ComPtr<IPropertyPage>& page) {
            const auto create = clsid == CLSID_LinkProperties ? &CLinkProperties::createInstance : &CDocumentLinkProperties::createInstance;
            return create(nullptr, IID_IPropertyPage, page.putVoid());
        });
        // ASSERT leaves this function alone, so the calling test runs on after a failure here.
        ASSERT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
    }
    Window page() const
    {
        // The page's window is the visible child of the page area; an empty Window comes back when
        // no page is shown.
        for (const Window& child : frame->pageArea().children())
            if (child.isVisible()) return child;
        return {};
    }
    ListView& applications()
    {
        // Bound anew on each call, because a page that is activated again has a new list window.
        m_list.bind(page().child(IDC_APPLIST_APPLICATIONS));
        return m_list;
    }
    std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        for (int i = 0; i < applications().getItemCount(); ++i) names.push_back(applications().getItemText(i, 0));
        return names;
    }
    bool deleteEnabled() { return page().child(IDC_APPLIST_DELETE).isEnabled(); }
    void select(const std::string& name)
    {
        for (int i = 0; i < applications().getItemCount(); ++i)
            if (applications().getItemText(i, 0) == name) {
                selectRow(applications(), i);
                processEvents();
                return;
            }
        // Marks the test as failed but lets it run on, with the selection unchanged.
        ADD_FAILURE() << "not listed: " << name;
    }
    // Clicks an option of the tree on its label.
    void toggle(int option)
    {
        TreeView tree;
        tree.bind(page().child(IDC_APPLIST_OPTIONS));
        TreeItem item = tree.getChild(tree.getRoot()); // the group is the root
        // Steps from the first child to the wanted one: option 0 takes no step, option 1 takes
        // one. The loop stops early at a null item, which the assertion below then catches.
        for (int i = 0; i < option && item; ++i) item = tree.getNextSibling(item);
        ASSERT_NE(item, TreeItem(0));
        const Rect r = tree.getItemRect(item);
        click(page().child(IDC_APPLIST_OPTIONS), Point{r.left + 30, (r.top + r.bottom) / 2});
        processEvents();
    }
    int optionImage(int option)
    {
        TreeView tree;
        tree.bind(page().child(IDC_APPLIST_OPTIONS));
        TreeItem item = tree.getChild(tree.getRoot());
        for (int i = 0; i < option && item; ++i) item = tree.getNextSibling(item);
        // -2 stands for an option that is not in the tree, which keeps it apart from the image
        // numbers the tests compare with.
        return item ? tree.getItemImage(item) : -2;
    }
    IPropertyPage& pageObject() { return *frame->page(0); }
    // Runs the add dialog with the script and answers its result.
    void runAdd(std::function<void(Window dialog)> script)
    {
        // The script is queued before the click, because the dialog runs modally once Add is
        // clicked and the script is what drives it meanwhile. It finishes inside runAdd, so
        // scripts may capture the test's locals by reference.
        scripted().modal.onNextRun([script](ModalSession& session) {
            script(session.window());
            // A script that leaves the dialog open, as after a refused name, has it cancelled
            // here; otherwise the modal run would not end.
            if (!session.isEnded()) click(session.window().child(IDCANCEL));
            processEvents();
        });
        click(page().child(IDC_APPLIST_ADD));
        processEvents();
    }

    fs::path folder;
    fs::path icon;
    ComPtr<kf::link::CLinkBroker> broker;
    ComPtr<CountingBroker> counting;
    std::unique_ptr<PropertyFrame> frame;
    ListView m_list;
};

// The add dialog's controls, driven as the user drives them.
struct AddDialog {
    explicit AddDialog(Window w) : window(w) {}
    Window window;
    // One wrapper serves all edit controls: a later edit() call binds it to another control, so
    // the returned reference has to be used before the next one is asked for. The same holds for
    // list().
    mutable Edit m_edit;
    mutable ListView m_list;
    Edit& edit(int id) const
    {
        m_edit.bind(window.child(id));
        return m_edit;
    }
    ListView& list(int id) const
    {
        m_list.bind(window.child(id));
        return m_list;
    }
    void browse(const fs::path& file) const
    {
        // The choice is queued first, since the Browse click is what asks for a file.
        scripted().files.choose(file.string());
        click(window.child(IDC_ADDAPP_BROWSE));
        processEvents();
    }
    void pickIcon() const
    {
        ListView& icons = list(IDC_ADDAPP_ICONS);
        // The test entries name a single icon, so any other count means the icon list was not
        // filled from the chosen entry.
        ASSERT_EQ(icons.getItemCount(), 1);
        selectRow(icons, 0);
        processEvents();
    }
    void tick(int format) const
    {
        ListView& formats = list(IDC_ADDAPP_FORMATS);
        ASSERT_TRUE(clickCheckBox(formats, format));
        processEvents();
    }
    void name(const std::string& text) const
    {
        edit(IDC_ADDAPP_NAME).setText(text);
        processEvents();
    }
    bool addEnabled() const { return window.child(IDOK).isEnabled(); }
    void add() const
    {
        click(window.child(IDOK));
        processEvents();
    }
};

TEST(AppListPageClass, DocumentsRegistersTheTextPageUnderItsProgIds)
{
    // The version-independent ProgID and the versioned one must both lead to the same class.
    for (const char* progId : {"PictavoXp.DocProperties", "PictavoXp.DocProperties.1"}) {
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
        EXPECT_EQ(found, CLSID_DoucmentLinkProperties) << progId;
    }
    ComPtr<IPropertyPage> page;
    // Goes through COM activation by CLSID, unlike the fixture, which calls createInstance
    // directly, and so depends on the registered module.
    EXPECT_EQ(CoCreateInstance(CLSID_DoucmentLinkProperties, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.putVoid()), S_OK);
    PROPPAGEINFO info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.pszTitle, "Text Documents");
}

// The container's error has to come through unchanged, while a page without objects answers
// E_UNEXPECTED. Activate gets an empty parent window, as no page is meant to appear.
TEST_P(AppListPageTest, ActivationNeedsTheBrokersManagementAndItsContainer)
{
    ComPtr<IPropertyPage> page;
    ASSERT_EQ((GetParam().clsid == CLSID_LinkProperties ? &CLinkProperties::createInstance : &CDocumentLinkProperties::createInstance)(
                  nullptr, IID_IPropertyPage, page.putVoid()),
              S_OK);
    const Rect rect{0, 0, 100, 100};
    counting->containerFailure = E_ACCESSDENIED;
    IUnknown* failing = static_cast<ILinkManagement*>(counting.get());
    ASSERT_EQ(page->SetObjects(1, &failing), S_OK);
    EXPECT_EQ(page->Activate(Window(), &rect, FALSE), E_ACCESSDENIED) << "the container's failure";
    ASSERT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->Activate(Window(), &rect, FALSE), E_UNEXPECTED) << "no object answers ILinkManagement";
}

TEST_P(AppListPageTest, ListsTheRecordsWithIconsByNameAndDeletesOnlyTheUsersOwn)
{
    const fs::path tool = desktopEntry("tool.desktop", "Tool");
    record("Zeta", tool, 1);
    record("alpha", tool, 0);
    // The missing entry gives no icon, so this record stays in the store without being listed. It
    // also shows that deleting Zeta leaves unlisted records alone.
    record("No icon", folder / "missing.desktop", 1);
    open();
    EXPECT_EQ(frame->caption(), "Keyfold 4.6 Link Properties");
    // Case is ignored in the order: by character codes "Zeta" would come before "alpha".
    EXPECT_EQ(listed(), (std::vector<std::string>{"alpha", "Zeta"})) << "sorted by name; a record without an icon is left out";
    EXPECT_TRUE(layoutProblems(page()).empty());
    saveScreenshot(frame->window(), GetParam().clsid == CLSID_LinkProperties ? "image-documents-page" : "text-documents-page");
    EXPECT_FALSE(deleteEnabled());
    select("alpha");
    EXPECT_FALSE(deleteEnabled()) << "a detected application cannot be deleted";
    select("Zeta");
    EXPECT_TRUE(deleteEnabled());
    click(page().child(IDC_APPLIST_DELETE));
    processEvents();
    EXPECT_EQ(listed(), (std::vector<std::string>{"alpha"}));
    EXPECT_FALSE(deleteEnabled());
    EXPECT_EQ(stored(), (std::vector<std::string>{"alpha", "No icon"})) << "the delete reached the store at once";
    EXPECT_EQ(pageObject().IsPageDirty(), S_OK);
    frame->pressCancel();
    processEvents();
    EXPECT_EQ(stored(), (std::vector<std::string>{"alpha", "No icon"})) << "Cancel keeps the delete";
    // The deletion made the page dirty, yet Cancel does not refresh the link cache; the test of an
    // added application shows that OK does.
    EXPECT_EQ(counting->refreshes, 0);
}

TEST_P(AppListPageTest, APageActivatedAgainListsTheApplicationsInItsNewWindow)
{
    record("Tool", desktopEntry("tool.desktop", "Tool"), 1);
    open();
    // Toggled but not applied, so the store does not have the new state; the on image checked at
    // the end can only come from the page object itself.
    toggle(0);
    // The page area's whole client rectangle, as the frame gives it.
    const Rect rect = frame->pageArea().clientRect();
    // Drives the page through IPropertyPage as a frame would: the old window goes, and Activate
    // makes a new one whose list has to be filled again.
    ASSERT_EQ(pageObject().Deactivate(), S_OK);
    ASSERT_EQ(pageObject().Activate(frame->pageArea(), &rect, FALSE), S_OK);
    ASSERT_EQ(pageObject().Show(SW_SHOW), S_OK);
    processEvents();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Tool"}));
    // One column, not two: setting up the list must not pile up over activations.
    EXPECT_EQ(applications().getColumnCount(), 1);
    EXPECT_GT(applications().getColumnWidth(0), 0);
    EXPECT_EQ(optionImage(0), kAppOptionOnImage) << "the options are read once per page object";
}

// Each row starts from missing values, toggles options and applies. Dirty follows the clicks, not
// the net result: toggling the second option twice ends at off and still writes 0x99 to both.
TEST_P(AppListPageTest, OptionsShowMissingAsOffAndApplyWritesBothOnlyWhenDirty)
{
    struct Case {
        const char* what;
        std::vector<int> toggles;
        std::optional<DWORD> first, second;
    };
    const Case cases[] = {
        {"nothing toggled: a clean Apply writes nothing", {}, std::nullopt, std::nullopt},
        {"the second twice from off: both written, off", {1, 1}, 0x99, 0x99},
        {"the first once: on, the untouched one off", {0}, 0x77, 0x99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Key k = Key::open(HKEY_CURRENT_USER, key(), KEY_ALL_ACCESS);
        // Removes what the row before may have written; otherwise the checks for a missing value
        // shown as off would not hold.
        k.deleteValue(traits().options[0].valueName);
        k.deleteValue(traits().options[1].valueName);
        open();
        EXPECT_EQ(optionImage(0), kAppOptionOffImage) << "a missing value shows as off";
        EXPECT_EQ(optionImage(1), kAppOptionOffImage);
        for (int t : c.toggles) toggle(t);
        // An empty optional does not equal 0x77, so the row that writes nothing expects the off
        // image.
        EXPECT_EQ(optionImage(0), c.first == 0x77u ? kAppOptionOnImage : kAppOptionOffImage);
        EXPECT_EQ(pageObject().IsPageDirty(), c.toggles.empty() ? S_FALSE : S_OK);
        frame->pressApply();
        processEvents();
        EXPECT_EQ(option(0), c.first);
        EXPECT_EQ(option(1), c.second);
        EXPECT_EQ(pageObject().IsPageDirty(), S_FALSE);
        // Closes the frame, so that the next row opens a new page object that reads the store
        // again.
        frame->pressCancel();
        processEvents();
    }
    EXPECT_EQ(counting->refreshes, 0) << "no list change, no refresh";
}

TEST_P(AppListPageTest, AFailedOptionWriteIsReportedAndKeepsThePageDirty)
{
    open();
    toggle(0);
    // Takes the key away under the open page, so the write at Apply must fail. substr(1) drops the
    // subkey's leading backslash, as the path is relative to the opened container key.
    Key::open(HKEY_CURRENT_USER, kContainer, KEY_ALL_ACCESS).deleteTree(std::string(traits().subkey).substr(1));
    scripted().messageBoxes.answer(IDOK);
    frame->pressApply();
    processEvents();
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_NE(scripted().messageBoxes.shown()[0].text.find("could not be saved"), std::string::npos);
    // Staying dirty and open lets the user try Apply again without toggling anything once more.
    EXPECT_EQ(pageObject().IsPageDirty(), S_OK);
    EXPECT_TRUE(frame->isOpen());
}

TEST_P(AppListPageTest, BrowsingNamesTheProgramFromItsDesktopEntryOrLeavesAddDisabled)
{
    const fs::path tool = program("tool");
    const fs::path entry = desktopEntry("tool.desktop", "Tool Deluxe", tool.string());
    const fs::path script = program("script-nobody-names");
    open();
    struct Case {
        const char* what;
        fs::path chosen;
        std::string name;
        int icons;
    };
    const Case cases[] = {
        {"a desktop entry", entry, "Tool Deluxe", 1},
        {"a program an entry starts", tool, "Tool Deluxe", 1},
        {"a script no entry names", script, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool enabledBefore = true, enabledAfter = false;
        std::string name, path;
        int icons = -1;
        // Results are copied out, because the dialog's controls are gone once runAdd returns.
        runAdd([&](Window window) {
            const AddDialog d(window);
            d.browse(entry); // an earlier choice that gave a name and an icon
            d.browse(c.chosen);
            // For the script that no entry names, an empty name proves that "Tool Deluxe" from the
            // first choice was cleared.
            name = d.edit(IDC_ADDAPP_NAME).text();
            path = d.edit(IDC_ADDAPP_PATH).text();
            icons = d.list(IDC_ADDAPP_ICONS).getItemCount();
            enabledBefore = d.addEnabled();
            // The script row has no icon to pick, and pickIcon() would fail the test there.
            if (c.icons > 0) d.pickIcon();
            d.tick(0);
            enabledAfter = d.addEnabled();
        });
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(path, c.chosen.string());
        EXPECT_EQ(icons, c.icons);
        // The choice has filled in the path and perhaps a name, but icon and format are still
        // open, so Add stays disabled.
        EXPECT_FALSE(enabledBefore);
        EXPECT_EQ(enabledAfter, c.icons > 0) << "name, icon and a format enable Add";
        const auto& request = scripted().files.shown().back();
        ASSERT_EQ(request.filters.size(), 2u);
        EXPECT_EQ(request.filters[0].patterns, "*.desktop");
    }
}

TEST_P(AppListPageTest, AnAddedApplicationIsListedStoredAndRefreshesTheLinkCacheOnceAtOk)
{
    const fs::path entry = desktopEntry("tool.desktop", "Tool");
    open();
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(deleteEnabled());
    const bool image = GetParam().clsid == CLSID_LinkProperties;
    runAdd([&](Window window) {
        const AddDialog d(window);
        EXPECT_EQ(window.text(), std::string(traits().addCaption));
        d.browse(entry);
        d.pickIcon();
        if (image) {
            // Ticked in reverse, yet stored as "BMP,PNG": the format list is built in row order,
            // not in click order.
            d.tick(4);
            d.tick(0);
        } else {
            for (int i = 4; i >= 0; --i) d.tick(i);
        }
        EXPECT_TRUE(layoutProblems(window).empty());
        if (image) saveScreenshot(window, "add-application");
        d.add();
    });
    EXPECT_EQ(listed(), (std::vector<std::string>{"Tool"}));
    // The record is in the store as soon as the dialog closes. The page turns dirty all the same,
    // and the cache refresh waits for OK.
    EXPECT_EQ(pageObject().IsPageDirty(), S_OK);
    const auto added = Key::tryOpen(HKEY_CURRENT_USER, key() + "\\Tool");
    // Stops the test here when the record is missing, since the lines below dereference the
    // optional.
    ASSERT_TRUE(added);
    EXPECT_EQ(added->readString("ExecutablePath"), entry.string());
    EXPECT_EQ(added->readString("SupportedFormats"), image ? "BMP,PNG" : "HTML,RTF,TXT,PDF,SPDF");
    EXPECT_EQ(added->readDword("PresentationID"), 0u);
    EXPECT_EQ(added->readDword("SimpleInvoke"), 1u);
    EXPECT_EQ(added->readDword("CustomLink"), 1u);
    EXPECT_EQ(added->readDword("SupportStacks"), 0u);
    EXPECT_EQ(added->readString(traits().emptyTexts[0]), "");
    EXPECT_EQ(added->readString(traits().emptyTexts[1]), "");
    // The value must be absent, not merely zero or empty.
    EXPECT_FALSE(added->readValue("DDEInvoke"));
    select("Tool");
    EXPECT_TRUE(deleteEnabled());
    frame->pressOk();
    processEvents();
    EXPECT_FALSE(frame->isOpen());
    EXPECT_EQ(counting->refreshes, 1);
}

TEST_P(AppListPageTest, ANameThatCannotNameARecordGetsABalloonAndTheDialogStaysOpen)
{
    const fs::path entry = desktopEntry("tool.desktop", "Tool");
    open();
    // 63 characters is the longest name accepted, so the rows try both sides of the limit: 64 is
    // refused, 63 is written.
    const std::string longest(63, 'n');
    struct Case {
        const char* what;
        std::string name;
        bool written;
    };
    const Case cases[] = {
        {"a backslash", "a\\b", false},
        {"a tab", "a\tb", false},
        {"empty", "", false},
        {"64 characters", longest + "n", false},
        {"63 characters", longest, true},
    };
    // The accepted name has to come last: the rows before it expect a store without records.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool open = false, balloon = false;
        runAdd([&](Window window) {
            const AddDialog d(window);
            d.browse(entry);
            d.pickIcon();
            d.tick(1);
            d.name(c.name);
            d.add();
            // An accepted name closes the dialog and its window, so isWindow() is tested before
            // visibility.
            open = window.isWindow() && window.isVisible();
            balloon = d.edit(IDC_ADDAPP_NAME).isBalloonTipShown();
        });
        EXPECT_EQ(open, !c.written);
        EXPECT_EQ(balloon, !c.written);
        EXPECT_EQ(stored(), c.written ? std::vector<std::string>{longest} : std::vector<std::string>{});
    }
}

TEST_P(AppListPageTest, ARecordThatCannotBeWrittenIsReportedAndTheDialogKeepsTheInput)
{
    const fs::path entry = desktopEntry("tool.desktop", "Tool");
    open();
    bool open = false;
    std::string name;
    scripted().messageBoxes.answer(IDOK);
    runAdd([&](Window window) {
        const AddDialog d(window);
        d.browse(entry);
        d.pickIcon();
        d.tick(2);
        // The key disappears after the fields are filled in, so it is the write behind Add that
        // fails, not a check of the input.
        Key::open(HKEY_CURRENT_USER, kContainer, KEY_ALL_ACCESS).deleteTree(std::string(traits().subkey).substr(1));
        d.add();
        open = window.isWindow() && window.isVisible();
        name = d.edit(IDC_ADDAPP_NAME).text();
    });
    EXPECT_TRUE(open);
    EXPECT_EQ(name, "Tool");
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    // The user sees the message for a key that was not found, which also shows that Add does not
    // quietly recreate the deleted settings key.
    EXPECT_EQ(scripted().messageBoxes.shown()[0].text, kf::core::messageForHResult(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
    EXPECT_EQ(pageObject().IsPageDirty(), S_FALSE) << "nothing was added";
}

TEST_P(AppListPageTest, F1OpensThePageTopicAndHelpOnAControlOrAnOptionShowsItsTopic)
{
    const auto document = kf::core::folderPath(kf::core::Folder::Help) / "RA4Zozi" / "RA4Zozi.htm";
    // A stub is enough, since the test looks at the recorded launch and not at the document's
    // content. An existing document is left as it is.
    if (!fs::exists(document)) kf::testing::writeTestFile(document, "<html/>");
    open();
    // Drops launches recorded earlier, so that the count below is F1's alone.
    scripted().launches.clear();
    pressKey(page().child(IDC_APPLIST_APPLICATIONS), VK_F1);
    processEvents();
    ASSERT_EQ(scripted().launches.size(), 1u);
    // The last argument of the launch carries the page's anchor, which shows that the page's own
    // topic is asked for.
    EXPECT_NE(scripted().launches[0].back().find(std::string(traits().pageAnchor)), std::string::npos);
    EXPECT_FALSE(currentTextPopup().isWindow());

    const bool image = GetParam().clsid == CLSID_LinkProperties;
    struct Row {
        int id;
        int option;         // the option item clicked on, -1: the control itself, -2: the group
        std::string popup;  // empty: none
    };
    const Row rows[] = {
        {IDC_APPLIST_OPTIONS, -2, ""},
        {IDC_APPLIST_DELETE, -1, image ? "Removes the selected image application" : "Removes the selected text application"},
        {IDC_APPLIST_ADD, -1, "Adds an application of your own"},
        {IDC_APPLIST_OPTIONS, 1, image ? "Converts bitmaps to JPEG" : "Tells you when the text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // Stays empty for the buttons, which are clicked without a chosen point; a tree row needs
        // the position of its item.
        std::optional<Point> at;
        if (row.id == IDC_APPLIST_OPTIONS) {
            TreeView tree;
            tree.bind(page().child(IDC_APPLIST_OPTIONS));
            TreeItem item = tree.getRoot();
            // The root is the group, used as it is for -2; the options are its children.
            if (row.option >= 0) item = tree.getChild(item);
            for (int i = 0; i < row.option && item; ++i) item = tree.getNextSibling(item);
            ASSERT_NE(item, TreeItem(0));
            const Rect r = tree.getItemRect(item);
            at = Point{r.left + 30, (r.top + r.bottom) / 2};
        }
        // Entered anew for each row, ahead of the click that picks the control.
        frame->enterHelpMode();
        click(page().child(row.id), at);
        processEvents();
        EXPECT_EQ(currentTextPopup().isWindow(), !row.popup.empty());
        if (!row.popup.empty()) {
            EXPECT_NE(currentTextPopup().text().find(row.popup), std::string::npos) << currentTextPopup().text();
        }
    }
}

// Runs each TEST_P once per row, under names such as "Both/AppListPageTest.<test>/image".
INSTANTIATE_TEST_SUITE_P(Both, AppListPageTest, ::testing::Values(kImage, kText),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kf::applications
