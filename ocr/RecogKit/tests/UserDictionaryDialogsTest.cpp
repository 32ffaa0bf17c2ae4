// The user dictionary dialogs as the user reaches them: the recognition page's "..." button in the frame
// of ShowOptions2, on the OCR SDK stand-in. The scripted modal runner drives the frame and each dialog
// offscreen; the file dialogs and message boxes are answered by script. The remembered list is read back
// with kfreg, the dictionaries from their files.
#include "interfaces/IKeyfoldGlobalSettings.h"
#include "interfaces/IOCRConversion.h"
#include "interfaces/IOPSDK_Manager.h"
#include "interfaces/IRecogKitSettings.h"
#include "ocr/RecogKit/pages/SdkRecognitionPage.h"
#include "ocr/RecogKit/pages/UserDictionaryDialogs.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace kf::ocr {
namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
namespace fs = std::filesystem;
using kf::ocrsdk::testing::op16Folder;

// The 12xx ids name controls of the files dialog and the 13xx ids controls of the edit dialog. The
// tests look controls up by these numbers through item() and listBox(), so they must equal the ids
// the dialogs give them.
enum : int {
    kFiles = 1201, kSetCurrent = 1202, kEdit = 1203, kAddNew = 1204, kRemove = 1205,
    kWords = 1301, kWord = 1302, kAdd = 1303, kDelete = 1304, kImport = 1305, kExport = 1306,
};
// The full path of the key that rememberPath fills through the settings object under its shorter
// name "OCRSettings\\User Dictionaries". kfreg runs as a separate program and needs the whole
// path, so the two spellings have to change together.
const std::string kRemembered = "HKCU\\Software\\Trevalon\\Keyfold 4.0\\Global\\OCRSettings\\User Dictionaries";

std::vector<std::string> texts(ListBox& list)
{
    std::vector<std::string> all;
    for (int i = 0; i < list.getCount(); ++i) all.push_back(list.getText(i));
    return all;
}

// Compares the whole row text, marker included: a current dictionary is found as "mine [current]",
// not as "mine". The answer -1 for a missing row is what the removal tests check for.
int rowOf(ListBox& list, const std::string& text)
{
    for (int i = 0; i < list.getCount(); ++i)
        if (list.getText(i) == text) return i;
    return -1;
}

class UserDictionaryDialogs : public ::testing::Test {
protected:
    // The order matters: the classes are registered and the install folder is set before the
    // bridge is created, and the bridge exists before its engine is loaded. The assertions are
    // fatal, so a failed step skips the test body.
    void SetUp() override
    {
        ASSERT_EQ(kf::com::runRegistrar({KF_RECOGKIT16, KF_RECOGKIT15, KF_FOLDER_STORE, KF_SHARED_SETTINGS}), 0);
        ::setenv("KF_TEST_INSTALL_FOLDER", op16Folder().parent_path().c_str(), 1);
        ASSERT_EQ(CoCreateInstance(CLSID_OP16SDKGlue, nullptr, CLSCTX_ALL, IOCRConversion::iid, bridge.putVoid()), S_OK);
        // Not a second object: settings is another interface of the bridge, so what a test selects
        // through it belongs to the same object whose ShowOptions2 opens the frame.
        ASSERT_EQ(bridge->QueryInterface(IRecogKit16Settings::iid, settings.putVoid()), S_OK);
        ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL, IKeyfoldGlobalSettings::iid, global.putVoid()),
                  S_OK);
        BSTR file;
        ASSERT_EQ(global->GetOCRConfigurationFile(&file), S_OK);
        // The key is made here, so that rememberPath can write values into it and a test that
        // remembers nothing starts with an empty list.
        ASSERT_EQ(global->CreateSubkey("OCRSettings", "User Dictionaries"), S_OK);
        fs::create_directories(m_work);
    }
    void TearDown() override
    {
        // Teardown also runs when SetUp stopped early, and then bridge can still be null.
        if (bridge) bridge->UnLoadEngine();
        // A script or answer left over means that a dialog, message box or file dialog the test
        // counted on never came up. Without these three checks such a test could pass without
        // having driven anything.
        EXPECT_TRUE(scripted().modal.allRun());
        EXPECT_TRUE(scripted().messageBoxes.allAnswered());
        EXPECT_TRUE(scripted().files.allAnswered());
    }

    // A dictionary file with these lines, remembered under the next number.
    fs::path remember(const std::string& name, const std::string& lines = "")
    {
        const fs::path file = m_work / name;
        // A file that already exists keeps its content, and lines is then ignored.
        if (!fs::exists(file)) kf::testing::writeTestFile(file, lines);
        rememberPath(file.string());
        return file;
    }
    void rememberPath(const std::string& path)
    {
        // The number goes up with each call, even for a path that is already remembered: a, b, a
        // become the values 0, 1 and 2. It does not follow removals made in the dialog, so
        // remember everything before opening it.
        EXPECT_EQ(global->SetRegistryString("OCRSettings\\User Dictionaries", std::to_string(m_values++), path), S_OK);
    }
    // The remembered value, as kfreg reads it; nothing when it is missing.
    std::optional<std::string> value(int number)
    {
        int status = -1;
        std::string out = kf::testing::programOutput({KF_REG, "get", kRemembered, std::to_string(number)}, &status);
        // A failed kfreg call becomes nullopt and not an empty string, so a test can tell a
        // deleted value from one that holds no text.
        if (status != 0) return std::nullopt;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // Opens the frame and clicks "..." on the recognition page; files drives "User Dictionary Files";
    // the frame is then closed with OK.
    void withFilesDialog(std::function<void(Dialog&)> files, std::function<void(PropertyFrame&)> afterwards = {})
    {
        // The runner takes the scripts in the order they are queued, so the frame's script comes
        // first and the files dialog's second. The second runs nested inside the first, during the
        // click on "...". An edit dialog queued from within files comes third.
        scripted().modal.onNextRun([afterwards](ModalSession& session) {
            PropertyFrame& frame = *session.frame();
            processEvents();
            Window page;
            for (const Window& w : frame.pageArea().children())
                if (w.child(IDC_OCR_USERDICT_BROWSE)) page = w;
            ASSERT_TRUE(page);
            // A disabled button could not open the dialog. The other control is clicked only in
            // that case, because a click while the dictionaries are already in use could switch
            // them off again.
            if (!page.child(IDC_OCR_USERDICT_BROWSE).isEnabled()) click(page.child(IDC_OCR_USEDICTS));
            click(page.child(IDC_OCR_USERDICT_BROWSE));
            processEvents();
            // By now the files dialog has closed, so afterwards sees the page as the dialog left
            // it, before OK is pressed.
            if (afterwards) afterwards(frame);
            if (frame.isOpen()) frame.pressOk();
        });
        scripted().modal.onNextRun([files](ModalSession& session) {
            ASSERT_NE(session.dialog(), nullptr);
            processEvents();
            files(*session.dialog());
            // Closes the dialog only if files has not ended it already; a test callback may
            // therefore leave the dialog open or close it.
            if (!session.isEnded()) click(session.dialog()->item(IDC_UD_FILES_CLOSE));
        });
        // Both scripts run inside this call. Callers can pass lambdas that refer to their own
        // locals, and can read the registry and the files as soon as withFilesDialog returns.
        EXPECT_EQ(bridge->ShowOptions2(nullptr, 16), S_OK);
    }
    // The next modal run is the edit dialog, driven by edit and closed.
    static void nextEditDialog(std::function<void(Dialog&)> edit)
    {
        // Has to be queued before the click on the Edit button, since that click runs the dialog
        // and the runner needs its script by then.
        scripted().modal.onNextRun([edit](ModalSession& session) {
            ASSERT_NE(session.dialog(), nullptr);
            processEvents();
            edit(*session.dialog());
            if (!session.isEnded()) click(session.dialog()->item(IDC_UD_EDIT_CLOSE));
        });
    }

    // Must stay declared before m_work, whose initializer reads its path; members are initialized
    // in the order of declaration.
    kf::testing::TempRoot m_root;
    fs::path m_work = m_root.path() / "dictionaries";
    // The number the next remembered path gets. It starts at 0 for each test, as every test has
    // its own fixture object.
    int m_values = 0;
    ComPtr<IOCRConversion> bridge;
    ComPtr<IRecogKit16Settings> settings;
    ComPtr<IKeyfoldGlobalSettings> global;
};

TEST_F(UserDictionaryDialogs, ANewDictionaryIsCreatedRememberedAndMadeCurrent)
{
    // Only a path at this point. The file must come from the dialog after the scripted Yes, which
    // the exists check at the end confirms.
    const fs::path mine = m_work / "mine.ud";
    withFilesDialog(
        [&](Dialog& d) {
            ListBox& list = d.listBox(kFiles);
            // With nothing remembered the list still holds the "[none]" row. It is current and
            // selected, but it is no dictionary, so Edit and Remove stay disabled.
            EXPECT_EQ(texts(list), (std::vector<std::string>{"[none] [current]"}));
            EXPECT_EQ(list.getCurSel(), 0);
            EXPECT_FALSE(d.item(kEdit).isEnabled());
            EXPECT_FALSE(d.item(kRemove).isEnabled());
            EXPECT_EQ(layoutProblems(d.window()), std::vector<std::string>{});
            saveScreenshot(d.window(), "user-dictionary-files");
            pressKey(list, VK_ESCAPE);
            EXPECT_TRUE(d.isWindow()) << "Esc does nothing";

            // Both answers are queued ahead of the click, because the file dialog and the question
            // appear while the click is still being handled.
            scripted().files.choose(mine.string());
            scripted().messageBoxes.answer(IDYES); // create it?
            click(d.item(kAddNew));
            ASSERT_EQ(scripted().files.shown().size(), 1u);
            const FileDialogRequest& request = scripted().files.shown()[0];
            EXPECT_EQ(request.title, "Add New User Dictionary");
            ASSERT_EQ(request.filters.size(), 3u);
            EXPECT_EQ(request.filters[0].patterns, "*.ud");
            EXPECT_TRUE(request.flags & OFN_CREATEPROMPT);
            EXPECT_EQ(texts(list), (std::vector<std::string>{"[none] [current]", "mine"}))
                << "the new dictionary exists, so it is listed";
            // Adding only lists the dictionary; "[none]" is still current. The marker moves to row
            // 1 once that row is selected and Set Current is clicked.
            selectRow(list, 1);
            EXPECT_TRUE(d.item(kSetCurrent).isEnabled());
            click(d.item(kSetCurrent));
            EXPECT_EQ(texts(list), (std::vector<std::string>{"[none]", "mine [current]"}));
        },
        [&](PropertyFrame&) {});
    // The first remembered dictionary takes number 0.
    EXPECT_EQ(value(0), mine.string());
    EXPECT_TRUE(fs::exists(mine));
    std::string selected;
    ASSERT_EQ(settings->GetSelectedUserDict(0, &selected), S_OK);
    EXPECT_EQ(selected, mine.string()) << "the page applied the dialog's choice";
}

TEST_F(UserDictionaryDialogs, TheEditorAddsImportsExportsAndSavesOnClose)
{
    const fs::path dictionary = remember("words.ud", "alpha\nbeta\n");
    const fs::path list = m_work / "list.txt";
    const std::string longLine(70, 'x');
    // Five lines that yield four words: "gamma", the two pieces of the 70-character line, and
    // "delta" without its spaces. The empty line and the line of blanks give none.
    kf::testing::writeTestFile(list, "gamma\n\n   \n" + longLine + "\n  delta  \n");
    // The dot in the folder's name is deliberate: a search for an extension over the whole path
    // would find ".files" and leave the exported name without .ud.
    const fs::path folder = m_work / "my.files";
    fs::create_directories(folder);
    withFilesDialog([&](Dialog& d) {
        ListBox& files = d.listBox(kFiles);
        selectRow(files, rowOf(files, "words"));
        EXPECT_TRUE(d.item(kEdit).isEnabled());
        nextEditDialog([&](Dialog& e) {
            EXPECT_EQ(e.window().text(), "Edit User Dictionary - words");
            ListBox& words = e.listBox(kWords);
            EXPECT_EQ(texts(words), (std::vector<std::string>{"alpha", "beta"}));
            EXPECT_EQ(layoutProblems(e.window()), std::vector<std::string>{});
            saveScreenshot(e.window(), "edit-user-dictionary");
            // The blanks around the word must be dropped; the list further down shows plain
            // "epsilon".
            typeText(e.item(kWord), "  epsilon ");
            EXPECT_TRUE(e.item(kAdd).isEnabled());
            click(e.item(kAdd));
            EXPECT_EQ(e.item(kWord).text(), "");
            EXPECT_FALSE(e.item(kAdd).isEnabled());
            selectRow(words, rowOf(words, "beta"));
            click(e.item(kDelete));

            // At this point the list is alpha and epsilon, since beta was deleted. The import has
            // to add to these and keep the list sorted, not replace them.
            scripted().files.choose(list.string());
            click(e.item(kImport));
            EXPECT_EQ(texts(words), (std::vector<std::string>{"alpha", "delta", "epsilon", "gamma", std::string(6, 'x'),
                                                              std::string(64, 'x')}))
                << "a 70-character line is a word of 64 and one of 6; blank lines add nothing";

            scripted().files.choose((folder / "words").string());
            click(e.item(kExport));
            pressKey(words, VK_ESCAPE);
            EXPECT_TRUE(e.isWindow()) << "Esc does nothing";
        });
        click(d.item(kEdit));
    });
    EXPECT_TRUE(fs::exists(folder / "words.ud")) << "the name without a dot gets .ud in the folder my.files";
    // Read after both dialogs have closed, because the edits reach the file when the editor
    // closes. The search looks for the words only and does not fix their order or the file's
    // layout.
    const std::string saved = kf::core::readFile(dictionary);
    for (const char* word : {"alpha", "gamma", "delta", "epsilon"}) EXPECT_NE(saved.find(word), std::string::npos) << word;
    EXPECT_EQ(saved.find("beta"), std::string::npos);
}

TEST_F(UserDictionaryDialogs, AWordListThatIsNoWordListIsRefusedAndNothingIsAdded)
{
    remember("words.ud", "alpha\n");
    struct Case {
        const char* why;
        std::string content;
    };
    // Both files begin with the valid word "good", so an import that stopped halfway would show up
    // in the list. The literal is split after \xfe because a hex escape would otherwise swallow
    // the following d. The length 10 counts five characters for each line, and without it the
    // string would end at the NUL.
    const Case cases[] = {{"invalid UTF-8", "good\nb\xff\xfe" "d\n"}, {"a NUL byte", std::string("good\nba\0d\n", 10)}};
    // Both cases edit the same words.ud, so the second also depends on the first having left it as
    // it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path bad = m_work / "bad.txt";
        kf::testing::writeTestFile(bad, c.content);
        withFilesDialog([&](Dialog& d) {
            ListBox& files = d.listBox(kFiles);
            selectRow(files, rowOf(files, "words"));
            nextEditDialog([&](Dialog& e) {
                scripted().files.choose(bad.string());
                scripted().messageBoxes.answer(IDOK);
                click(e.item(kImport));
                ASSERT_FALSE(scripted().messageBoxes.shown().empty());
                // The last box is the one from this case; the scripted record may still hold the
                // box of the case before.
                EXPECT_EQ(scripted().messageBoxes.shown().back().caption, "Invalid Word List");
                EXPECT_EQ(texts(e.listBox(kWords)), (std::vector<std::string>{"alpha"}));
            });
            click(d.item(kEdit));
        });
        EXPECT_EQ(kf::core::readFile(m_work / "words.ud"), "alpha\n") << "nothing lost";
    }
}

TEST_F(UserDictionaryDialogs, RemovingFillsTheGapWithTheLastValue)
{
    // These become the values 0, 1 and 2. Removing b frees 1, so c moves from 2 to 1 and 2
    // disappears; the numbers stay without a hole.
    const fs::path a = remember("a.ud"), b = remember("b.ud"), c = remember("c.ud");
    withFilesDialog([&](Dialog& d) {
        ListBox& files = d.listBox(kFiles);
        selectRow(files, rowOf(files, "b"));
        click(d.item(kRemove));
        EXPECT_EQ(texts(files), (std::vector<std::string>{"[none] [current]", "a", "c"}));
    });
    EXPECT_EQ(value(0), a.string());
    EXPECT_EQ(value(1), c.string()) << "the last value moved into the gap";
    EXPECT_EQ(value(2), std::nullopt);
}

TEST_F(UserDictionaryDialogs, APathRememberedTwiceNeedsTwoRemovals)
{
    const fs::path a = remember("a.ud");
    remember("b.ud");
    // The values are now 0 = a, 1 = b, 2 = a. Whichever a goes first, 0 = a and 1 = b remain. The
    // second removal moves b to 0 and deletes 1, which the checks at the end expect.
    rememberPath(a.string());
    withFilesDialog([&](Dialog& d) {
        ListBox& files = d.listBox(kFiles);
        EXPECT_EQ(texts(files), (std::vector<std::string>{"[none] [current]", "a", "b"})) << "listed once";
        selectRow(files, rowOf(files, "a"));
        click(d.item(kRemove));
        EXPECT_NE(rowOf(files, "a"), -1) << "still remembered once";
        selectRow(files, rowOf(files, "a"));
        click(d.item(kRemove));
        EXPECT_EQ(rowOf(files, "a"), -1);
    });
    EXPECT_EQ(value(0), (m_work / "b.ud").string());
    EXPECT_EQ(value(1), std::nullopt);
}

TEST_F(UserDictionaryDialogs, APathNoLongerRememberedRemovesNothing)
{
    // Here a is value 0 and b value 1. Once 0 has been overwritten, a removal that trusted the
    // row's old number would delete other and move b into its place.
    const fs::path a = remember("a.ud"), b = remember("b.ud");
    const fs::path other = m_work / "other.ud";
    kf::testing::writeTestFile(other, "");
    withFilesDialog([&](Dialog& d) {
        // Another program changes the remembered list while the dialog is open.
        ASSERT_EQ(global->SetRegistryString("OCRSettings\\User Dictionaries", "0", other.string()), S_OK);
        ListBox& files = d.listBox(kFiles);
        // The list still shows a although the registry no longer holds it, and that mismatch is
        // what the click on Remove has to cope with.
        selectRow(files, rowOf(files, "a"));
        click(d.item(kRemove));
    });
    EXPECT_EQ(value(0), other.string());
    EXPECT_EQ(value(1), b.string()) << "the last value was neither moved nor deleted";
}

TEST_F(UserDictionaryDialogs, ACurrentDictionaryGoneFromDiskLeavesTheRecognitionPageWithNone)
{
    const fs::path gone = remember("gone.ud", "alpha\n");
    const fs::path plain = remember("plainname", "beta\n");
    // Selected before the frame opens, so that the dialog starts with gone as the current
    // dictionary.
    ASSERT_EQ(settings->SetSelectedUserDict(0, gone.string()), S_OK);
    // Answers the warning that is due once the files dialog has closed, and which the second
    // callback checks.
    scripted().messageBoxes.answer(IDOK);
    withFilesDialog(
        [&](Dialog& d) {
            ListBox& files = d.listBox(kFiles);
            EXPECT_EQ(texts(files), (std::vector<std::string>{"[none]", "gone [current]", "plainname"}))
                << "a file name without an extension is shown whole";
            // The file goes only after it was listed as current, so its absence has to be noticed
            // later, when the page takes over the dialog's choice.
            fs::remove(gone);
        },
        [&](PropertyFrame& frame) {
            ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
            EXPECT_EQ(scripted().messageBoxes.shown()[0].caption, "Selected User Dictionary Unavailable");
            for (const Window& w : frame.pageArea().children())
                if (w.child(IDC_OCR_USERDICT)) {
                    ComboBox combo;
                    combo.bind(w.child(IDC_OCR_USERDICT));
                    EXPECT_EQ(combo.getLBText(combo.getCurSel()), "[none]");
                    EXPECT_EQ(combo.getCount(), 2) << "[none] and plainname";
                }
        });
    // The preset text proves that the call really wrote an empty selection and did not just leave
    // the string alone.
    std::string selected = "unchanged";
    settings->GetSelectedUserDict(0, &selected);
    EXPECT_EQ(selected, "") << "no user dictionary selected";
}

} // namespace
} // namespace kf::ocr
