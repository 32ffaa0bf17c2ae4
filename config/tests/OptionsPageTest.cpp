// The options page offscreen in a property frame over the real settings store (the Registry module
// registered with kfregsvr). Outcomes are read back from a fresh store object and with kfreg.
#include "config/ConfigureState.h"
#include "config/KeyfoldProps.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace kf::config {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using kf::core::fieldText;
using kf::registry::Key;

const std::string kScanner = "Demo Scanner";
// Prefix of the stored events. The helpers below append an event's key to it, so they all take the
// key ("Scan") and not the display name, which may differ.
const std::string kEvents = "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\EventProfiles\\";
// Monday 5 January 2026, 03:04:05 UTC.
constexpr std::int64_t kMonday = 1767582245;

// Runs once before the first test. The store's module must be registered before a page can load
// its events. TZ is pinned because kMonday lies only three hours into the 5th: in a zone five
// hours behind UTC the same instant is 22:04 on the 4th, and a local date in the previews would no
// longer give the expected 05.
class Registered final : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
    }
};
// Added during static initialization, so it is in place before main starts the tests. GoogleTest
// takes ownership of the object; it must not be deleted here.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new Registered);

// Stores one button's event directly in the registry, past the page's own save path. Call it
// before open() for whatever the page should list. The default transfer is a multi-page PDF, which
// allows job separation; pass a single-page format to get the opposite case.
void writeEvent(const std::string& key, const std::string& name, DWORD flags, DWORD transfer = KFTRANSFER_PDF | KFTRANSFER_MPAGE)
{
    auto event = Key::create(HKEY_CURRENT_USER, kEvents + key);
    event.writeString("Name", name);
    event.writeString("Link", "<undefined>");
    event.writeString("ScanConfig", "<undefined>");
    event.writeDword("Flags", flags);
    event.writeDword("Transfer", transfer);
}

// A value as kfreg shows it; "<exit n>" when kfreg fails.
std::string kfreg(const std::string& key, const std::string& value)
{
    // Reading through a separate program shows what really reached the store, not what this
    // process may still hold. Just one trailing newline is cut, so an empty value comes back as ""
    // while a failed read gives the "<exit n>" text; the two cannot be confused.
    int status = -1;
    std::string out = kf::testing::programOutput({KF_REG, "get", "HKCU\\" + kEvents + key, value}, &status);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return status == 0 ? out : "<exit " + std::to_string(status) + ">";
}

// Flags as stored, read past the page. A missing key or value gives 0xFFFFFFFF instead of 0, so an
// event that was never written cannot pass for one without flags.
DWORD storedFlags(const std::string& key)
{
    const auto event = Key::tryOpen(HKEY_CURRENT_USER, kEvents + key);
    return event ? event->readDword("Flags").value_or(0xFFFFFFFF) : 0xFFFFFFFF;
}

// Holds one options page in a real property frame. A test first writes its events and adjusts the
// shared state, then calls open(), since the page reads both while it comes up. After that it
// drives the controls and checks the store.
class OptionsPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigureState& state = configureState();
        state.resetForTests();
        state.ActiveHardwareName = kScanner;
        state.ActiveHardwareClsid = *GUID::parse("{C0000000-0000-0000-0000-0000000000C1}");
        state.DefinedPages = {{0, "Scan"}, {1, "Copy"}, {2, "Email"}};
        // Refers to the entry {0, "Scan"} of DefinedPages and is no row of the page's list: with
        // Copy and Scan stored, the page selects row 1.
        state.ActiveButton = 0;
    }
    void TearDown() override
    {
        // The frame goes first, so the page is taken down while the state it was opened with still
        // stands.
        frame.reset();
        configureState().resetForTests();
    }

    // Builds and shows the frame with the options page as its sole page. A test may call it again
    // after OK has closed the first frame; page then points to the new page.
    void open()
    {
        PropertyFrameParams params;
        params.caption = "Buttons";
        params.pages.push_back(CLSID_KeyfoldProps);
        // Stands in for class activation, so the test gets at the concrete page object. The clock
        // is fixed before the frame receives the page, so even the first preview is computed for
        // kMonday. Ownership passes to the frame through made; page keeps a plain pointer.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID& clsid, ComPtr<IPropertyPage>& made) {
            if (clsid != CLSID_KeyfoldProps) return REGDB_E_CLASSNOTREG;
            auto props = CKeyfoldProps::make();
            props->setClock([] { return kMonday; });
            page = props.get();
            made = props;
            return S_OK;
        });
        ASSERT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
        ASSERT_NE(page, nullptr);
    }
    Edit& pattern() { return page->edit(IDC_PATTERN); }
    std::string preview() { return page->edit(IDC_PREVIEW).text(); }
    // Does not check that the frame closed, because a refused or failed save leaves it open. Tests
    // that care look at isOpen() afterwards.
    void ok()
    {
        frame->pressOk();
        processEvents();
    }

    std::unique_ptr<PropertyFrame> frame;
    // Not owned: valid only while the frame keeps the page alive, so don't use it once the frame
    // is gone.
    CKeyfoldProps* page = nullptr;
};

TEST_F(OptionsPage, ShowsTheActiveButtonsOptionsAndStoresTheEditedBitsOnly)
{
    // Mixes bits the page shows, bits it must pass through and bits it must drop, so one save
    // covers all three.
    writeEvent("Scan", "Scan", KFCNFGFLAG_FAX | KFCNFGFLAG_STI | KFCNFGFLAG_SWPRGSS | KFCNFGFLAG_USEADF | KFCNFGFLAG_MKCOPY);
    writeEvent("Copy", "Copy", KFCNFGFLAG_SHOWALL);
    open();
    ASSERT_EQ(page->selectedEvent(), 1) << "the store lists keys by name: Copy, Scan";
    EXPECT_EQ(page->comboBox(IDC_BUTTONS).getLBText(page->comboBox(IDC_BUTTONS).getCurSel()), "Scan");
    EXPECT_EQ(page->button(IDC_CAT_COPY).getCheck(), BST_CHECKED) << "fax alone shows Fax and Print";
    EXPECT_EQ(page->button(IDC_CAT_STI).getCheck(), BST_UNCHECKED) << "no button events: STI shown off";
    EXPECT_FALSE(page->button(IDC_CAT_STI).isEnabled());
    EXPECT_EQ(page->button(IDC_SELECT_CATEGORIES).getCheck(), BST_CHECKED);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE) << "filling the list ends clean";

    click(page->button(IDC_MULTI_DESTINATIONS));
    click(page->button(IDC_CAT_EMAIL));
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    ok();
    EXPECT_FALSE(frame->isOpen());
    // FAX returns as COPY because the Fax and Print box stands for it. EMAIL and MULTI_DEST come
    // from the two clicks, SWPRGSS and USEADF are carried over, and the save adds USEREDIT to mark
    // the event as edited.
    const DWORD expected = KFCNFGFLAG_COPY | KFCNFGFLAG_EMAIL | KFCNFGFLAG_SWPRGSS | KFCNFGFLAG_MULTI_DEST |
                           KFCNFGFLAG_USEADF | KFCNFGFLAG_USEREDIT;
    EXPECT_EQ(kfreg("Scan", "Flags"), std::to_string(expected)) << "fax, the copy marker and STI are never written; other bits stay";
    EXPECT_EQ(kfreg("Scan", "JobSepPageCount"), "0");
    EXPECT_EQ(kfreg("Scan", "ButtonTokenFileName"), "") << "custom naming off stores an empty pattern";
    EXPECT_EQ(storedFlags("Copy"), KFCNFGFLAG_SHOWALL) << "the other button is untouched";
}

TEST_F(OptionsPage, CategoriesComeBackAndAnEmptyChoiceGetsTheDefaults)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_PDF | KFCNFGFLAG_STORE);
    open();
    // Show all checks and greys the category boxes, so the page has to remember the earlier choice
    // (PDF and Store) for the way back.
    click(page->button(IDC_SHOW_ALL));
    EXPECT_FALSE(page->button(IDC_CAT_PDF).isEnabled());
    EXPECT_EQ(page->button(IDC_CAT_DOCS).getCheck(), BST_CHECKED) << "all shown checked";
    click(page->button(IDC_SELECT_CATEGORIES));
    EXPECT_EQ(page->button(IDC_CAT_PDF).getCheck(), BST_CHECKED);
    EXPECT_EQ(page->button(IDC_CAT_STORE).getCheck(), BST_CHECKED);
    EXPECT_EQ(page->button(IDC_CAT_DOCS).getCheck(), BST_UNCHECKED) << "the boxes come back as they were";
    click(page->button(IDC_CAT_PDF));
    click(page->button(IDC_CAT_STORE));
    ok();
    // Both boxes were cleared, which leaves no category at all; the save then puts in Images, Text
    // and Email. The mask limits the comparison to the category bits.
    EXPECT_EQ(storedFlags("Scan") & KFCNFGFLAG_ALL, KFCNFGFLAG_IMAGES | KFCNFGFLAG_TEXT | KFCNFGFLAG_EMAIL);
}

TEST_F(OptionsPage, JobSeparatorCountAndSensitivity)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_STORE);
    // Has the separator bit set together with a single-page format, a combination the page must
    // correct. It sorts behind Scan and so becomes row 1.
    writeEvent("Single", "Single", KFCNFGFLAG_STORE | KFCNFGFLAG_JOBSEP, KFTRANSFER_JPG);
    open();
    click(page->button(IDC_JOB_SEPARATOR));
    EXPECT_EQ(page->button(IDC_SEPARATE_ON_BLANK).getCheck(), BST_CHECKED);
    EXPECT_EQ(page->staticControl(IDC_SENSITIVITY_VALUE).text(), "50%") << "a button without a separator starts at 50";
    click(page->button(IDC_SEPARATE_ON_COUNT));
    EXPECT_TRUE(page->edit(IDC_SEPARATOR_COUNT).isEnabled());
    // No count: Apply fails with the balloon and stores nothing.
    frame->pressApply();
    processEvents();
    EXPECT_EQ(page->edit(IDC_SEPARATOR_COUNT).balloonTipText(), "Enter a number greater than zero.");
    // Still without JOBSEP and USEREDIT: the count is checked before anything is written, so a
    // refused Apply leaves no half-stored event.
    EXPECT_EQ(storedFlags("Scan"), KFCNFGFLAG_STORE);
    typeText(page->edit(IDC_SEPARATOR_COUNT), "12");
    ok();
    EXPECT_FALSE(frame->isOpen());
    EXPECT_EQ(kfreg("Scan", "JobSepPageCount"), "12");
    // The sensitivity was never touched; the shown starting value is stored along with the count.
    EXPECT_EQ(kfreg("Scan", "BlankPageSensitivity"), "50");
    EXPECT_EQ(storedFlags("Scan"), KFCNFGFLAG_STORE | KFCNFGFLAG_JOBSEP | KFCNFGFLAG_USEREDIT);

    // A single-page format cannot be separated: choosing the button dirties the page, Apply clears the bit.
    configureState().ActiveButton = -1;
    // ActiveButton is -1 here and names no defined page, so the test picks the row itself.
    open();
    selectItem(page->comboBox(IDC_BUTTONS), 1);
    processEvents();
    ASSERT_EQ(page->selectedEvent(), 1);
    EXPECT_FALSE(page->button(IDC_JOB_SEPARATOR).isEnabled());
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    ok();
    EXPECT_EQ(storedFlags("Single"), KFCNFGFLAG_STORE | KFCNFGFLAG_USEREDIT);
}

// Guards against saving by list position. The page opens with Copy at 0 and Scan at 1; storing
// Alpha moves them to 1 and 2. A save that still used position 1 of the store would put Scan's
// edit into Copy.
TEST_F(OptionsPage, AnEventStoredAfterActivationShiftsNoOtherButtonsProfile)
{
    writeEvent("Copy", "Copy", KFCNFGFLAG_STORE);
    writeEvent("Scan", "Scan", KFCNFGFLAG_PDF);
    open();
    ASSERT_EQ(page->selectedEvent(), 1) << "the store lists keys by name: Copy, Scan";
    // Another page stores a default event whose key sorts first, then asks the options page to refresh.
    writeEvent("Alpha", "Alpha", KFCNFGFLAG_EMAIL);
    page->sendMessage(WM_NOTIFYCONFIGCHANGE, static_cast<WPARAM>(-1), 0);
    processEvents();
    click(page->button(IDC_CAT_TEXT));
    ok();
    EXPECT_EQ(storedFlags("Scan"), KFCNFGFLAG_PDF | KFCNFGFLAG_TEXT | KFCNFGFLAG_USEREDIT);
    EXPECT_EQ(storedFlags("Copy"), KFCNFGFLAG_STORE) << "the button at the old position keeps its profile";
    EXPECT_EQ(storedFlags("Alpha"), KFCNFGFLAG_EMAIL);
}

// A failed save must lose nothing: the frame stays open, the page stays dirty, and a second OK
// stores the same edit.
TEST_F(OptionsPage, FailingWritesKeepTheFrameOpenAndOkStoresOnceTheyWork)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_PDF);
    open();
    click(page->button(IDC_CAT_EMAIL));
    {
        // Every write of the store fails while files may not grow.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit none = previous;
        // Only the soft limit drops to 0. The hard limit stays, so the process may raise the soft
        // one again. With SIGXFSZ ignored, a write that would grow a file fails with an error
        // instead of ending the test program.
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
        // The answer has to be queued before OK, because the box comes up and is answered inside
        // that call.
        scripted().messageBoxes.answer(IDOK);
        ok();
        // Restored before the checks, so that nothing after this point runs under the limit.
        setrlimit(RLIMIT_FSIZE, &previous);
        EXPECT_EQ(scripted().messageBoxes.shown().size(), 1u) << "one message box";
    }
    EXPECT_TRUE(frame->isOpen());
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    EXPECT_EQ(storedFlags("Scan"), KFCNFGFLAG_PDF) << "nothing written";
    ok();
    EXPECT_FALSE(frame->isOpen());
    EXPECT_EQ(storedFlags("Scan"), KFCNFGFLAG_PDF | KFCNFGFLAG_EMAIL | KFCNFGFLAG_USEREDIT);
}

TEST_F(OptionsPage, PreviewsAndStoresCustomPatterns)
{
    writeEvent("Scan", "Scan.To", KFCNFGFLAG_PDF);
    // The page entry carries the event's Name, "Scan.To", while the event's key is "Scan".
    configureState().DefinedPages = {{0, "Scan.To"}};
    open();
    EXPECT_EQ(pattern().text(), "~KF{BatchID}I{#03b}");
    EXPECT_FALSE(pattern().isEnabled()) << "the internal default is shown greyed";
    // The sample batch id is ABCD, and {#03b} gives 001, where the plain {#b} further down gives
    // 100. The F at the end belongs to no token: it appears while the uniqueness check is on.
    EXPECT_EQ(preview(), "~KFABCDI001F.bmp");
    click(page->button(IDC_CUSTOM_NAMING));
    EXPECT_EQ(pattern().text(), "KF4_{BatchID}_{#b}");
    EXPECT_EQ(preview(), "KF4_ABCD_100F.bmp");

    // A pattern without unique tokens, applied with the check on: the warning lists both insertions.
    pattern().setText("Report{DD}{MM}{Bttn}");
    processEvents();
    // Day 05 and month 01 come from the fixed clock, and {Bttn} drops the dot of "Scan.To". The F
    // follows although the pattern has no page number.
    EXPECT_EQ(preview(), "Report0501ScanToF.bmp");
    scripted().messageBoxes.answer(IDOK);
    ok();
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(scripted().messageBoxes.shown()[0].text,
              "The current filename will not be unique.\nThe batch number {BatchID} has been inserted into the filename.\n"
              "The image number {#b} has been inserted into the filename.");
    // Both missing tokens are appended at the end, batch id first, and the completed pattern is
    // stored, not the typed one.
    EXPECT_EQ(kfreg("Scan", "ButtonTokenFileName"), "Report{DD}{MM}{Bttn}{BatchID}{#b}");
}

TEST_F(OptionsPage, WithoutTheUniquenessCheckPatternsAreStoredAsTyped)
{
    Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0").writeDword("NoCheckForUniqueFileName", 1);
    writeEvent("Scan", "Scan", KFCNFGFLAG_PDF);
    Key::create(HKEY_CURRENT_USER, kEvents + "Scan").writeString("ButtonTokenFileName", "KF4_{BatchID}_{#b}");
    open();
    // The same pattern previews as KF4_ABCD_100F.bmp with the check on; without it the F is left
    // out.
    EXPECT_EQ(preview(), "KF4_ABCD_100.bmp");
    pattern().setText("Plain");
    processEvents();
    ok();
    EXPECT_TRUE(scripted().messageBoxes.shown().empty());
    EXPECT_EQ(kfreg("Scan", "ButtonTokenFileName"), "Plain");
}

TEST_F(OptionsPage, AStoredPatternThatFailsTheChecksGivesWayToTheDefault)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_PDF);
    Key::create(HKEY_CURRENT_USER, kEvents + "Scan").writeString("ButtonTokenFileName", "bad\tname{BatchID}{#b}");
    open();
    EXPECT_EQ(pattern().text(), "KF4_{BatchID}_{#b}") << "a control character is refused like any reserved one";
    // The field shows a replacement, yet the page counts as unchanged, so merely looking at a
    // button does not rewrite its event.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(kfreg("Scan", "ButtonTokenFileName"), "bad\tname{BatchID}{#b}") << "the store changes only on Apply";
}

TEST_F(OptionsPage, TypingInThePatternField)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_PDF);
    // Contains both unique tokens, so the OK at the end brings up no uniqueness warning.
    Key::create(HKEY_CURRENT_USER, kEvents + "Scan").writeString("ButtonTokenFileName", "Ab{BatchID}{#b}");
    open();
    Edit& field = pattern();
    ASSERT_EQ(field.text(), "Ab{BatchID}{#b}");

    // A reserved character: balloon, the field restored, the caret where it was typed.
    field.setSel(1, 1);
    typeText(field, "*");
    processEvents();
    EXPECT_EQ(field.balloonTipText(), "... filenames cannot contain \\ / : * ? \" < >");
    EXPECT_EQ(field.text(), "Ab{BatchID}{#b}");
    EXPECT_EQ(field.getSel(), std::make_pair(1, 1));

    // A token typed by hand is checked only at its "}".
    field.setSel(2, 2);
    typeText(field, "{DD");
    EXPECT_EQ(field.text(), "Ab{DD{BatchID}{#b}");
    // The preview keeps to the last accepted pattern while the braces are unbalanced; {DD} shows
    // up as 05 once the "}" is typed.
    EXPECT_EQ(preview(), "AbABCD100F.bmp") << "no check while typing";
    typeText(field, "}");
    EXPECT_EQ(field.text(), "Ab{DD}{BatchID}{#b}");
    EXPECT_EQ(preview(), "Ab05ABCD100F.bmp");

    // An unknown token: the field returns to the pattern before the "{".
    field.setSel(0, 0);
    typeText(field, "{X}");
    EXPECT_EQ(field.balloonTipText(), "... the token entered is not in the list.");
    EXPECT_EQ(field.text(), "Ab{DD}{BatchID}{#b}");

    // Deleting the "}" of a token deletes the whole token and puts the caret where it began.
    field.setSel(6, 6);
    // Position 6 is just behind the "}" of "Ab{DD}", so Backspace hits the brace. The token began
    // at 2, where the caret ends up.
    pressKey(field, VK_BACK);
    EXPECT_EQ(field.text(), "Ab{BatchID}{#b}");
    EXPECT_EQ(field.getSel(), std::make_pair(2, 2));

    // An accented letter counts as one character: the caret stays behind it.
    field.setSel(2, 2);
    typeText(field, "\xC3\xA4");
    EXPECT_EQ(field.text(), "Ab\xC3\xA4{BatchID}{#b}");
    // The letter takes two bytes in UTF-8; a caret counted in bytes would be at 4.
    EXPECT_EQ(field.getSel(), std::make_pair(3, 3));
    // The literal is split because a hex escape takes in all hex digits that follow, and the A of
    // ABCD would become part of it.
    EXPECT_EQ(preview(), "Ab\xC3\xA4" "ABCD100F.bmp");

    // Emptying the field: the balloon, while the pattern Apply stores stays the previous one.
    field.setSel(0, -1);
    pressKey(field, VK_DELETE);
    EXPECT_EQ(field.balloonTipText(), "... the filename field cannot be empty.");
    // The emptied field and the accepted pattern differ from here on; OK stores the accepted one.
    EXPECT_EQ(page->fileNaming().currentPattern(), "Ab\xC3\xA4{BatchID}{#b}");
    ok();
    EXPECT_EQ(kfreg("Scan", "ButtonTokenFileName"), "Ab\xC3\xA4{BatchID}{#b}");
}

TEST_F(OptionsPage, TooLongPatternsNameTheLimit)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_PDF);
    // Exactly at the limit. It has no unique tokens, but the check that would insert them runs on
    // saving, and this test saves nothing.
    Key::create(HKEY_CURRENT_USER, kEvents + "Scan").writeString("ButtonTokenFileName", std::string(57, 'w'));
    open();
    Edit& field = pattern();
    ASSERT_EQ(field.text(), std::string(57, 'w')) << "57 characters pass";
    field.setSel(57, 57);
    // The 58th character is refused and the field falls back to the 57 accepted ones.
    typeText(field, "w");
    EXPECT_EQ(field.balloonTipText(), "... the filename cannot be longer than 57 characters.");
    EXPECT_EQ(field.text(), std::string(57, 'w'));
}

TEST_F(OptionsPage, InsertedTokensGoBehindTheSelection)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_PDF);
    Key::create(HKEY_CURRENT_USER, kEvents + "Scan").writeString("ButtonTokenFileName", "Scan{BatchID}{#b}");
    open();
    Edit& field = pattern();
    field.setFocus();
    // Selects "Scan". An ordinary paste would replace it; the token must go in at the selection's
    // end, position 4.
    field.setSel(0, 4);
    page->comboBox(IDC_TOKENS).setFocus(); // leaving the field saves its selection
    processEvents();
    page->comboBox(IDC_TOKENS).setCurSel(4); // {DD}
    click(page->button(IDC_INSERT_TOKEN));
    processEvents();
    EXPECT_EQ(field.text(), "Scan{DD}{BatchID}{#b}") << "the selected text stays";
    EXPECT_EQ(preview(), "Scan05ABCD100F.bmp");
    EXPECT_EQ(page->IsPageDirty(), S_OK);
}

TEST_F(OptionsPage, LayoutAndScreenshots)
{
    writeEvent("Scan", "Scan", KFCNFGFLAG_PDF | KFCNFGFLAG_JOBSEP);
    open();
    // Compared with an empty list rather than by its size, so a failure prints the problems found.
    EXPECT_EQ(layoutProblems(frame->window()), std::vector<std::string>{});
    saveScreenshot(frame->window(), "options-page");
    click(page->button(IDC_CUSTOM_NAMING));
    saveScreenshot(frame->window(), "options-page-custom-naming");
}

TEST_F(OptionsPage, TheRegisteredModuleMakesThePageAsKfregShows)
{
    // The environment registers just the store's module, so the page's module has to be registered
    // here before the class can be found.
    ASSERT_EQ(kf::com::runRegistrar({CONFIGURE_MODULE}), 0);
    int status = -1;
    const std::string dump = kf::testing::programOutput({KF_REG, "dump", "HKLM\\Software\\Classes\\TrvKF4.KeyfoldProps"}, &status, true);
    EXPECT_NE(dump.find("KeyfoldProps"), std::string::npos) << dump;
    ComPtr<IPropertyPage> made;
    // The other tests get the page from the factory in open(). This one goes through class
    // activation, which also shows that the registered module loads and hands out the property
    // page interface.
    EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldProps, nullptr, CLSCTX_ALL, IPropertyPage::iid, made.putVoid()), S_OK);
}

} // namespace
} // namespace kf::config
