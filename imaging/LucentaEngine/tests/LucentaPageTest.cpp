// The enhancement settings page offscreen in a property frame over the real settings store (its Registry
// and SharedSettings modules registered below a temporary root). What the page stored is read back with
// kfreg, parsed with the settings string's own operations and, where the engine's document is asked for,
// handed to the front, whose engine stand-in (a local server on the test bus) journals the document.
#include "imaging/LucentaEngine/CLucentaEngineConfig.h"

#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bmp.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/EnhancementComponents.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kf::lucenta {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
namespace fs = std::filesystem;

const std::string kScanner = "Lucenta Page Scanner";

// A test prepares the store with activate() and scannerDefault(), shows the page with open(),
// works its controls and presses OK through ok(). stored() then reads the result with a separate
// program, so the expectations concern what reached the registry and not what the page holds in
// memory.
class LucentaPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        scripted().messageBoxes.reset();
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_LUCENTA_MODULE}), 0);
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid()), S_OK);
        nextScanner();
    }
    // Makes another scanner the active one, so that a case of a table starts with no configurations.
    void nextScanner()
    {
        // The counter is raised before use: SetUp takes "Lucenta Page Scanner 1" and the first
        // case of a table "Lucenta Page Scanner 2". activate() expects exactly one configuration,
        // so each case that calls it needs a fresh scanner.
        m_scanner = kScanner + " " + std::to_string(++m_round);
        ASSERT_EQ(store->SetActiveHardware(GUID::create(), m_scanner.c_str()), S_OK);
    }
    std::string profilesKey() const { return "Software\\Trevalon\\Keyfold 4.0\\" + m_scanner + "\\ScanProfiles"; }
    void TearDown() override
    {
        // The frame goes first, while the store that its page was given is still alive and has its
        // active scanner.
        frame.reset();
        if (store) store->SetActiveHardware(GUID_NULL, "");
        EXPECT_TRUE(scripted().messageBoxes.allAnswered());
    }

    // One stored configuration of that pixel type, made active; its LucentaConfig when given.
    _KFCONFIG& activate(LONG dataType, std::optional<std::string> lucenta, const char* vrsConfig = "")
    {
        _KFCONFIG config{};
        kf::core::copyToField(config.name, "Page");
        kf::core::copyToField(config.VRSConfig, vrsConfig);
        config.DataType = dataType;
        EXPECT_EQ(store->StoreConfigInfo(m_scanner, &config), S_OK);
        LONG count = 0;
        EXPECT_EQ(store->LoadConfigInfo(m_scanner, 0, &count), S_OK);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(store->SetActiveConfig(0), S_OK);
        _KFCONFIG* active = nullptr;
        EXPECT_EQ(store->GetActiveConfig(&active), S_OK);
        // stored() builds its registry path from this key name, so it gives a meaningful answer
        // only after activate() has run for the current scanner.
        m_keyname = kf::core::fieldText(active->keyname);
        // Without an argument the value stays missing, while "" stores an empty one. The page
        // treats the two differently: an empty value means off, a missing one can bring in the
        // scanner's default.
        if (lucenta) {
            EXPECT_EQ(store->SetConfigRegistryString("LucentaConfig", *lucenta), S_OK);
        }
        return *active;
    }
    void scannerDefault(const std::string& value)
    {
        kf::registry::Key::create(HKEY_CURRENT_USER, profilesKey()).writeString("LucentaConfig", value);
    }

    // Shows the page in a new frame, which replaces the previous one; a reference returned by an
    // earlier call must not be used afterwards. With withStore false the frame gets no objects, so
    // the page has no store to read or write.
    CLucentaEngineConfig& open(bool withStore = true, const CLSID& pageClass = CLSID_LucentaEngineConfig)
    {
        PropertyFrameParams params;
        if (withStore) {
            ComPtr<IUnknown> identity;
            store->QueryInterface(IUnknown::iid, identity.putVoid());
            params.objects = {identity};
        }
        params.pages = {pageClass};
        // The page is made directly instead of through its registration, because the tests need
        // the concrete class to reach its controls. Ownership passes to the frame through "made";
        // "page" is a plain pointer that is usable only as long as the frame keeps the page.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID&, ComPtr<IPropertyPage>& made) {
            auto p = CLucentaEngineConfig::make();
            page = p.get();
            made = p;
            return S_OK;
        });
        EXPECT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        // Pending events are handled before the caller looks at the controls; ok() and choose() do
        // the same after their action.
        processEvents();
        return *page;
    }
    void ok()
    {
        frame->pressOk();
        processEvents();
    }

    // The stored "LucentaConfig" as kfreg reads it; nothing when the value is missing.
    std::optional<std::string> stored()
    {
        int status = -1;
        std::string out = kf::testing::programOutput({KF_REG, "get", "HKCU\\" + profilesKey() + "\\" + m_keyname, "LucentaConfig"}, &status);
        // A non-zero exit status means there is no such value, which is kept apart from an empty
        // value that was read successfully. Tests can therefore expect "" and know that the value
        // exists.
        if (status != 0) return std::nullopt;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    bool checked(int id) { return page->button(id).getCheck() == BST_CHECKED; }
    bool enabled(int id) { return page->item(id).isEnabled(); }
    int selected(int id) { return page->comboBox(id).getCurSel(); }
    void choose(int id, int index)
    {
        selectItem(page->comboBox(id), index);
        processEvents();
    }

    // The first member, so it is destroyed last, after the frame and the store that work below it.
    kf::testing::TempRoot m_root;
    std::string m_keyname;
    std::string m_scanner;
    int m_round = 0;
    ComPtr<IKeyfoldConfig> store;
    std::unique_ptr<PropertyFrame> frame;
    // Not owned; set by the factory in open().
    CLucentaEngineConfig* page = nullptr;
};

// The controls that have nothing to act on while no enhancement is chosen; they are expected to be
// disabled when the usage list stands at position 0.
const std::vector<int> kFeatureControls = {IDC_LUC_AUTOCROP, IDC_LUC_DESKEW, IDC_LUC_COLORDETECT, IDC_LUC_BLANK,
                                           IDC_LUC_ROTATE, IDC_LUC_EDGECLEANUP, IDC_LUC_DESPECKLE, IDC_LUC_DROPOUT,
                                           IDC_LUC_DROPOUT_CHANNEL, IDC_LUC_BITDEPTH};

// No factory is passed to this frame, unlike in open(), so the page has to come from the class
// that SetUp registered. The other tests go round that path.
TEST_F(LucentaPage, TheRegisteredClassIsThePage)
{
    activate(1, "AutoDeskew=1;");
    ComPtr<IUnknown> identity;
    store->QueryInterface(IUnknown::iid, identity.putVoid());
    PropertyFrameParams params;
    params.objects = {identity};
    params.pages = {CLSID_LucentaEngineConfig};
    PropertyFrame registered(params);
    ASSERT_EQ(registered.create(), S_OK);
    ASSERT_EQ(registered.pageCount(), 1);
    EXPECT_EQ(registered.tabTitle(0), "Lucenta Settings");
    registered.pressCancel();
}

TEST_F(LucentaPage, AnEmptyValueIsOffAndStoresNothingUntilChanged)
{
    activate(1, "");
    open();
    EXPECT_EQ(selected(IDC_LUC_USAGE), 0);
    for (int id : kFeatureControls) EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(layoutProblems(frame->window()).empty());
    saveScreenshot(frame->window(), "enhancement-settings");
    ok();
    EXPECT_EQ(stored(), "") << "nothing was written over the empty value";
}

// Each case runs both ways: from an empty value to enhancement on, which must bring in a starting
// string, and back to off, which must store an empty value again.
TEST_F(LucentaPage, UsageChoiceLoadsTheDefaultsOrTheFactoryString)
{
    struct Case {
        const char* why;
        std::string scannerDefault;
        std::string expectedStart;
    };
    // "Extra" is no item the page knows. It must come out behind the page's own items, which are
    // written in a fixed order, hence the separate checks on the start and the end of the value.
    const Case cases[] = {
        {"the scanner's default string", "AutoCrop=0:1:2:3:4;AutoDeskew=0;Extra=7;", "AutoCrop=0:1:2:3:4;AutoDeskew=0;"},
        {"no default: the factory string", "", "AutoCrop=1:0:0:0:0;AutoDeskew=1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        nextScanner();
        // The second case writes an empty default instead of leaving the value out, and an empty
        // default also leads to the factory string.
        scannerDefault(c.scannerDefault);
        activate(1, "");
        open();
        choose(IDC_LUC_USAGE, 1);
        for (int id : {IDC_LUC_AUTOCROP, IDC_LUC_DESKEW, IDC_LUC_BITDEPTH}) EXPECT_TRUE(enabled(id)) << id;
        ok();
        const auto value = stored();
        ASSERT_TRUE(value);
        EXPECT_TRUE(value->starts_with(c.expectedStart)) << *value;
        if (!c.scannerDefault.empty()) {
            EXPECT_TRUE(value->ends_with("Extra=7;")) << "the defaults' other items travel on";
        }

        // The reopened page starts from the value stored just above, so this covers switching off
        // a configuration that had settings.
        open();
        choose(IDC_LUC_USAGE, 0);
        ok();
        EXPECT_EQ(stored(), "") << "no enhancement is an empty value";
    }
}

TEST_F(LucentaPage, WithoutAValueVrsSettingsBringTheDefaultsString)
{
    // Both items differ from the factory string, which has deskew on and blank page removal off.
    // The checks below can therefore only succeed if the scanner's default was read.
    scannerDefault("AutoDeskew=0;BlankPageRemoval=1:30;");
    activate(1, std::nullopt, "10;ColorMode=3;");
    open();
    EXPECT_EQ(selected(IDC_LUC_USAGE), 1);
    EXPECT_FALSE(checked(IDC_LUC_DESKEW));
    EXPECT_TRUE(checked(IDC_LUC_BLANK));
}

// The settings string turns on despeckle, dropout and bit depth reduction for pixel types that do
// not offer them all. The page must show those as off and store them as off, yet keep the
// parameters behind the flag: "Despeckle=1:3:4;" becomes "Despeckle=0:3:4;", and "BDR=1:9:100;"
// becomes "BDR=-1:9:100;" because no list entry is selected.
TEST_F(LucentaPage, ThePixelTypeDecidesWhatIsOffered)
{
    struct Case {
        const char* why;
        LONG dataType;
        std::vector<int> disabled;
        // The colour case leaves out the dropout channel: dropout was stored as 0, and the channel
        // list stays disabled until dropout is ticked.
        std::vector<int> enabledAfterColorDetect;
        std::vector<std::string> storedItems;
    };
    const Case cases[] = {
        {"grey: despeckle and bit depth are cleared, the carried texts kept", 2,
         {IDC_LUC_DESPECKLE, IDC_LUC_BITDEPTH, IDC_LUC_BITDEPTH_LABEL}, {IDC_LUC_DESPECKLE, IDC_LUC_BITDEPTH},
         {"Despeckle=0:3:4;", "BDR=-1:9:100;"}},
        {"colour: dropout is off as well", 4,
         {IDC_LUC_DESPECKLE, IDC_LUC_BITDEPTH, IDC_LUC_DROPOUT, IDC_LUC_DROPOUT_CHANNEL},
         {IDC_LUC_DESPECKLE, IDC_LUC_BITDEPTH, IDC_LUC_DROPOUT}, {"ColorDropout=0:40;"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        nextScanner();
        activate(c.dataType, "AutoCrop=1:0:0:0:0;Despeckle=1:3:4;ColorDropout=2:40;BDR=1:9:100;");
        open();
        EXPECT_FALSE(checked(IDC_LUC_DESPECKLE));
        EXPECT_EQ(selected(IDC_LUC_BITDEPTH), -1);
        for (int id : c.disabled) EXPECT_FALSE(enabled(id)) << id;
        // An unrelated change, so that OK has something to store; the items under test are not
        // touched by hand.
        click(page->item(IDC_LUC_EDGECLEANUP));
        ok();
        const auto value = stored();
        ASSERT_TRUE(value);
        for (const std::string& item : c.storedItems) EXPECT_NE(value->find(item), std::string::npos) << item << " in " << *value;

        open();
        click(page->item(IDC_LUC_COLORDETECT));
        for (int id : c.enabledAfterColorDetect) EXPECT_TRUE(enabled(id)) << id << ": colour detection offers it";
        EXPECT_EQ(page->currentSettings(), *value) << "a click on colour detection leaves the current string";
        frame->pressCancel();
        processEvents();
    }
}

TEST_F(LucentaPage, ListsAndBoxesFollowTheirRules)
{
    // Rotation 9 and dropout channel 5 are outside what the lists offer, so the page has to settle
    // on something it can show.
    activate(1, "RotateImage=9;ColorDropout=5:50;BDR=2:20:128;Despeckle=1:5:5;");
    open();
    EXPECT_EQ(selected(IDC_LUC_ROTATE), 0) << "RotateImage=9 shows 0 Degrees";
    EXPECT_FALSE(checked(IDC_LUC_DROPOUT)) << "channel 5 shows dropout off";
    EXPECT_FALSE(enabled(IDC_LUC_DROPOUT_CHANNEL));

    // Despeckle was on in the stored string. Choosing Bayer both clears and disables it; going
    // back to Threshold is only expected to offer it again, not to restore the tick.
    choose(IDC_LUC_BITDEPTH, 3); // Bayer
    EXPECT_FALSE(checked(IDC_LUC_DESPECKLE));
    EXPECT_FALSE(enabled(IDC_LUC_DESPECKLE));
    choose(IDC_LUC_BITDEPTH, 0); // Threshold
    EXPECT_TRUE(enabled(IDC_LUC_DESPECKLE));

    click(page->item(IDC_LUC_DROPOUT));
    EXPECT_EQ(selected(IDC_LUC_DROPOUT_CHANNEL), 0) << "Red";
    EXPECT_TRUE(enabled(IDC_LUC_DROPOUT_CHANNEL));
    choose(IDC_LUC_DROPOUT_CHANNEL, 2);
    ok();
    // List positions count from 0, while stored channel 0 means dropout off, so position 2 is
    // written as 3. The tolerance 50 is carried over from the unusable "5:50". Storing also
    // replaces rotation 9 by the 0 that was shown, and changes only the first field of BDR, from 2
    // to 0.
    const auto value = stored();
    ASSERT_TRUE(value);
    EXPECT_NE(value->find("ColorDropout=3:50;"), std::string::npos) << "Blue at position 2 is channel 3: " << *value;
    EXPECT_NE(value->find("RotateImage=0;"), std::string::npos) << *value;
    EXPECT_NE(value->find("BDR=0:20:128;"), std::string::npos) << *value;
}

TEST_F(LucentaPage, AFailedStoreKeepsThePageDirtyAndTheFrameOpen)
{
    // The store cannot make the configuration's key: the scanner's name holds an empty key name.
    ASSERT_EQ(store->SetActiveHardware(GUID::create(), "Broken\\\\Scanner"), S_OK);
    open();
    choose(IDC_LUC_USAGE, 1);
    // The answer has to be waiting before OK is pressed, since the failed store brings up a
    // message box during ok().
    scripted().messageBoxes.answer(IDOK);
    ok();
    EXPECT_TRUE(frame->isOpen());
    EXPECT_TRUE(page->isDirty()) << "nothing was stored";
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    // The failed OK left the frame open, so the test closes it by cancelling.
    frame->pressCancel();
    processEvents();
}

// The configuration has a value, but the page is not given the store. It must still fill its
// lists, select no usage, and let OK close the frame without touching the value.
TEST_F(LucentaPage, WithoutTheStoreNothingIsReadOrStored)
{
    activate(1, "AutoDeskew=1;");
    open(false);
    EXPECT_EQ(selected(IDC_LUC_USAGE), -1);
    EXPECT_EQ(page->comboBox(IDC_LUC_ROTATE).getCount(), 5) << "the lists are filled";
    choose(IDC_LUC_USAGE, 1);
    ok();
    EXPECT_EQ(frame->result(), IDOK);
    EXPECT_EQ(stored(), "AutoDeskew=1;");
}

TEST_F(LucentaPage, ALongValueWithUnclosedItemsIsReadFromTheDefaultsAndKept)
{
    // 10 kB of items without their closing ";" after a readable start: those items count as absent.
    std::string value = "AutoDeskew=0;Keep=1;";
    while (value.size() < 10000) value += "AutoCrop=1:2:3";
    activate(1, value);
    open();
    EXPECT_FALSE(checked(IDC_LUC_DESKEW));
    EXPECT_TRUE(checked(IDC_LUC_AUTOCROP)) << "an unclosed item is read from the factory string";
    // This is the one change made by hand. It accounts for "BlankPageRemoval=1:50;" below, where
    // the threshold comes from the factory string; AutoDeskew=0 comes from the stored value.
    click(page->item(IDC_LUC_BLANK));
    ok();
    const auto back = stored();
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->starts_with("AutoCrop=1:0:0:0:0;AutoDeskew=0;AutoColorDetect=0:50;BlankPageRemoval=1:50;")) << back->substr(0, 120);
    EXPECT_NE(back->find("Keep=1;"), std::string::npos);
    // The readable start, "AutoDeskew=0;Keep=1;", is 20 characters long, so this takes the first
    // 200 characters of the unclosed part.
    EXPECT_NE(back->find(value.substr(20, 200)), std::string::npos) << "the unreadable rest travels on";
}

TEST_F(LucentaPage, SkippingBlankOriginalsReachesTheEnginesDocument)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    // Declared before anything is registered or launched, so its clean-up also runs when an
    // assertion below leaves the test early.
    kf::testing::EndLaunchedServersOnExit endWrapper;
    ASSERT_EQ(kf::testing::runProgram({KF_LUCENTA_WRAPPER, "-RegServer"}), 0);
    const fs::path journal = m_root.path() / "wrapper.journal";
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/LucentaWrapper.ini",
                               "[LucentaWrapper]\nJournal=" + journal.string() + "\n");
    activate(1, "");
    open();
    choose(IDC_LUC_USAGE, 1);
    click(page->item(IDC_LUC_BLANK));
    ok();
    const auto value = stored();
    ASSERT_TRUE(value);

    const fs::path pageFile = m_root.path() / "pageF.bmp";
    kf::image::Bitmap white(32, 32, 8);
    white.setPalette(kf::image::Bitmap::greyRamp(8));
    // Every pixel is 255, the white end of the grey ramp: a blank page.
    for (int y = 0; y < 32; ++y) std::fill_n(white.row(y), 32, std::uint8_t{255});
    kf::image::writeBmp(pageFile, white);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kLucentaEngineComProgId, &clsid), S_OK);
    ComPtr<ILucentaEngineCOM> front;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ILucentaEngineCOM::iid, front.putVoid()), S_OK);
    front->ProcessImage(pageFile.string(), (m_root.path() / "out.bmp").string(), *value, 1);
    ASSERT_TRUE(fs::exists(journal));
    EXPECT_NE(kf::core::readFile(journal).find("<RemoveBlankPages enabled=\"1\""), std::string::npos) << kf::core::readFile(journal);
}

} // namespace
} // namespace kf::lucenta
