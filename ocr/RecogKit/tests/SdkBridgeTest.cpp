// The SDK bridges of RecogKit16 and RecogKit15 over the OCR SDK stand-in: the bridge contract, and the
// bridge's own rules for pages, formats, progress, settings and user dictionaries. The modules are
// registered with kfregsvr under the test's KEYFOLD_ROOT and created through the class table.
#include "interfaces/IKeyfoldGlobalSettings.h"
#include "interfaces/IOPSDK_Manager.h"
#include "interfaces/IRecogKitSettings.h"
#include "ocr/testing/OcrContractSuite.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;
using kf::devicekit::ColourMode;

// Half-height pages keep the recognition time down; the text is of the same kind.
constexpr int kPageHeight = 900;
// The same number goes to LoadEngine and into the filter of the ProgressThread window. If the two
// differed, the reports would arrive and be dropped.
constexpr std::uint32_t kProgressMessage = WM_USER + 0x31;

// Registers the two modules, the settings store stand-in that names the installation folder, and the
// global settings; the engine is present until makeEngineAbsent.
void registerBridges()
{
    // An ASSERT leaves only the function it stands in. When registration fails, the variable below
    // is not set and the failure is recorded, but the caller still goes on.
    ASSERT_EQ(kf::com::runRegistrar({KF_RECOGKIT16, KF_RECOGKIT15, KF_FOLDER_STORE, KF_SHARED_SETTINGS}), 0);
    ::setenv("KF_TEST_INSTALL_FOLDER", op16Folder().parent_path().c_str(), 1);
}

// Switching needs no new registration, since the folder store looks the variable up at each
// question.
void makeEnginePresent() { ::setenv("KF_TEST_INSTALL_FOLDER", op16Folder().parent_path().c_str(), 1); }

// The folder named here exists but is empty, so what is missing is the engine, not the
// installation folder.
void makeEngineAbsent()
{
    // The result of getenv goes straight into a path, so KEYFOLD_ROOT must be set before this is
    // called.
    const fs::path empty = fs::path(std::getenv("KEYFOLD_ROOT")) / "no-sdk";
    // An existing folder is no error here, so the function can be called again under the same
    // root.
    fs::create_directories(empty);
    ::setenv("KF_TEST_INSTALL_FOLDER", empty.c_str(), 1);
}

fs::path writeTwoPages(const fs::path& folder)
{
    const fs::path file = folder / "two.tif";
    // Each number in the list makes one page, so this file has two. The flag after the list is
    // true for a blank page, as in the tests that write one.
    writePageFile(file, PageFormat::Group4Tiff, ColourMode::Bitonal, {41, 42}, false, kPageHeight);
    return file;
}

// The parameters are the points where the two bridges differ; what is set in the body holds for
// both. A rule that comes to differ between them has to move into the parameters.
kf::ocr::testing::OcrBridgeRow row(const char* bridge, const CLSID& clsid, const char* name, LONG priority, bool takes65544)
{
    kf::ocr::testing::OcrBridgeRow r;
    r.bridge = bridge;
    r.clsid = clsid;
    r.name = name;
    r.priority = priority;
    r.supportedTypes = kOcrTypesOmniPage;
    r.absentResult = E_NOTIMPL;
    r.accepts65544 = takes65544;
    r.writesSearchablePdf = true;
    r.keepsPresetWaitHint = true;
    // The row holds pointers to these functions, so building it registers nothing and leaves the
    // environment alone until the suite calls them.
    r.setUp = registerBridges;
    r.makeEnginePresent = makeEnginePresent;
    r.makeEngineAbsent = makeEngineAbsent;
    r.writePages = writeTwoPages;
    return r;
}

using kf::ocr::testing::OcrContract;
// Each contract test runs twice, once for each row, and bridgeName supplies the suffix that tells
// the two runs apart.
INSTANTIATE_TEST_SUITE_P(SdkBridges, OcrContract,
                         ::testing::Values(row("RecogKit16", CLSID_OP16SDKGlue, "OmniPage 16 Capture SDK", 1620, true),
                                           row("RecogKit15", CLSID_OP15SDKGlue, "OmniPage 15 Capture SDK", 1000, false)),
                         kf::ocr::testing::bridgeName);

// Gives bare names, without going into subfolders. A directory is iterated in no fixed order, and
// the set makes the result comparable with a written list. One comparison covers both missing
// files and files left over.
std::set<fs::path> filesIn(const fs::path& folder)
{
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename());
    return out;
}

// A window on a thread of its own, as a client's progress window is: it records every report and
// answers percent reports with percentReply.
class ProgressThread {
public:
    struct Report { WPARAM what; LPARAM value; };

    // Returns only when the window exists, so window() is valid from the start. The window is
    // created on the new thread because its messages are delivered to the thread that made it.
    explicit ProgressThread(LRESULT percentReply = 0)
    {
        std::promise<HWND> created;
        auto window = created.get_future();
        // The thread starts in the body, not in the initialiser list: m_mutex and m_reports are
        // declared after m_thread and would not be constructed yet when the handler uses them.
        m_thread = std::thread([this, percentReply, &created] {
            HWND hwnd = kf::msg::createWindow([this, percentReply](HWND, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
                // Other messages are answered with 0 and not recorded, so a test can rely on the
                // first and last entry being reports.
                if (message != kProgressMessage) return 0;
                std::lock_guard lock(m_mutex);
                m_reports.push_back({w, l});
                // Only percent reports get the chosen reply. With 1 the conversion is cancelled,
                // as the last block of the progress test shows; stage, page and end reports are
                // always answered with 0.
                return w == OCR_PROGRESS_PERCENT ? percentReply : 0;
            });
            created.set_value(hwnd);
            // GetMessage gives 0 for WM_QUIT and -1 for an error; the comparison with 0 in the
            // loop ends it in both cases.
            MSG msg;
            while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
            // A window can be destroyed only by the thread that created it, so this happens here
            // and not in the destructor.
            DestroyWindow(hwnd);
        });
        m_window = window.get();
    }
    // WM_QUIT is posted to the window's thread, because PostQuitMessage would end the loop of the
    // calling thread instead. The join has to come before the members go, as the handler uses the
    // mutex and the list through this.
    ~ProgressThread()
    {
        PostThreadMessage(GetWindowThreadProcessId(m_window, nullptr), WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND window() const { return m_window; }
    // Hands out a copy made under the lock, so a test can walk through it while the window thread
    // may still be adding reports.
    std::vector<Report> reports() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    std::thread m_thread;
    HWND m_window = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Report> m_reports;
};

// m_root is constructed with the fixture, before SetUp runs, so each test registers the modules
// and writes its files under a root of its own.
class SdkBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Also sets the installation folder again, which undoes a makeEngineAbsent from an earlier
        // test in the same process.
        registerBridges();
        m_work = m_root.path() / "work";
        fs::create_directories(m_work);
    }
    // Runs even when a test stops at a failed ASSERT. Otherwise the next engine to start in this
    // process would still find the fault script's path.
    void TearDown() override { ::unsetenv("KF_OCRSDK_FAULTS"); }

    // ASSERT macros need a function that returns void, so a failed creation is only recorded here
    // and the test goes on with what the pointer holds.
    static ComPtr<IOCRConversion> create(const CLSID& clsid = CLSID_OP16SDKGlue)
    {
        ComPtr<IOCRConversion> bridge;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IOCRConversion::iid, bridge.putVoid()), S_OK);
        return bridge;
    }
    // This is a second interface of the same object, not a second bridge: LoadEngine on the bridge
    // decides what the settings calls answer.
    static ComPtr<IRecogKit16Settings> settingsOf(const ComPtr<IOCRConversion>& bridge)
    {
        ComPtr<IRecogKit16Settings> settings;
        EXPECT_EQ(bridge->QueryInterface(IRecogKit16Settings::iid, settings.putVoid()), S_OK);
        return settings;
    }
    static ComPtr<IKeyfoldGlobalSettings> globalSettings()
    {
        ComPtr<IKeyfoldGlobalSettings> settings;
        EXPECT_EQ(CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL, IKeyfoldGlobalSettings::iid,
                                   settings.putVoid()), S_OK);
        return settings;
    }
    // Form feeds separate the pages of a text output.
    static int pagesOf(const fs::path& text)
    {
        // The separators stand between pages, so two form feeds mean three pages. A blank last
        // page still counts through the form feed before it, and an empty file counts as one page.
        const std::string bytes = kf::core::readFile(text);
        return 1 + static_cast<int>(std::count(bytes.begin(), bytes.end(), '\f'));
    }

    kf::testing::TempRoot m_root;
    fs::path m_work;
};

TEST_F(SdkBridge, RegistersBothBridgesInTheOcrCategory)
{
    const auto bridges = kf::com::classesImplementingCategory(CATID_KeyfoldOcrBridge);
    // Compared as sets, since the order in which the category lists its classes does not matter.
    EXPECT_EQ(std::set<CLSID>(bridges.begin(), bridges.end()), (std::set<CLSID>{CLSID_OP16SDKGlue, CLSID_OP15SDKGlue}));
    // The name without a number and the one with its version must both lead to the same class.
    for (const char* progId : {"TrvKF4.OCRGlue.OP16.SDK", "TrvKF4.OCRGlue.OP16.SDK.1"}) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
        EXPECT_EQ(clsid, CLSID_OP16SDKGlue);
    }
    // Each bridge answers its own settings interface only.
    auto op15 = create(CLSID_OP15SDKGlue);
    ComPtr<IUnknown> settings;
    EXPECT_EQ(op15->QueryInterface(IRecogKit15Settings::iid, settings.putVoid()), S_OK);
    EXPECT_EQ(create()->QueryInterface(IRecogKit15Settings::iid, settings.putVoid()), E_NOINTERFACE);
}

TEST_F(SdkBridge, AddsEveryPageOfAFileAndBlankPagesUnrecognised)
{
    const fs::path tiff = writeTwoPages(m_work);
    const fs::path blank = m_work / "blank.png";
    writePageFile(blank, PageFormat::Png, ColourMode::Grey, {43}, true, kPageHeight);
    auto bridge = create();
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
    const fs::path out = m_work / "out.txt";
    ASSERT_EQ(bridge->StartConversion(tiff.string(), out.string()), S_OK);
    ASSERT_EQ(bridge->ContinueConversion(blank.string()), S_OK);
    ASSERT_EQ(bridge->FinishConversion(), S_OK);
    EXPECT_EQ(pagesOf(out), 3);
    const std::string text = kf::core::readFile(out);
    EXPECT_EQ(text.back(), '\f') << "the blank page is in the document, without text";
    // Tesseract reads the same TIFF as a reference. Its output lands in the work folder as
    // cli.txt, which is why the file list below includes that name.
    const auto expected = tesseractPages(tiff, m_work / "cli");
    ASSERT_EQ(expected.size(), 2u) << "fixture: tesseract reads both pages";
    // Words are compared instead of bytes, because the page separators and the layout of the two
    // outputs may differ.
    EXPECT_EQ(wordsOf(text), wordsOf(expected[0] + "\n" + expected[1]));
    EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"two.tif", "blank.png", "out.txt", "cli.txt"})) << "no work file left";
    bridge->UnLoadEngine();
}

TEST_F(SdkBridge, AFailingPageFailsItsCallAndTheDocumentGoesOn)
{
    const fs::path tiff = writeTwoPages(m_work);
    const fs::path good = m_work / "good.png";
    writePageFile(good, PageFormat::Png, ColourMode::Grey, {44}, false, kPageHeight);
    const std::string png = kf::core::readFile(good);
    const fs::path damaged = m_work / "damaged.png";
    // Half of the file still begins with the PNG signature, so it passes for a PNG at first sight
    // and fails only when the picture is read.
    kf::testing::writeTestFile(damaged, png.substr(0, png.size() / 2));
    auto bridge = create();
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
    const fs::path out = m_work / "out.txt";
    ASSERT_EQ(bridge->StartConversion(tiff.string(), out.string()), S_OK);
    // The page that was not added is missing from the document: the call says so.
    EXPECT_EQ(bridge->ContinueConversion(damaged.string()), E_FAIL);
    // The engine must still be usable after the failed page. Compare the test where the first page
    // of a document fails, which stops the engine.
    ASSERT_EQ(bridge->ContinueConversion(good.string()), S_OK);
    ASSERT_EQ(bridge->FinishConversion(), S_OK);
    EXPECT_EQ(pagesOf(out), 3) << "the two TIFF pages and the good page";
    EXPECT_TRUE(fs::exists(damaged)) << "the page files stay";
    EXPECT_FALSE(fs::exists(out.string() + ".opd"));
    bridge->UnLoadEngine();
}

TEST_F(SdkBridge, ReleasedWithADocumentOpenWritesNothingAndDropsTheWorkFile)
{
    const fs::path tiff = writeTwoPages(m_work);
    const fs::path out = m_work / "out.txt";
    {
        // The scope ends with neither FinishConversion nor UnLoadEngine, so the release of the
        // last reference alone has to close the document.
        auto bridge = create();
        ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
        ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
        ASSERT_EQ(bridge->StartConversion(tiff.string(), out.string()), S_OK);
        ASSERT_TRUE(fs::exists(out.string() + ".opd")) << "fixture: the document is open";
    }
    EXPECT_EQ(filesIn(m_work), std::set<fs::path>{"two.tif"});
}

TEST_F(SdkBridge, AFirstPageThatStopsTheEngineEndsItsDocumentWithIt)
{
    const fs::path damaged = m_work / "damaged.tif";
    // The content has no TIFF signature, so the file cannot be opened at all, whatever its
    // extension says.
    kf::testing::writeTestFile(damaged, "no picture");
    const fs::path out = m_work / "out.txt";
    auto bridge = create();
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
    EXPECT_EQ(bridge->StartConversion(damaged.string(), out.string()), E_FAIL);
    // The page could not be opened, which quits the engine: its document is closed there and then (it was
    // left to the bridge's release before, and never freed once UnLoadEngine had dropped the entries).
    EXPECT_EQ(filesIn(m_work), std::set<fs::path>{"damaged.tif"}) << "no work file while the bridge lives";
    // With its document gone there is nothing to finish, so the call has to fail instead of
    // writing an empty output.
    EXPECT_EQ(bridge->FinishConversion(), E_FAIL);
    bridge->UnLoadEngine();
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(SdkBridge, AnUnknownFormatStopsTheEngineUntilTheNextLoad)
{
    const fs::path tiff = writeTwoPages(m_work);
    auto bridge = create();
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    // The refusal lasts: after it StartConversion fails, and so does a valid format. Only a new
    // LoadEngine clears it, and no UnLoadEngine is needed before that.
    EXPECT_EQ(bridge->SelectOutputFormat(4096), E_FAIL);
    EXPECT_EQ(bridge->StartConversion(tiff.string(), (m_work / "a.txt").string()), E_FAIL);
    EXPECT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), E_FAIL) << "still stopped";
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
    ASSERT_EQ(bridge->StartConversion(tiff.string(), (m_work / "b.txt").string()), S_OK);
    EXPECT_EQ(bridge->FinishConversion(), S_OK);
    EXPECT_FALSE(fs::exists(m_work / "a.txt"));
    EXPECT_TRUE(fs::exists(m_work / "b.txt"));
    bridge->UnLoadEngine();
}

TEST_F(SdkBridge, RemakesTheEnginesWorkFolderWhenItWasDeletedBetweenDocuments)
{
    const fs::path tiff = writeTwoPages(m_work);
    const fs::path session = m_work / "RuriDidi" / "OmniPageCSDK16.0" / "session";
    // Makes the session folder with its parents and something inside it, all in one call.
    fs::create_directories(session / "OPD1.tmp");
    const fs::path script = m_root.path() / "faults";
    kf::testing::writeTestFile(script, "scratch " + session.string() + "\n");
    ::setenv("KF_OCRSDK_FAULTS", script.c_str(), 1);
    auto bridge = create();
    // Without this, an engine already running would go on without the script; LoadEngine has to
    // start it afresh.
    bridge->UnLoadEngine();   // the engine reads the fault script when it starts
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
    ASSERT_EQ(bridge->StartConversion(tiff.string(), (m_work / "first.txt").string()), S_OK);
    ASSERT_EQ(bridge->FinishConversion(), S_OK);

    // The engine stays loaded while its folder disappears, so the second document cannot rely on
    // anything made at start.
    fs::remove_all(session);
    ASSERT_EQ(bridge->StartConversion(tiff.string(), (m_work / "second.txt").string()), S_OK);
    ASSERT_EQ(bridge->FinishConversion(), S_OK);
    EXPECT_TRUE(fs::is_directory(session)) << "made again with its parents";
    EXPECT_TRUE(fs::exists(m_work / "second.txt"));
    bridge->UnLoadEngine();
}

TEST_F(SdkBridge, ReportsStagePagesPercentsAndEndToAWindowOnAnotherThread)
{
    const fs::path tiff = writeTwoPages(m_work);
    // A manual-reset event that starts unset: once set, it stays so for every report until
    // ResetEvent, however often it is looked at.
    const HANDLE busy = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
        // The window is declared before the bridge and so outlives it. Reports sent while the
        // bridge is released still find a window.
        ProgressThread progress;
        auto bridge = create();
        ASSERT_EQ(bridge->LoadEngine(progress.window(), kProgressMessage, busy), S_OK);
        ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
        ASSERT_EQ(bridge->StartConversion(tiff.string(), (m_work / "out.txt").string()), S_OK);
        ASSERT_EQ(bridge->FinishConversion(), S_OK);
        bridge->UnLoadEngine();
        const auto reports = progress.reports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front().what, OCR_PROGRESS_STAGE);
        EXPECT_EQ(reports.front().value, kOcrStageRecognising);
        EXPECT_EQ(reports.back().what, OCR_PROGRESS_END);
        EXPECT_EQ(reports.back().value, kOcrEndDone);
        std::vector<LPARAM> pages;
        // Starts below the range, so a run without percent reports fails the check on the last
        // value.
        LPARAM lastPercent = -1;
        for (const auto& r : reports) {
            if (r.what == OCR_PROGRESS_PAGE) pages.push_back(r.value);
            if (r.what == OCR_PROGRESS_PERCENT) {
                EXPECT_GE(r.value, 0);
                EXPECT_LE(r.value, 100);
                lastPercent = r.value;
            }
        }
        // Pages are numbered from 1 and reported once each, in order.
        EXPECT_EQ(pages, (std::vector<LPARAM>{1, 2}));
        EXPECT_GT(lastPercent, 80) << "the last page's step 5 ends near 100";
    }
    {
        // With the event set the bridge sends no reports. The window would answer 1, which
        // cancels, so the success below shows that it was never asked.
        SetEvent(busy);
        ProgressThread progress(1);
        auto bridge = create();
        ASSERT_EQ(bridge->LoadEngine(progress.window(), kProgressMessage, busy), S_OK);
        ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
        ASSERT_EQ(bridge->StartConversion(tiff.string(), (m_work / "busy.txt").string()), S_OK);
        EXPECT_EQ(bridge->FinishConversion(), S_OK) << "no message, so no cancelling reply";
        EXPECT_TRUE(progress.reports().empty());
        bridge->UnLoadEngine();
    }
    {
        // Same window reply as in the block before; only the event differs, so now the reply gets
        // through and cancels.
        ResetEvent(busy);
        ProgressThread progress(1);
        auto bridge = create();
        ASSERT_EQ(bridge->LoadEngine(progress.window(), kProgressMessage, busy), S_OK);
        ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
        // Taken after the earlier blocks, so it holds two.tif, out.txt and busy.txt. The cancelled
        // run must add nothing to these.
        const auto before = filesIn(m_work);
        // The result is not checked, as the test fixes only what FinishConversion answers after a
        // cancel.
        bridge->StartConversion(tiff.string(), (m_work / "cancelled.txt").string());
        EXPECT_EQ(bridge->FinishConversion(), E_UNEXPECTED);
        EXPECT_EQ(filesIn(m_work), before) << "no output, no work file, no companion";
        bridge->UnLoadEngine();
    }
    CloseHandle(busy);
}

TEST_F(SdkBridge, KnownUserDictionariesStopAtTheFirstMissingValueAndKeepOnlyFilesThatOpen)
{
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(m_work / ("d" + std::to_string(i) + ".ud"));
        kf::testing::writeTestFile(files.back(), "word" + std::to_string(i) + "\n");
    }
    auto global = globalSettings();
    // The OCR settings key exists once the OCR settings file has been named.
    BSTR settingsFile;
    ASSERT_EQ(global->GetOCRConfigurationFile(&settingsFile), S_OK);
    ASSERT_EQ(global->CreateSubkey("OCRSettings", "User Dictionaries"), S_OK);
    // The values 0, 1 and 3 get d0, d1 and d3. The gap at 2 hides d3, although its file exists and
    // is valid.
    for (int i : {0, 1, 3}) ASSERT_EQ(global->SetRegistryString("OCRSettings\\User Dictionaries", std::to_string(i), files[i].string()), S_OK);

    auto bridge = create();
    auto settings = settingsOf(bridge);
    std::vector<std::string> paths;
    LONG count = 0, read = 0;
    // Works before LoadEngine, since the list comes from the global settings and not from the
    // engine.
    ASSERT_EQ(settings->GetUserDicts(&paths, &count, &read), S_OK);
    EXPECT_EQ(paths, (std::vector<std::string>{files[0].string(), files[1].string()})) << "reading stops at the missing \"2\"";
    EXPECT_EQ(count, 2);
    EXPECT_EQ(read, 2);

    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    ASSERT_EQ(settings->SetSelectedUserDict(0, files[1].string()), S_OK);
    fs::remove(files[1]);
    // A value that is not empty, so the empty answer below shows that the call has written it.
    std::string selected = "untouched";
    ASSERT_EQ(settings->GetSelectedUserDict(0, &selected), S_OK);
    EXPECT_EQ(selected, "") << "a deleted file drops out at once";
    ASSERT_EQ(settings->GetUserDicts(&paths, &count, &read), S_OK);
    EXPECT_EQ(count, 2) << "the cached list stands until it is released";
    ASSERT_EQ(settings->ReleaseUserDicts(), S_OK);
    ASSERT_EQ(settings->GetUserDicts(&paths, &count, &read), S_OK);
    EXPECT_EQ(paths, std::vector<std::string>{files[0].string()});
    // The two counts differ here: values 0 and 1 are read before the gap, but d1 is deleted, so
    // one path stays in the list.
    EXPECT_EQ(read, 2);
    settings->SetSelectedUserDict(0, "");
    bridge->UnLoadEngine();
}

TEST_F(SdkBridge, UserDictionaryEditsReachOnlyTheFilesTheyAreSavedTo)
{
    const fs::path chosen = m_work / "chosen.ud";
    const fs::path edited = m_work / "edited.ud";
    const fs::path prose = m_work / "prose.txt";
    kf::testing::writeTestFile(chosen, "kept\n");
    kf::testing::writeTestFile(edited, "alpha\n");
    kf::testing::writeTestFile(prose, "this is no word list\n");
    auto bridge = create();
    auto settings = settingsOf(bridge);
    // Neither 0 nor 1, so an answer that was never written cannot pass for a real one.
    LONG valid = -1;
    EXPECT_EQ(settings->IsValidUserDict(chosen.string(), &valid), E_FAIL) << "the engine is not loaded";
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    ASSERT_EQ(settings->SetSelectedUserDict(0, chosen.string()), S_OK);

    struct Case { const char* why; fs::path file; LONG valid; };
    const Case cases[] = {{"a word list", edited, 1}, {"prose", prose, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The verdict is in valid, not in the result: prose gives S_OK with 0. E_FAIL is kept for
        // a check that could not be made, as above without the engine.
        ASSERT_EQ(settings->IsValidUserDict(c.file.string(), &valid), S_OK);
        EXPECT_EQ(valid, c.valid);
        std::string selected;
        ASSERT_EQ(settings->GetSelectedUserDict(0, &selected), S_OK);
        EXPECT_EQ(selected, chosen.string()) << "the bridge's own choice is untouched";
    }

    const fs::path exported = m_work / "export.ud";
    EXPECT_EQ(settings->ExportUserDict(exported.string()), S_OK);
    EXPECT_FALSE(fs::exists(exported)) << "nothing open for maintenance: nothing written";

    std::vector<std::string> words;
    LONG count = 0;
    // Opens the dictionary for maintenance. The add, remove and export calls that follow work on
    // this open copy until UnloadUserDict, where an empty path drops the changes and a path saves
    // them to that file.
    ASSERT_EQ(settings->LoadUserDict(edited.string(), &words, &count), S_OK);
    EXPECT_EQ(words, std::vector<std::string>{"alpha"});
    EXPECT_EQ(settings->AddToUserDict("beta"), S_OK);
    EXPECT_EQ(settings->AddToUserDict("two words"), E_INVALIDARG);
    EXPECT_EQ(settings->ExportUserDict(exported.string()), S_OK);
    EXPECT_EQ(kf::core::readFile(exported), "alpha\nbeta\n");
    EXPECT_EQ(kf::core::readFile(edited), "alpha\n") << "an export is a copy";
    ASSERT_EQ(settings->UnloadUserDict(""), S_OK);
    EXPECT_EQ(kf::core::readFile(edited), "alpha\n") << "closed without saving";
    std::string selected;
    ASSERT_EQ(settings->GetSelectedUserDict(0, &selected), S_OK);
    EXPECT_EQ(selected, chosen.string()) << "the selection before the edit is back";

    // Loaded again from the file, which holds only alpha. Removing alpha and adding gamma must
    // leave gamma alone; a beta in the result would mean that the dropped edit had survived.
    ASSERT_EQ(settings->LoadUserDict(edited.string(), &words, &count), S_OK);
    ASSERT_EQ(settings->RemoveFromUserDict("alpha"), S_OK);
    ASSERT_EQ(settings->AddToUserDict("gamma"), S_OK);
    ASSERT_EQ(settings->UnloadUserDict(edited.string()), S_OK);
    EXPECT_EQ(kf::core::readFile(edited), "gamma\n");
    ASSERT_EQ(settings->GetSelectedUserDict(0, &selected), S_OK);
    EXPECT_EQ(selected, chosen.string());
    settings->SetSelectedUserDict(0, "");
    bridge->UnLoadEngine();
}

TEST_F(SdkBridge, LanguagesAndVerticalDictionariesComeFromTheEngine)
{
    auto bridge = create();
    auto settings = settingsOf(bridge);
    std::vector<std::string> names;
    std::vector<LONG> states;
    LONG count = 0;
    EXPECT_EQ(settings->GetLanguages(&names, &states, &count), E_FAIL) << "the engine is not loaded";
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    ASSERT_EQ(settings->GetLanguages(&names, &states, &count), S_OK);
    EXPECT_EQ(count, 123);
    ASSERT_EQ(names.size(), 123u);
    ASSERT_EQ(states.size(), 123u);
    // The two lists run in parallel, so the position of a name is also the position of its state.
    const auto english = std::find(names.begin(), names.end(), "English") - names.begin();
    EXPECT_EQ(states[static_cast<std::size_t>(english)], 1);
    // Together with the line before, this says that English is the only language chosen at the
    // start.
    EXPECT_EQ(std::count(states.begin(), states.end(), 1), 1);
    // Two different refusals: a full list of 123 zeros has the right shape but chooses nothing,
    // while 5 entries do not match the 123 languages.
    EXPECT_EQ(settings->SetLanguages(0, std::vector<LONG>(123, 0)), E_FAIL) << "no language at all";
    EXPECT_EQ(settings->SetLanguages(0, std::vector<LONG>(5, 1)), E_INVALIDARG);
    EXPECT_EQ(settings->SetLanguages(0, states), S_OK);

    // Filled beforehand, so an empty list afterwards shows that the call cleared it.
    std::vector<std::string> dictionaries{"left"};
    ASSERT_EQ(settings->GetVerticalDicts(&dictionaries, &count), S_OK);
    EXPECT_TRUE(dictionaries.empty()) << "the SDK ships none";
    EXPECT_EQ(settings->SetSelectedVerticalDicts(0, {std::string(64, 'x')}, 1), E_FAIL);
    EXPECT_EQ(settings->SetSelectedVerticalDicts(0, {}, -1), E_FAIL);
    // Neither refused call may leave a part of its list behind, so the selection still counts 0.
    ASSERT_EQ(settings->GetSelectedVerticalDicts(0, &dictionaries, &count), S_OK);
    EXPECT_EQ(count, 0);
    bridge->UnLoadEngine();
}

} // namespace
