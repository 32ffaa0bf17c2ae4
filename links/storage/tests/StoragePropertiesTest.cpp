// The folder link's global page in the broker's property frames, with the real broker object and the
// real Storage module registered in a private root.
#include "links/storage/StorageProperties.h"

#include "LinkEngine/LinkBroker/CdBurn.h"
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "interfaces/ILinkBroker.h"
#include "links/storage/FolderCopy.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::links::storage;
using kf::registry::Key;

namespace {

// The tests read the chosen layout's text and the CD notice from this key, but the location and
// the open-folder flag from the subkey below it.
constexpr const char* kLinkKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage";
constexpr const char* kGlobal = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage\\Storage";

class StoragePropertiesPage : public ::testing::Test {
protected:
    // The recorder variable is cleared first, so a value inherited from the shell cannot change
    // what a page shows; tests that want a recorder call withRecorder() themselves. A failed
    // ASSERT here makes googletest skip the test body, so no test runs with a null broker.
    void SetUp() override
    {
        ::unsetenv("KEYFOLD_CD_RECORDER");
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
        ASSERT_EQ(kf::com::runRegistrar({KF_STORAGE_MODULE}), 0);
        broker = kf::link::CLinkBroker::make();
    }
    void TearDown() override
    {
        // The frame has to go while the broker and the root still exist, because it was built on
        // the broker's identity.
        frame.reset();
        ::unsetenv("KEYFOLD_CD_RECORDER");
    }
    // Computes the path without creating the folder; the test of a missing staging folder relies
    // on that.
    fs::path staging() const { return kf::core::folderPath(kf::core::Folder::UserAppData) / "CD Burning"; }
    // The recorder is a plain file in the private root, so a burn needs no drive and its result
    // can be read back as disc.iso.
    void withRecorder() { ::setenv("KEYFOLD_CD_RECORDER", ("stdio:" + (root.path() / "disc.iso").string()).c_str(), 1); }

    // Builds a frame over the broker with the storage page as its only page, shows it and lets
    // pending events run, so that the controls can be clicked on return. The reference is good
    // until the frame is reset or open() is called again.
    CStorageProperties& open()
    {
        PropertyFrameParams params;
        ComPtr<IUnknown> identity;
        broker->QueryInterface(IUnknown::iid, identity.putVoid());
        params.objects = {identity};
        params.pages = {CLSID_StorageProperties};
        // The factory hands the frame a page made here instead of one made from the registered
        // class, which is how the test gets at the concrete object behind IPropertyPage.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID&, ComPtr<IPropertyPage>& made) {
            auto p = CStorageProperties::make();
            page = p.get();
            made = p;
            return S_OK;
        });
        EXPECT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
        return *page;
    }
    // Looks through the children of each top-level heading for an exact text and clicks 8 units in
    // from the row's left edge at half its height: a row from 20 to 36 is clicked at 28. A text
    // that is not found fails the test but does not stop it.
    void clickOption(const std::string& text)
    {
        TreeView& tree = page->treeView(IDC_STORAGE_TREE);
        for (TreeItem heading = tree.getRoot(); heading != 0; heading = tree.getNextSibling(heading))
            for (TreeItem item = tree.getChild(heading); item != 0; item = tree.getNextSibling(item)) {
                if (tree.getItemText(item) != text) continue;
                const Rect row = tree.getItemRect(item);
                click(tree, Point{row.left + 8, (row.top + row.bottom) / 2});
                return;
            }
        ADD_FAILURE() << "no option \"" << text << "\"";
    }

    // Members are destroyed in reverse order, so the root, declared first, outlives the broker and
    // the frame.
    kf::testing::TempRoot root;
    ComPtr<kf::link::CLinkBroker> broker;
    std::unique_ptr<PropertyFrame> frame;
    // Not owned: the pointer dangles once the frame has let go of the page.
    CStorageProperties* page = nullptr;
};

TEST_F(StoragePropertiesPage, TheBrokersFrameShowsTheLinksOwnTabWithItsCaptionAndHelpButton)
{
    bool shown = false;
    // The script must be in place before ShowLinkProperties, which runs the modal session. An
    // ASSERT that fails inside the lambda leaves only the lambda, so the shown flag, set after the
    // checks, tells the test whether they were reached.
    scripted().modal.onNextRun([&](ModalSession& session) {
        PropertyFrame* f = session.frame();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->pageCount(), 1);
        EXPECT_EQ(f->tabTitle(0), "Storage");
        EXPECT_EQ(f->caption(), "Keyfold 4.6 Link Properties");
        EXPECT_TRUE(f->isContextHelpShown());
        saveScreenshot(f->window(), "storage-properties");
        shown = true;
        f->pressCancel();
    });
    // The folder link lies apart from this test program, so the frame of the one link shows its page.
    const std::string signature = CLSID_FolderCopy.toString() + "{Transfer to Storage}";
    EXPECT_EQ(broker->ShowLinkProperties(0, signature), S_OK);
    EXPECT_TRUE(shown);

    // A frame over two objects has no page the folder link could edit.
    PropertyFrameParams params;
    // The same object given twice is enough, as the number of objects is what matters. No factory
    // is passed here, so the page does not come from the fixture.
    ComPtr<IUnknown> identity;
    broker->QueryInterface(IUnknown::iid, identity.putVoid());
    params.objects = {identity, identity};
    params.pages = {CLSID_StorageProperties};
    PropertyFrame two(params);
    two.create();
    EXPECT_EQ(two.pageCount(), 0);
}

TEST_F(StoragePropertiesPage, TheNoticeIsOnWhenMissingAndALayoutChangeWritesNoLocation)
{
    withRecorder();
    // The link key exists but holds no notice value, so the notice found on below is the default
    // for a missing value.
    Key::create(HKEY_CURRENT_USER, kLinkKey);
    Key::create(HKEY_CURRENT_USER, kGlobal).writeString(kLocationValue, (root.path() / "saved").string());
    CStorageProperties& p = open();
    ASSERT_EQ(p.options().options().size(), 5u) << "four layouts and the CD notice";
    EXPECT_EQ(p.options().options().back().Value, kOptionOn);
    EXPECT_EQ(p.currentLocation(), "") << "the current location stays empty until edited";
    clickOption("Documents are put in folders by month");
    ASSERT_TRUE(p.isDirty());
    ASSERT_EQ(p.Apply(), S_OK);
    const Key link = Key::open(HKEY_CURRENT_USER, kLinkKey);
    EXPECT_EQ(link.readString(kSelectedLayoutValue), "Documents are put in folders by month");
    // The notice was never clicked, yet Apply stores it along with the layout.
    EXPECT_EQ(link.readDword(kNoticeValue), kOptionOn);
    const Key global = Key::open(HKEY_CURRENT_USER, kGlobal);
    EXPECT_EQ(global.readString(kLocationValue), (root.path() / "saved").string()) << "no location was written";
    EXPECT_EQ(global.readDword(kOpenFolderValue), 0u);
    EXPECT_TRUE(scripted().messageBoxes.shown().empty()) << "the saved location is not asked about";
}

// Three locations are in play: the saved one, a legal one typed over it, and an illegal one. The
// legal text becomes the current location at once, but the illegal one brings back the registry's
// value and not that earlier text.
TEST_F(StoragePropertiesPage, AnIllegalCharacterPutsTheSavedLocationBack)
{
    const fs::path saved = root.path() / "saved";
    Key::create(HKEY_CURRENT_USER, kGlobal).writeString(kLocationValue, saved.string());
    CStorageProperties& p = open();
    Edit& field = p.edit(IDC_STORAGE_LOCATION);
    field.setText((root.path() / "other").string());
    EXPECT_EQ(p.currentLocation(), (root.path() / "other").string());
    field.setText((root.path() / "oth|er").string());
    EXPECT_TRUE(field.isBalloonTipShown());
    EXPECT_EQ(field.text(), saved.string()) << "the saved location, not the one typed before";
}

TEST_F(StoragePropertiesPage, TheBurnButtonFollowsTheFilesWaitingForTheDisc)
{
    withRecorder();
    struct Row {
        const char* why;
        std::vector<std::string> staged;
        bool shown;
    };
    // The order of the rows matters, because they share one root and files stay from row to row.
    // The row without a staging folder has to come first.
    const Row rows[] = {
        {"no staging folder: it is not made", {}, false},
        {"only the folder's desktop.ini, in any case", {"DESKTOP.INI"}, false},
        {"one file waits", {"DESKTOP.INI", "page1.pdf"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Drops the previous row's page before the files change, so the button's state comes from
        // a newly opened page.
        frame.reset();
        for (const std::string& name : row.staged) {
            fs::create_directories(staging());
            std::ofstream(staging() / name) << "x";
        }
        CStorageProperties& p = open();
        EXPECT_EQ(p.item(IDC_STORAGE_BURN).isVisible(), row.shown);
        EXPECT_EQ(p.item(IDC_STORAGE_BURN).isEnabled(), row.shown);
        if (row.staged.empty()) {
            EXPECT_FALSE(fs::exists(staging()));
        }
    }
}

TEST_F(StoragePropertiesPage, TheBurnButtonHasTheBrokerWriteTheWaitingFilesToTheDisc)
{
    withRecorder();
    fs::create_directories(staging());
    std::ofstream(staging() / "page1.pdf") << "%PDF-1.4 page";
    CStorageProperties& p = open();
    ASSERT_TRUE(p.item(IDC_STORAGE_BURN).isEnabled());
    click(p.item(IDC_STORAGE_BURN));
    // The disc image may be read only after the burn has ended, so the test waits here before
    // xorriso lists it.
    kf::link::waitForCdBurns();
    int status = -1;
    const std::string listing =
        kf::testing::programOutput({"xorriso", "-indev", (root.path() / "disc.iso").string(), "-find", "/", "-name", "page1.pdf"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(listing.find("page1.pdf"), std::string::npos) << listing;
}

TEST(StorageModulePages, RegistersTheGlobalPageByItsProgId)
{
    // Without the fixture only the storage module is registered, so the ProgID and the class must
    // both come from its own registration.
    kf::testing::TempRoot root;
    ASSERT_EQ(kf::com::runRegistrar({KF_STORAGE_MODULE}), 0);
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID("TrvKF4.StorageProperties", &found), S_OK);
    EXPECT_EQ(found, CLSID_StorageProperties);
    ComPtr<IPropertyPage> made;
    EXPECT_EQ(CoCreateInstance(CLSID_StorageProperties, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, made.putVoid()), S_OK);
}

} // namespace
