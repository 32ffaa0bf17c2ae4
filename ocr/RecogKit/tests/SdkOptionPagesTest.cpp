// The SDK bridge's option pages as the user meets them: ShowOptions2 of a registered bridge on the OCR
// SDK stand-in opens its frame, which the scripted modal runner drives offscreen through the pages'
// controls. What the pages wrote is read back from the engine's settings, from the OCR settings file
// through a new bridge, and from the global settings with kfreg.
#include "interfaces/IKFConversion.h"
#include "interfaces/IKeyfoldGlobalSettings.h"
#include "interfaces/IOCRConversion.h"
#include "interfaces/IOPSDK_Manager.h"
#include "interfaces/IRecogKitSettings.h"
#include "ocr/RecogKit/pages/SdkFormatPage.h"
#include "ocr/RecogKit/pages/SdkRecognitionPage.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

namespace kf::ocr {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
namespace fs = std::filesystem;
using kf::ocrsdk::testing::op16Folder;
using kf::ocrsdk::testing::Sdk;

// The page window of the frame that holds the control.
Window pageWith(PropertyFrame& frame, int controlId)
{
    for (const Window& page : frame.pageArea().children())
        if (page.child(controlId)) return page;
    return {};
}

// Each test starts with a registered 16 bridge whose engine is loaded. A test queues a script for
// the frame, calls ShowOptions2, which returns once the script has closed the frame, and then
// reads the result through settings.
class SdkOptionPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kf::com::runRegistrar({KF_RECOGKIT16, KF_RECOGKIT15, KF_FOLDER_STORE, KF_SHARED_SETTINGS,
                                           KF_CONVERSION_MODULE}),
                  0);
        ::setenv("KF_TEST_INSTALL_FOLDER", op16Folder().parent_path().c_str(), 1);
        // Registration and the installation folder have to be in place by now: the creation needs
        // the first, and the engine is found through the second.
        bridge = create();
        ASSERT_TRUE(bridge);
        // A second interface of the same object, so it sees what the pages change in this bridge.
        ASSERT_EQ(bridge->QueryInterface(IRecogKit16Settings::iid, settings.putVoid()), S_OK);
        ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    }
    void TearDown() override
    {
        // The bridge is null when SetUp stopped early. Tests that unloaded the engine themselves
        // reach this as a second unload.
        if (bridge) bridge->UnLoadEngine();
        ::unsetenv("KF_OCRSDK_FAULTS");
        // Most checks sit inside queued scripts, so a script that never ran would let a test pass
        // without testing anything. The same holds for a message box answer that nobody asked for.
        EXPECT_TRUE(scripted().modal.allRun());
        EXPECT_TRUE(scripted().messageBoxes.allAnswered());
    }

    static ComPtr<IOCRConversion> create()
    {
        ComPtr<IOCRConversion> made;
        EXPECT_EQ(CoCreateInstance(CLSID_OP16SDKGlue, nullptr, CLSCTX_ALL, IOCRConversion::iid, made.putVoid()), S_OK);
        return made;
    }
    // Runs ShowOptions2 for the format code; the script drives the frame and ends it.
    HRESULT show(LONG format, std::function<void(PropertyFrame&)> script)
    {
        // The script has to be queued before ShowOptions2, which does not return while the frame
        // is open. It is captured by value, so the queued call owns its copy.
        scripted().modal.onNextRun([script](ModalSession& session) {
            ASSERT_NE(session.frame(), nullptr);
            // Handles the events pending from the opening, so the script starts with a settled
            // frame.
            processEvents();
            script(*session.frame());
        });
        return bridge->ShowOptions2(nullptr, format);
    }
    // A control of the page, bound for the kit's calls.
    template <typename C, typename... Args> C& control(const Window& page, int id, Args... args)
    {
        auto made = std::make_unique<C>(args...);
        made->bind(page.child(id));
        C& ref = *made;
        // The returned reference stays valid until the fixture goes, since the deque owns the
        // object and moving the unique_ptr does not move the control.
        m_controls.push_back(std::move(made));
        return ref;
    }
    // ShowOptions2 with the pages' frame cancelled at once: what it records and saves is the bridge's own doing.
    HRESULT showCancelled(const ComPtr<IOCRConversion>& target, LONG format)
    {
        scripted().modal.onNextRun([](ModalSession& session) {
            // A modal session without a frame is left as it is.
            if (session.frame()) session.frame()->pressCancel();
        });
        return target->ShowOptions2(nullptr, format);
    }
    static ComPtr<IKeyfoldGlobalSettings> global()
    {
        ComPtr<IKeyfoldGlobalSettings> made;
        EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL, IKeyfoldGlobalSettings::iid, made.putVoid()),
                  S_OK);
        return made;
    }
    // Used for the pages' radio buttons too, as only the check state is read.
    bool checked(const Window& page, int id) { return control<Button>(page, id, ControlKind::CheckBox).getCheck() == BST_CHECKED; }

    kf::testing::TempRoot m_root;
    ComPtr<IOCRConversion> bridge;
    ComPtr<IRecogKit16Settings> settings;
    // Owns the objects that control() hands out by reference; they outlive the frame they were
    // bound to, so a reference is of use only while that frame is open.
    std::deque<std::unique_ptr<Control>> m_controls;
};

TEST_F(SdkOptionPages, TheFrameShowsTheRecognitionPageFirstAndTheFormatPage)
{
    const HRESULT hr = show(512, [&](PropertyFrame& frame) {
        EXPECT_EQ(frame.caption(), "OCR Properties");
        ASSERT_EQ(frame.pageCount(), 2);
        EXPECT_EQ(frame.tabTitle(0), "OCR");
        EXPECT_EQ(frame.tabTitle(1), "Format");
        EXPECT_FALSE(frame.isHelpEnabled()) << "the pages name no help file";
        // Comparing with an empty list makes a failure print the problems themselves.
        EXPECT_EQ(layoutProblems(frame.window()), std::vector<std::string>{});
        saveScreenshot(frame.window(), "ocr-recognition");
        frame.selectPage(1);
        processEvents();
        saveScreenshot(frame.window(), "ocr-format");
        // Each script has to close the frame, or ShowOptions2 would not come back.
        frame.pressCancel();
    });
    // Cancelling is no error: the call still answers S_OK.
    EXPECT_EQ(hr, S_OK);
}

TEST_F(SdkOptionPages, TheOmniPage15BridgeShowsItsOwnPages)
{
    // Unloads the 16 engine first, so the 15 bridge's engine is the one running while its pages
    // are shown.
    bridge->UnLoadEngine();
    ComPtr<IOCRConversion> bridge15;
    ASSERT_EQ(CoCreateInstance(CLSID_OP15SDKGlue, nullptr, CLSCTX_ALL, IOCRConversion::iid, bridge15.putVoid()), S_OK);
    ASSERT_EQ(bridge15->LoadEngine(nullptr, 0, 0), S_OK);
    CLSID clsid{};
    // One page class is looked up by its ProgID without a version and the other by the versioned
    // form, so both kinds of name are covered.
    EXPECT_EQ(CLSIDFromProgID("TrvKF4.OP15SDK_OCRConfig", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_OP15SDK_OCRConfig);
    EXPECT_EQ(CLSIDFromProgID("TrvKF4.OP15SDK_FormatConfig.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_OP15SDK_FormatConfig);
    // The script is queued by hand because show() calls the fixture's own bridge.
    scripted().modal.onNextRun([&](ModalSession& session) {
        PropertyFrame& frame = *session.frame();
        processEvents();
        ASSERT_EQ(frame.pageCount(), 2);
        EXPECT_EQ(frame.tabTitle(0), "OCR");
        EXPECT_EQ(frame.tabTitle(1), "Format");
        // A rough lower bound that shows the list was filled from the engine; the exact count is
        // tested with the 16 bridge.
        EXPECT_GT(control<ListBox>(pageWith(frame, IDC_OCR_LANGUAGES), IDC_OCR_LANGUAGES).getCount(), 100);
        frame.pressCancel();
    });
    EXPECT_EQ(bridge15->ShowOptions2(nullptr, 16), S_OK);
    // TearDown unloads only the fixture's bridge, so this one is unloaded here.
    bridge15->UnLoadEngine();
}

TEST_F(SdkOptionPages, TheConversionComponentShowsThePagesWithTheEngineRunning)
{
    // With the fixture's engine stopped, the languages seen below can come only from an engine
    // that the conversion component started itself.
    bridge->UnLoadEngine();
    ComPtr<IKFConversion> conversion;
    ASSERT_EQ(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, conversion.putVoid()), S_OK);
    scripted().modal.onNextRun([&](ModalSession& session) {
        ASSERT_NE(session.frame(), nullptr);
        processEvents();
        const Window page = pageWith(*session.frame(), IDC_OCR_LANGUAGES);
        EXPECT_GT(control<ListBox>(page, IDC_OCR_LANGUAGES).getCount(), 100) << "the engine's languages were read";
        session.frame()->pressCancel();
    });
    EXPECT_EQ(conversion->ShowFormatOptions(nullptr, static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
}

TEST_F(SdkOptionPages, TheFormatDecidesTheOutputChoicesAndAStoredLevelItDoesNotOfferIsReset)
{
    // One opening of the Format page: what is stored beforehand, what the page must show for the
    // format, and what is stored after OK without a click.
    struct Case {
        const char* why;
        LONG format;
        LONG storedLevel;
        // Decides which input radio is checked: in these rows 0x104 goes with IDC_INPUT_MULTI,
        // 0x306 with IDC_INPUT_SINGLE and 0x204 with IDC_INPUT_SHEET.
        LONG storedDescription;
        int inputShown;
        // The radios that must be enabled; one in that range which is missing here must be
        // disabled.
        std::vector<int> enabled;  // of 510 to 514
        LONG levelAfterOk;
        // True when the page replaces the stored level while opening, which counts as a change and
        // enables Apply before any click.
        bool dirtyAtOnce;
    };
    const Case cases[] = {
        {"PDF with image on text offers true page only; level 2 becomes Automatic at once", 1024, 2, 0x104,
         IDC_INPUT_MULTI, {IDC_OUTPUT_TRUEPAGE}, 0, true},
        {"a code the table does not name keeps the template; level 5's radio is off there", 65544, 5, 0x306,
         IDC_INPUT_SINGLE, {IDC_OUTPUT_PLAIN, IDC_OUTPUT_RETAIN, IDC_OUTPUT_FLOWING, IDC_OUTPUT_TRUEPAGE}, 0, true},
        {"Excel offers the spreadsheet level, which stays", 256, 5, 0x204, IDC_INPUT_SHEET,
         {IDC_OUTPUT_PLAIN, IDC_OUTPUT_RETAIN, IDC_OUTPUT_SHEET}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The rows share one bridge and each OK writes to it, so both values are set afresh before
        // the frame opens.
        ASSERT_EQ(settings->SetOutputFormat(0, c.storedLevel), S_OK);
        ASSERT_EQ(settings->SetPageDescription(0, c.storedDescription), S_OK);
        show(c.format, [&](PropertyFrame& frame) {
            frame.selectPage(1);
            processEvents();
            const Window page = pageWith(frame, IDC_OUTPUT_AUTO);
            ASSERT_TRUE(page);
            // Exactly one input radio may be checked. The loop relies on the control ids from
            // IDC_INPUT_AUTO to IDC_INPUT_SHEET being consecutive.
            for (int id = IDC_INPUT_AUTO; id <= IDC_INPUT_SHEET; ++id) EXPECT_EQ(checked(page, id), id == c.inputShown) << id;
            // The rows end with level 0 or 5 only, so two radios cover them. Stored level 2 under
            // format 1024 is not offered, becomes 0 and shows as Automatic; level 5 under format
            // 256 stays.
            const int levelRadio = c.levelAfterOk == 5 ? IDC_OUTPUT_SHEET : IDC_OUTPUT_AUTO;
            for (int id = IDC_OUTPUT_AUTO; id <= IDC_OUTPUT_SHEET; ++id) EXPECT_EQ(checked(page, id), id == levelRadio) << id;
            // Starts after Automatic, whose state the rows do not list.
            for (int id = IDC_OUTPUT_PLAIN; id <= IDC_OUTPUT_SHEET; ++id)
                EXPECT_EQ(page.child(id).isEnabled(), std::find(c.enabled.begin(), c.enabled.end(), id) != c.enabled.end()) << id;
            EXPECT_EQ(frame.isApplyEnabled(), c.dirtyAtOnce);
            frame.pressOk();
        });
        LONG level = -1;
        // Read after the frame has closed: for the first row the stored 2 must now be 0, though
        // the script touched no radio.
        ASSERT_EQ(settings->GetOutputFormat(0, &level), S_OK);
        EXPECT_EQ(level, c.levelAfterOk) << "written without a click";
    }
}

TEST_F(SdkOptionPages, ClicksStoreTheirValuesAndARepeatedAutomaticStaysClean)
{
    // 0x404 is the description behind the Automatic input radio, so the first click below chooses
    // what is already stored.
    ASSERT_EQ(settings->SetPageDescription(0, 0x404), S_OK);
    ASSERT_EQ(settings->SetOutputFormat(0, 0), S_OK);
    show(64, [&](PropertyFrame& frame) {
        frame.selectPage(1);
        processEvents();
        const Window page = pageWith(frame, IDC_OUTPUT_AUTO);
        click(page.child(IDC_INPUT_AUTO));
        EXPECT_FALSE(frame.isApplyEnabled()) << "the stored value again";
        // Two real changes, one in each group: the input radio stores 0x202 and the output radio
        // stores level 4.
        click(page.child(IDC_INPUT_TABLE));
        click(page.child(IDC_OUTPUT_FLOWING));
        EXPECT_TRUE(frame.isApplyEnabled());
        frame.pressOk();
    });
    LONG description = 0, level = 0;
    settings->GetPageDescription(0, &description);
    settings->GetOutputFormat(0, &level);
    EXPECT_EQ(description, 0x202);
    EXPECT_EQ(level, 4) << "\"Flowing page\" is level 4, out of the radios' order";
}

TEST_F(SdkOptionPages, LanguagesListShowsLanguageZeroFirstAndNeverTheFourHiddenOnes)
{
    std::vector<std::string> names;
    // Runs parallel to names, and the index in both is the language number.
    std::vector<LONG> states;
    LONG count = 0;
    ASSERT_EQ(settings->GetLanguages(&names, &states, &count), S_OK);
    ASSERT_EQ(count, 123);
    // A copy is needed because the second GetLanguages call overwrites states.
    const std::vector<LONG> before = states;
    show(16, [&](PropertyFrame& frame) {
        const Window page = pageWith(frame, IDC_OCR_LANGUAGES);
        ListBox& list = control<ListBox>(page, IDC_OCR_LANGUAGES);
        // 123 languages less the 4 hidden ones leave 119 rows.
        ASSERT_EQ(list.getCount(), count - 4);
        EXPECT_EQ(list.getText(0), names[0]);
        // The item data carries the language number, since a row's position in the sorted list no
        // longer tells it.
        EXPECT_EQ(list.getItemData(0), 0);
        // Starts with rows 1 and 2: row 0 is language zero, which stands outside the alphabetical
        // order.
        for (int i = 2; i < list.getCount(); ++i) EXPECT_LE(kf::core::compareNoCase(list.getText(i - 1), list.getText(i)), 0) << i;
        // The hidden languages are numbers 119 to 122, the last four of the 123.
        for (int i = 0; i < list.getCount(); ++i) EXPECT_FALSE(list.getItemData(i) >= 119 && list.getItemData(i) <= 122);
        int shown = 0;
        for (int i = 0; i < list.getCount(); ++i) {
            // The row is led back to its language number through the item data before the stored
            // state is looked up.
            EXPECT_EQ(list.getSel(i) == 1, before[static_cast<std::size_t>(list.getItemData(i))] != 0) << i;
            shown += list.getSel(i) == 1;
        }
        // Without a selected row the comparison above could pass on a list that shows no selection
        // at all.
        EXPECT_GT(shown, 0);
        // The stand-in applies its installed language only: a further row chosen and dropped again.
        const int other = list.getSel(4) == 1 ? 5 : 4;
        // Row 4 is taken, or row 5 when 4 is already selected, so the first click selects and the
        // second one deselects.
        selectRow(list, other);
        EXPECT_EQ(list.getSel(other), 1);
        selectRow(list, other);
        // The selection is back where it began and Apply is still enabled: clicks in this list
        // count as a change without a comparison, so OK writes the whole list.
        EXPECT_TRUE(frame.isApplyEnabled());
        frame.pressOk();
    });
    ASSERT_EQ(settings->GetLanguages(&names, &states, &count), S_OK);
    EXPECT_EQ(states, before) << "the states of the list, the hidden languages' written back unchanged";
}

TEST_F(SdkOptionPages, SymbolsTradeOffAndDictionarySwitchReachTheSettingsFile)
{
    // These start values all differ from what the test expects at the end, except the missing
    // symbol, which has to survive its emptied field.
    ASSERT_EQ(settings->SetRejectionSymbol(0, u'~'), S_OK);
    ASSERT_EQ(settings->SetMissingSymbol(0, u'^'), S_OK);
    ASSERT_EQ(settings->SetRMTradeoff(0, 0), S_OK);
    ASSERT_EQ(settings->SetSpell(0, 1), S_OK);
    show(16, [&](PropertyFrame& frame) {
        const Window page = pageWith(frame, IDC_OCR_REJECT);
        EXPECT_EQ(page.child(IDC_OCR_REJECT).text(), "~");
        // The slider runs against the stored number: value 0 sits at position 2, and position 0 is
        // stored as 2.
        EXPECT_EQ(control<TrackBar>(page, IDC_OCR_TRADEOFF).getPos(), 2) << "trade-off 0 is Accurate, at the right";
        EXPECT_FALSE(frame.isApplyEnabled()) << "clean after the opening, though the fields were set";

        // The stand-in engine never reads the symbols and its page greys them out; the fields are enabled
        // here as an engine that reads them offers them.
        page.child(IDC_OCR_REJECT).enable(true);
        page.child(IDC_OCR_MISSING).enable(true);
        // A space keeps the symbol; an emptied field shows it again when it loses the focus.
        page.child(IDC_OCR_REJECT).setText(" ");
        // The field must have the focus before it is emptied, because losing it is what brings the
        // symbol back.
        page.child(IDC_OCR_MISSING).setFocus();
        page.child(IDC_OCR_MISSING).setText("");
        page.child(IDC_OCR_REJECT).setFocus();
        processEvents();
        EXPECT_EQ(page.child(IDC_OCR_MISSING).text(), "^");
        // A character beyond Latin-1 survives: one UTF-16 unit.
        page.child(IDC_OCR_REJECT).setText("\xE2\x82\xAC"); // U+20AC
        // Moves the slider to position 0, which is stored as trade-off 2.
        pressKey(page.child(IDC_OCR_TRADEOFF), VK_HOME);
        // Spelling was stored as 1, so this click switches it off, and the dictionary controls
        // that depend on it must become disabled.
        click(page.child(IDC_OCR_USEDICTS));
        for (int id : {IDC_OCR_USERDICT_LABEL, IDC_OCR_USERDICT, IDC_OCR_USERDICT_BROWSE, IDC_OCR_VERTICAL_LABEL, IDC_OCR_VERTICAL})
            EXPECT_FALSE(page.child(id).isEnabled()) << id;
        frame.pressOk();
    });

    // A new bridge reads what the frame's close saved.
    bridge->UnLoadEngine();
    // A separate bridge has none of the first one's values in memory, so what it reports after
    // loading comes from the settings file.
    auto next = create();
    ComPtr<IRecogKit16Settings> read;
    ASSERT_EQ(next->QueryInterface(IRecogKit16Settings::iid, read.putVoid()), S_OK);
    ASSERT_EQ(next->LoadEngine(nullptr, 0, 0), S_OK);
    std::uint16_t reject = 0, missing = 0;
    // Start values that no expectation below accepts, so a getter that wrote nothing is noticed.
    LONG tradeoff = -1, spell = -1;
    read->GetRejectionSymbol(0, &reject);
    read->GetMissingSymbol(0, &missing);
    read->GetRMTradeoff(0, &tradeoff);
    read->GetSpell(0, &spell);
    EXPECT_EQ(reject, 0x20AC);
    EXPECT_EQ(missing, u'^');
    EXPECT_EQ(tradeoff, 2) << "fully left is Fast";
    EXPECT_EQ(spell, 0);
    next->UnLoadEngine();
}

// The Tesseract-backed engine writes its best reading of every character: it has no rejected or missing
// characters to mark, so the page offers neither symbol, shows the stored ones, and Apply keeps them.
TEST_F(SdkOptionPages, SymbolFieldsTheEngineNeverReadsAreGreyedAndApplyKeepsTheirValues)
{
    // Another interface of the bridge, which answers by setting name whether the engine reads the
    // setting.
    ComPtr<IRecogKitSettingUse> use;
    ASSERT_EQ(bridge->QueryInterface(IRecogKitSettingUse::iid, use.putVoid()), S_OK);
    BOOL used = FALSE;
    ASSERT_EQ(use->IsSettingUsed("Kernel.RMTradeoff", &used), S_OK);
    EXPECT_TRUE(used) << "the trade-off changes recognition";
    // An unknown name is an error, which keeps it distinct from a known setting that is merely not
    // used.
    EXPECT_EQ(use->IsSettingUsed("Kernel.NoSuchSetting", &used), E_FAIL);

    ASSERT_EQ(settings->SetRejectionSymbol(0, u'#'), S_OK);
    ASSERT_EQ(settings->SetMissingSymbol(0, u'@'), S_OK);
    ASSERT_EQ(settings->SetRMTradeoff(0, 0), S_OK);
    show(16, [&](PropertyFrame& frame) {
        const Window page = pageWith(frame, IDC_OCR_REJECT);
        EXPECT_FALSE(page.child(IDC_OCR_REJECT).isEnabled());
        EXPECT_FALSE(page.child(IDC_OCR_MISSING).isEnabled());
        EXPECT_TRUE(page.child(IDC_OCR_TRADEOFF).isEnabled()) << "a setting the engine reads stays offered";
        EXPECT_TRUE(page.child(IDC_OCR_LANGUAGES).isEnabled());
        EXPECT_EQ(page.child(IDC_OCR_REJECT).text(), "#");
        EXPECT_EQ(page.child(IDC_OCR_MISSING).text(), "@");
        saveScreenshot(frame.window(), "ocr-recognition-tesseract");
        // A change elsewhere makes Apply write every field of the page.
        pressKey(page.child(IDC_OCR_TRADEOFF), VK_HOME);
        ASSERT_TRUE(frame.isApplyEnabled());
        // Apply writes the page and leaves the frame open; the button is disabled again because
        // nothing is unsaved.
        frame.pressApply();
        processEvents();
        EXPECT_FALSE(frame.isApplyEnabled());
        // Cancel does not take back what Apply wrote, so the values read below are those of the
        // Apply.
        frame.pressCancel();
    });
    std::uint16_t reject = 0, missing = 0;
    LONG tradeoff = -1;
    ASSERT_EQ(settings->GetRejectionSymbol(0, &reject), S_OK);
    ASSERT_EQ(settings->GetMissingSymbol(0, &missing), S_OK);
    ASSERT_EQ(settings->GetRMTradeoff(0, &tradeoff), S_OK);
    // The trade-off went from 0 to 2, which proves that the page was written; only then do the
    // unchanged symbols mean anything.
    EXPECT_EQ(tradeoff, 2) << "Apply wrote the page";
    EXPECT_EQ(reject, u'#');
    EXPECT_EQ(missing, u'@');
}

TEST_F(SdkOptionPages, AnEngineThatRefusesTheLanguagesKeepsTheFrameOpenOnThePage)
{
    const fs::path script = m_root.path() / "faults";
    // Makes the engine's call that sets the languages fail, while its other calls work as usual.
    kf::testing::writeTestFile(script, "call kRecSetLanguages 1 0x80040001\n");
    ::setenv("KF_OCRSDK_FAULTS", script.c_str(), 1);
    bridge->UnLoadEngine(); // the engine reads the fault script when it starts
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    // A middle value, so the End key really moves the slider and the page has something to write.
    ASSERT_EQ(settings->SetRMTradeoff(0, 1), S_OK);
    // The answer has to be waiting beforehand, because the message box appears while pressOk is
    // still running.
    scripted().messageBoxes.answer(IDOK);
    show(16, [&](PropertyFrame& frame) {
        const Window page = pageWith(frame, IDC_OCR_TRADEOFF);
        pressKey(page.child(IDC_OCR_TRADEOFF), VK_END);
        frame.pressOk();
        processEvents();
        EXPECT_TRUE(frame.isOpen()) << "the frame stays open on the page";
        EXPECT_EQ(frame.currentPage(), 0);
        ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
        // OK was refused and left the frame open, so the script has to cancel it for ShowOptions2
        // to return.
        frame.pressCancel();
    });
    LONG tradeoff = -1;
    settings->GetRMTradeoff(0, &tradeoff);
    // The trade-off moved from 1 to 0 although the languages were refused, so one failing call
    // does not stop the page from writing the rest.
    EXPECT_EQ(tradeoff, 0) << "the calls after the refused one still ran";
}

// From the bridge's own tests: ShowOptions2 opens the registered pages, which need the UI test environment.
TEST_F(SdkOptionPages, PdfQualityGoesToTheNamedSettingsOfTheChosenConverterOnly)
{
    // Reads the settings from the SDK by name, without the bridge's own getters, so it shows what
    // reached the engine.
    const Sdk sdk(op16Folder());
    auto named = [&](const char* name) {
        HSETTING h = nullptr;
        // No row expects -1, so a read that fails cannot look like a match.
        std::int32_t value = -1;
        EXPECT_EQ(sdk.settingGetHandle(nullptr, name, &h, nullptr), REC_OK);
        EXPECT_EQ(sdk.settingGetInt(0, h, &value), REC_OK);
        return value;
    };
    // Up to 35 gives colour 0, 36 to 70 gives 1, and from 71 it is 2. With mrc set the second
    // setting is one more than the colour, as 71 gives 2 and 3; without it the value is 0, as in
    // the row for 70.
    struct Case { const char* why; LONG quality; BOOL mrc; std::int32_t colour; std::int32_t mrcLevel; };
    const Case cases[] = {
        {"35 is low", 35, TRUE, 0, 1}, {"36 is medium", 36, TRUE, 1, 2}, {"70 is medium", 70, FALSE, 1, 0},
        {"71 is high", 71, TRUE, 2, 3},
    };
    // The option pages set the quality after ShowOptions2 has recorded the format.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The call is made for its side effect: it records format 1024, which sends the next
        // SetPDFQuality to the image-on-text converter.
        ASSERT_EQ(showCancelled(bridge, 1024), S_OK);
        ASSERT_EQ(settings->SetPDFQuality(0, c.quality, c.mrc), S_OK);
        EXPECT_EQ(named("Converters.Text.PDFImageOnText.ColorQuality"), c.colour);
        EXPECT_EQ(named("Converters.Text.PDFImageOnText.UseMRC"), c.mrcLevel);
        // With 2048 recorded, the same quality goes to the plain PDF converter instead.
        ASSERT_EQ(showCancelled(bridge, 2048), S_OK);
        ASSERT_EQ(settings->SetPDFQuality(0, c.quality, c.mrc), S_OK);
        EXPECT_EQ(named("Converters.Text.PDF.ColorQuality"), c.colour);
    }
    // The last row left this at 2, while quality 10 would be low and store 0, so a write under
    // format 512 could not go unnoticed.
    const std::int32_t before = named("Converters.Text.PDF.ColorQuality");
    ASSERT_EQ(showCancelled(bridge, 512), S_OK);
    EXPECT_EQ(settings->SetPDFQuality(0, 10, TRUE), S_OK);
    EXPECT_EQ(named("Converters.Text.PDF.ColorQuality"), before) << "format 512 changes nothing";
}

TEST_F(SdkOptionPages, ShowOptionsSavesTheSettingsFileThatTheNextLoadRestores)
{
    ASSERT_EQ(settings->SetRejectionSymbol(0, u'#'), S_OK);
    // The file is saved by ShowOptions2 itself even though the frame is cancelled, and it is saved
    // while the symbol is still the number sign.
    ASSERT_EQ(showCancelled(bridge, 512), S_OK);
    LONG format = 0;
    EXPECT_EQ(settings->GetDestinationFormat(&format), S_OK);
    EXPECT_EQ(format, 512);
    BSTR file;
    ASSERT_EQ(global()->GetOCRConfigurationFile(&file), S_OK);
    // The file holds the symbol as its decimal character code, and the number sign is 35.
    EXPECT_NE(kf::core::readFile(file).find("Kernel.RejectionSymbol=35"), std::string::npos);

    ASSERT_EQ(settings->SetRejectionSymbol(0, u'~'), S_OK);   // in the engine only, never saved
    auto next = create();
    ComPtr<IRecogKit16Settings> nextSettings;
    ASSERT_EQ(next->QueryInterface(IRecogKit16Settings::iid, nextSettings.putVoid()), S_OK);
    ASSERT_EQ(next->LoadEngine(nullptr, 0, 0), S_OK);
    std::uint16_t symbol = 0;
    ASSERT_EQ(nextSettings->GetRejectionSymbol(0, &symbol), S_OK);
    // The first bridge's engine holds the tilde by now, so the number sign can have come only from
    // the file.
    EXPECT_EQ(symbol, u'#');

    // A settings file that cannot be written: the change would be lost, and the call says so.
    fs::remove(file);
    fs::create_directory(file);
    // A directory stands at the file's path, so the settings cannot be written there, and a
    // cancelled frame does not hide that failure.
    EXPECT_EQ(showCancelled(next, 16), E_FAIL);
    next->UnLoadEngine();
}
} // namespace
} // namespace kf::ocr
