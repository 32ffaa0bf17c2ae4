// The OmniPage automation bridges against OmniPage stand-in processes on the test bus: registration and
// capabilities, documents whose text matches tesseract's, progress to a window on another thread or the
// caller's own, cancelling, and servers that die or hang inside a recognition. The stand-in recognises
// through the OCR SDK stand-in of the test's installation.
#include "interfaces/IKeyfoldGlobalSettings.h"
#include "interfaces/IOCRConversion.h"
#include "interfaces/OmniPageAutomation.h"
#include "ocr/RecogBridge/COPGlue.h"
#include "ocr/RecogHost92/tests/ProgressThread.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "outside/omnipage/testing/SecondLanguage.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bitmap.h"
#include "platform/image/Bmp.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kf::ocrsdk::testing;
using namespace std::chrono_literals;
using kf::devicekit::ColourMode;
using kf::ocr::COP12Glue;
using kf::ocr::COP14Glue;
using kf::ocr::COP15Glue;

constexpr int kPageHeight = 900;
// WM_USER is 0x400, so the message is 0x432, in the range left to a window's own use and clear of
// the system's messages.
constexpr std::uint32_t kProgressMessage = WM_USER + 0x32;

// Returns bare names in a set, so the order of the directory walk does not matter. Comparing the
// whole set also catches leftovers a test did not think of, including folders.
std::set<fs::path> filesIn(const fs::path& folder)
{
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename());
    return out;
}

using Report = kf::testing::ProgressThread::Report;

// The shared progress window on the message these tests give the bridges.
class ProgressThread : public kf::testing::ProgressThread {
public:
    // firstPercentReply is what the window answers to the first percent report; the cancelling
    // test passes 1, and the default 0 lets the document go on.
    explicit ProgressThread(LRESULT firstPercentReply = 0) : kf::testing::ProgressThread(firstPercentReply, kProgressMessage) {}
};

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so it must
        // not rely on anything set up below this line.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ::unsetenv("KF_OMNIPAGE_FAULT");
        // Glue objects made with make() live in this process, so the proxies have to be known here
        // before LoadEngine receives its first interface from the application.
        kf::ocr::registerOmniPageRemoting();
        // Repeated for each test because the registration test leaves the applications
        // unregistered.
        ASSERT_EQ(kf::testing::runProgram({KF_OMNIPAGE_STANDIN, "-RegServer"}), 0);
        // OmniPage 15's agent has run for this user already.
        for (int i = 0; i < 14; ++i)
            kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\RuriDidi\\OmniPage15.0\\Key" + std::to_string(i));
        // Pages and outputs get a folder of their own. Journals, descriptions and reference copies
        // go elsewhere under the root, so filesIn(m_work) shows just what the bridge left.
        m_work = m_root.path() / "work";
        fs::create_directories(m_work);
    }
    void TearDown() override
    {
        ::unsetenv("KF_OMNIPAGE_FAULT");
        ::unsetenv("KF_OMNIPAGE_JOURNAL");
        ::unsetenv("KF_OMNIPAGE_DESCRIPTION");
        // The limit is static and outlives the bridge object, so the 300 ms of the hang test would
        // otherwise apply to later tests in the same process. COP14Glue is the one instantiation
        // whose limit these tests change.
        COP14Glue::setPageTimeLimit(kf::ocr::kOmniPageCallLimitPerPage);
    }

    fs::path writePage(const std::string& name, unsigned seed)
    {
        const fs::path file = m_work / name;
        writePageFile(file, PageFormat::Bmp, ColourMode::Grey, {seed}, false, kPageHeight);
        return file;
    }

public:
    // The tests take the addresses of convert and showOptions, which the language allows for protected
    // members only through the tests' own classes.

    // Converts the pages into out with a new bridge object; the FinishConversion answer (or the first
    // failure before it).
    template <typename Glue>
    HRESULT convert(const std::vector<fs::path>& pages, const fs::path& out, LONG code = 16, HWND window = nullptr,
                    HANDLE busy = 0, LONG* waitHint = nullptr)
    {
        // The order of calls is the bridge's contract: engine, format, first page with the output
        // name, further pages, finish. For three pages that is one StartConversion and two
        // ContinueConversion calls. The list must not be empty, as at(0) throws then.
        auto bridge = Glue::make();
        if (const HRESULT hr = bridge->LoadEngine(window, kProgressMessage, busy); FAILED(hr)) return hr;
        if (const HRESULT hr = bridge->SelectOutputFormat(code); FAILED(hr)) return hr;
        if (const HRESULT hr = bridge->StartConversion(pages.at(0).string(), out.string()); FAILED(hr)) return hr;
        for (std::size_t i = 1; i < pages.size(); ++i)
            if (const HRESULT hr = bridge->ContinueConversion(pages[i].string()); FAILED(hr)) return hr;
        const HRESULT hr = bridge->FinishConversion();
        // Read after the finish whatever its result, because the hint counts the pages given to
        // the object and needs the same object that received them. A failure before
        // FinishConversion returns earlier and leaves the caller's value untouched.
        if (waitHint) bridge->GetWaitHint(waitHint);
        return hr;
    }

    // Opens the engine's options with a new bridge object; ShowOptions' answer (or LoadEngine's failure).
    template <typename Glue> HRESULT showOptions()
    {
        // No window, message or event is given: the dialog tests do not watch progress.
        auto bridge = Glue::make();
        if (const HRESULT hr = bridge->LoadEngine(nullptr, 0, 0); FAILED(hr)) return hr;
        return bridge->ShowOptions2(nullptr, 2048);
    }

protected:
    // Runs tesseract on copies in a folder of its own, so that its output files do not appear
    // among the bridge's. The pages need different file names, and a second call in one test with
    // the same names would fail, because copy_file refuses an existing target.
    std::vector<std::string> tesseractWords(const std::vector<fs::path>& pages)
    {
        const fs::path reference = m_root.path() / "reference";
        fs::create_directories(reference);
        std::string text;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const fs::path copy = reference / pages[i].filename();
            fs::copy_file(pages[i], copy);
            // Each page gets its own output base, cli0, cli1 and so on, and the newline keeps the
            // last word of one page from joining the first of the next.
            for (const auto& page : tesseractPages(copy, reference / ("cli" + std::to_string(i)))) text += page + "\n";
        }
        return wordsOf(text);
    }

    kf::testing::TempRoot m_root;
    // Declared after m_root and therefore destroyed before it: the launched applications are dealt
    // with while the folder they work in still exists.
    kf::testing::EndLaunchedServersOnExit m_endServers;
    fs::path m_work;
};

TEST_F(Bridge, RegistrationNamesTheApplicationsAndCapabilitiesFollowThem)
{
    // The registry tool shows each application's name with its class, a single-use local server.
    struct Application {
        const char* progId;
        const char* clsid;
    };
    for (const auto& [progId, clsid] : {Application{"OmniPage14", "{3F0F82AC-41F4-4BD9-8B9A-AA3376AE07E0}"},
                                        Application{"OmniPage15", "{899BB9A8-C92B-4373-98C4-10E8AB297DCA}"},
                                        Application{"OmniPage12", "{5FFBB34D-C845-4903-AF34-5D036B0E0A6E}"}}) {
        SCOPED_TRACE(progId);
        // Starts at a value that is not success, so a call that failed to set it could not pass
        // the check.
        int status = -1;
        const std::string named = kf::testing::programOutput({KF_KFREG, "dump", std::string("HKCR\\") + progId}, &status);
        ASSERT_EQ(status, 0);
        // The pattern runs from the end of the key's heading to its default value, so it matches
        // the CLSID key itself and not the same id somewhere else in the dump.
        EXPECT_NE(named.find(std::string("\\CLSID]\n@ = REG_SZ \"") + clsid + "\""), std::string::npos) << named;
        const std::string server = kf::testing::programOutput({KF_KFREG, "dump", std::string("HKCR\\CLSID\\") + clsid}, &status);
        ASSERT_EQ(status, 0);
        // The closing quote right after the path means that the registered command is the program
        // alone, without arguments.
        EXPECT_NE(server.find(std::string("\\LocalServer32]\n@ = REG_SZ \"") + KF_OMNIPAGE_STANDIN + "\""), std::string::npos) << server;
    }
    struct Case {
        const char* why;
        // The three glue classes are unrelated types. Lambdas without captures convert to a plain
        // function pointer, which lets one table hold them all.
        HRESULT (*capabilities)(LONG*, LONG*, BSTR*);
        const char* name;
        LONG priority;
        HRESULT absent;
    };
    const Case cases[] = {
        {"OmniPage 14", [](LONG* p, LONG* t, BSTR* n) { return COP14Glue::make()->GetCapabilities(p, t, n); }, "OmniPage Pro 14.0", 160, E_NOTIMPL},
        {"OmniPage 15", [](LONG* p, LONG* t, BSTR* n) { return COP15Glue::make()->GetCapabilities(p, t, n); }, "OmniPage Pro 15.0", 200, E_NOTIMPL},
        {"OmniPage 12", [](LONG* p, LONG* t, BSTR* n) { return COP12Glue::make()->GetCapabilities(p, t, n); }, "OmniPage Pro", 100, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LONG priority = 0, types = 0;
        BSTR name;
        EXPECT_EQ(c.capabilities(&priority, &types, &name), S_OK);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(priority, c.priority);
        // 0xFF0 sets bits 4 to 11, the values 16 to 2048. The codes converted in these tests, 16
        // to 1024, lie inside it and 4096 lies outside.
        EXPECT_EQ(types, 0xFF0);
    }
    // The same cases run again without the applications. The failure code depends on the
    // generation: E_NOTIMPL for 14 and 15, E_NOINTERFACE for 12.
    ASSERT_EQ(kf::testing::runProgram({KF_OMNIPAGE_STANDIN, "-UnregServer"}), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LONG priority = 0, types = 0;
        BSTR name;
        EXPECT_EQ(c.capabilities(&priority, &types, &name), c.absent);
        EXPECT_EQ(name, c.name) << "the name comes before the test";
    }
}

TEST_F(Bridge, TheModulesRegisterInTheBridgeCategoryAndConvertAsPlugIns)
{
    // Registers the built modules, so the bridges below are created by class id through COM
    // instead of from the classes linked into this test.
    ASSERT_EQ(kf::com::runRegistrar({KF_RECOGBRIDGE14, KF_RECOGBRIDGE15, KF_RECOGBRIDGE12}), 0);
    for (const CLSID& clsid : {CLSID_OP14Glue, CLSID_OP15Glue, CLSID_OP12Glue}) {
        SCOPED_TRACE(clsid.toString());
        EXPECT_TRUE(kf::registry::Key::tryOpen(HKEY_CLASSES_ROOT, "CLSID\\" + clsid.toString() +
                                                                       "\\Implemented Categories\\" + CATID_KeyfoldOcrBridge.toString()));
        ComPtr<IOCRConversion> bridge;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IOCRConversion::iid, bridge.putVoid()), S_OK);
        // Written anew in each round, because a finished document deletes its page.
        const fs::path page = writePage("page.bmp", 80);
        const fs::path out = m_work / "out.txt";
        ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
        ASSERT_EQ(bridge->SelectOutputFormat(16), S_OK);
        ASSERT_EQ(bridge->StartConversion(page.string(), out.string()), S_OK);
        ASSERT_EQ(bridge->FinishConversion(), S_OK);
        EXPECT_FALSE(kf::core::readFile(out).empty());
        // Without this the next bridge could pass on the output of the one before.
        fs::remove(out);
    }
}

TEST_F(Bridge, EachBridgeWritesTesseractsTextAndDeletesThePagesOnlyAfterwards)
{
    // These originals stay for the whole test; each bridge gets copies, since it deletes the pages
    // it was given.
    const auto pages = std::vector<fs::path>{writePage("one.bmp", 81), writePage("two.bmp", 82)};
    const auto expected = tesseractWords(pages);
    ASSERT_FALSE(expected.empty()) << "fixture: tesseract reads the pages";
    struct Case {
        const char* why;
        HRESULT (Bridge::*convert)(const std::vector<fs::path>&, const fs::path&, LONG, HWND, HANDLE, LONG*);
        // Calls in order, each followed by a space, as the loop below joins them. With two pages,
        // 14 and 12 recognise after each load and once more before the export, three times in all,
        // while 15 loads both and recognises once.
        const char* calls;  // the application's journal
    };
    const Case cases[] = {
        {"OmniPage 14: each page recognised as it comes", &Bridge::convert<COP14Glue>,
         "GetDocument SetVisible GetConverters NewDocument SelectConverter LoadImage Recognize LoadImage Recognize Recognize Export "},
        {"OmniPage 15: automation mode first, one recognition at the end", &Bridge::convert<COP15Glue>,
         "GetDocument SetAutomationMode SetVisible GetConverters NewDocument SelectConverter LoadImage LoadImage Recognize Export "},
        {"OmniPage 12", &Bridge::convert<COP12Glue>,
         "GetDocument SetVisible GetConverters NewDocument SelectConverter LoadImage Recognize LoadImage Recognize Recognize Export "},
    };
    const fs::path journal = m_root.path() / "journal";
    ::setenv("KF_OMNIPAGE_JOURNAL", journal.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case compares a whole journal, so the calls of the previous bridge have to go
        // first.
        fs::remove(journal);
        const auto copies = std::vector<fs::path>{m_work / "a.bmp", m_work / "b.bmp"};
        for (std::size_t i = 0; i < pages.size(); ++i) fs::copy_file(pages[i], copies[i], fs::copy_options::overwrite_existing);
        const fs::path out = m_work / "out.txt";
        LONG waitHint = 0;
        // A pointer to a member function carries no default arguments, so all six have to be
        // written out.
        ASSERT_EQ((this->*c.convert)(copies, out, 16, nullptr, 0, &waitHint), S_OK);
        // Compares lists of words, so differences in line breaks and spacing between the two
        // outputs do not count.
        EXPECT_EQ(wordsOf(kf::core::readFile(out)), expected);
        EXPECT_FALSE(fs::exists(copies[0]) || fs::exists(copies[1])) << "the document is written: its pages go";
        // Two pages at kOmniPagePageTimeLimit, 2 x 20000 ms. The pages still count although their
        // files have just been deleted.
        EXPECT_EQ(waitHint, 40000);
        // The document's calls; the converter list's reads in between are left out here.
        std::string calls;
        std::istringstream lines(kf::core::readFile(journal));
        for (std::string line; std::getline(lines, line);)
            if (line != "GetCount" && line != "GetItem" && line != "GetName" && line != "GetExtension") calls += line + " ";
        EXPECT_EQ(calls, c.calls);
        fs::remove(out);
    }
    ::unsetenv("KF_OMNIPAGE_JOURNAL");
}

TEST_F(Bridge, OtherFormatsUseTheirConvertersAndAnUnknownCodeKeepsTheChoice)
{
    struct Case {
        const char* why;
        LONG code;
        const char* extension;
        const char* marker;  // text every such file holds
    };
    const Case cases[] = {
        {"RTF", 32, "rtf", "{\\rtf"},
        {"HTML", 512, "htm", "<html"},
        {"Excel", 256, "xls", ""},
        {"4096 has no converter: the choice before it (text) stays", 4096, "txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path out = m_work / (std::string("out.") + c.extension);
        auto bridge = COP14Glue::make();
        ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
        // Text is chosen first in each case, so that the code with no converter has an earlier
        // choice to fall back on.
        ASSERT_EQ(bridge->SelectOutputFormat(16), S_OK);
        ASSERT_EQ(bridge->SelectOutputFormat(c.code), S_OK);
        ASSERT_EQ(bridge->StartConversion(writePage("page.bmp", 83).string(), out.string()), S_OK);
        ASSERT_EQ(bridge->FinishConversion(), S_OK);
        const std::string written = kf::core::readFile(out);
        EXPECT_FALSE(written.empty());
        EXPECT_NE(written.find(c.marker), std::string::npos);
        fs::remove(out);
    }
    // OmniPage 15 answers an unknown code with a failure, and has no format to start with then.
    auto bridge = COP15Glue::make();
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    // Nothing was selected before this code, so the bridge is left without a format and the
    // StartConversion below has to fail as well, with the page untouched.
    EXPECT_EQ(bridge->SelectOutputFormat(4096), E_FAIL);
    const fs::path page = writePage("page.bmp", 84);
    EXPECT_EQ(bridge->StartConversion(page.string(), (m_work / "out.txt").string()), E_FAIL);
    EXPECT_TRUE(fs::exists(page));
}

TEST_F(Bridge, AFailedExportKeepsEveryPageAndLeavesNoOutput)
{
    for (auto convert : {&Bridge::convert<COP14Glue>, &Bridge::convert<COP15Glue>, &Bridge::convert<COP12Glue>}) {
        const auto pages = std::vector<fs::path>{writePage("a.bmp", 85), writePage("b.bmp", 86)};
        // The output folder does not exist, so the export fails after every page was recognised.
        const fs::path out = m_work / "missing" / "out.txt";
        EXPECT_EQ((this->*convert)(pages, out, 16, nullptr, 0, nullptr), E_FAIL);
        // The listing holds folders as well, so it would also show a bridge that had created the
        // missing output folder.
        EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"a.bmp", "b.bmp"}));
    }
}

TEST_F(Bridge, ProgressReachesAWindowOnAnotherThreadOrOnTheCallersOwn)
{
    // A manual-reset event that starts unsignalled, which stands for a scanner that is not busy.
    // Once set it stays set however often the bridge looks at it.
    const HANDLE busy = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(busy, 0u);
    const fs::path out = m_work / "out.txt";
    {
        ProgressThread window;
        // The window belongs to another thread, so its reports are read after convert has
        // returned.
        ASSERT_EQ(convert<COP14Glue>({writePage("a.bmp", 87), writePage("b.bmp", 88)}, out, 16, window.window(), busy), S_OK);
        const auto reports = window.reports();
        std::vector<LPARAM> pages;
        bool percent = false;
        for (const auto& r : reports) {
            if (r.what == OCR_PROGRESS_PAGE) pages.push_back(r.value);
            if (r.what == OCR_PROGRESS_PERCENT) percent = true;
        }
        // OmniPage 14's bridge counts each page as it begins, and passes the application's page number on.
        EXPECT_EQ(pages, (std::vector<LPARAM>{1, 1, 2, 2}));
        EXPECT_TRUE(percent);
        // Has to stop the test when it fails: back() on an empty vector is undefined.
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), (Report{OCR_PROGRESS_END, 3})) << "the export's end comes last";
        fs::remove(out);
    }
    // The calling thread's own window: the events reach it while it waits in the application's calls.
    std::vector<Report> reports;
    // The test runs no message loop of its own, so these reports can arrive only if the bridge
    // lets messages through while it waits. The callback runs on this same thread, which is why
    // the vector needs no lock.
    HWND own = kf::msg::createWindow([&](HWND, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == kProgressMessage) reports.push_back({w, l});
        return 0;
    });
    ASSERT_EQ(convert<COP15Glue>({writePage("c.bmp", 89)}, out, 16, own, busy), S_OK);
    // The callback holds a reference to reports, so the window goes while the vector is still
    // alive.
    DestroyWindow(own);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Report{OCR_PROGRESS_END, 3}));
    CloseHandle(busy);
}

TEST_F(Bridge, ACancellingReplyFailsTheDocumentAndABusyScannerSilencesTheBridge)
{
    const HANDLE busy = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    const fs::path out = m_work / "out.txt";
    {
        // The reply 1 to the first percent report asks for the cancel. OmniPage 14 recognises
        // inside StartConversion, so convert returns that call's E_UNEXPECTED and does not reach
        // FinishConversion.
        ProgressThread window(1);
        EXPECT_EQ(convert<COP14Glue>({writePage("page.bmp", 90)}, out, 16, window.window(), busy), E_UNEXPECTED);
        EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"page.bmp"})) << "no output, the page kept";
    }
    // This window would cancel too, but it is not asked: with the event set the bridge sends no
    // reports, and the document is completed.
    ProgressThread window(1);
    SetEvent(busy);
    EXPECT_EQ(convert<COP14Glue>({writePage("page2.bmp", 90)}, out, 16, window.window(), busy), S_OK) << "never cancelled while busy";
    EXPECT_TRUE(window.reports().empty());
    CloseHandle(busy);
}

TEST_F(Bridge, ADescribedApplicationsConvertersAndStatusesDecideTheDocument)
{
    struct Case {
        const char* why;
        const char* description;
        // Each conversion uses a new bridge and thus a newly started application, which works from
        // the description written for its case.
        HRESULT (Bridge::*convert)(const std::vector<fs::path>&, const fs::path&, LONG, HWND, HANDLE, LONG*);
        HRESULT result;
        const char* marker;  // text the output holds; null: no output, the page kept
    };
    // A status line names a method, which call of it is meant and the status to report. With one
    // page, 14 and 12 recognise once after the load and once before the export, so "Recognize 2"
    // is the last recognition. Statuses 12 and 6 end in E_FAIL and 5 in E_UNEXPECTED. In the first
    // case both converters write .txt, and the HTML content shows which one ran.
    const Case cases[] = {
        {"OmniPage 15 with \"Text .txt\" before \"Texte .txt\": the later one is used",
         "converter Text|.txt|Converters.Text.Text\nconverter Texte|.txt|Converters.Text.Html40\n", &Bridge::convert<COP15Glue>,
         S_OK, "<html"},
        {"OmniPage 14 whose last recognition leaves a partial document (12): nothing is exported, the page stays",
         "status Recognize 2 12\n", &Bridge::convert<COP14Glue>, E_FAIL, nullptr},
        {"OmniPage 12 cancelled at the end (5)", "status Recognize 2 5\n", &Bridge::convert<COP12Glue>, E_UNEXPECTED, nullptr},
        {"OmniPage 14 whose export reports a failure (6)", "status Export 1 6\n", &Bridge::convert<COP14Glue>, E_FAIL, nullptr},
        {"OmniPage 15 whose export reports a failure (6)", "status Export 1 6\n", &Bridge::convert<COP15Glue>, E_FAIL, nullptr},
        {"a page load that fails", "fail LoadImage 1 0x80004005\n", &Bridge::convert<COP14Glue>, E_FAIL, nullptr},
    };
    const fs::path description = m_root.path() / "description";
    ::setenv("KF_OMNIPAGE_DESCRIPTION", description.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::core::writeFileAtomically(description, c.description);
        const fs::path page = writePage("page.bmp", 96);
        const fs::path out = m_work / "out.txt";
        EXPECT_EQ((this->*c.convert)({page}, out, 16, nullptr, 0, nullptr), c.result);
        if (c.marker) {
            EXPECT_NE(kf::core::readFile(out).find(c.marker), std::string::npos);
            EXPECT_FALSE(fs::exists(page));
            fs::remove(out);
        } else {
            // Neither an output nor a partial file may remain beside the page.
            EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"page.bmp"}));
        }
    }
    ::unsetenv("KF_OMNIPAGE_DESCRIPTION");
}

TEST_F(Bridge, TheOptionsDialogsAnswerReachesTheOcrSettingsFile)
{
    // The settings object comes from a module of its own, which has to be registered before
    // CoCreateInstance can find it.
    ASSERT_EQ(kf::com::runRegistrar({KF_SHARED_SETTINGS}), 0);
    kf::omnipage::testing::installGermanAsEnglish(m_root.path() / "tessdata");
    ComPtr<IKeyfoldGlobalSettings> global;
    ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldGlobalSettings, nullptr, CLSCTX_ALL, IKeyfoldGlobalSettings::iid, global.putVoid()), S_OK);
    // The test asks for the settings file's path, so that it writes and reads the file the bridges
    // use.
    BSTR named;
    ASSERT_EQ(global->GetOCRConfigurationFile(&named), S_OK);
    const fs::path settings = std::string(named);

    // Without LoadEngine there is no document to show options for, and each generation has its own
    // answer to that.
    EXPECT_EQ(COP14Glue::make()->ShowOptions(nullptr), E_NOINTERFACE) << "no engine yet";
    EXPECT_EQ(COP12Glue::make()->ShowOptions(nullptr), E_NOTIMPL);
    struct Case {
        const char* why;
        const char* description;
        HRESULT (Bridge::*show)();
        const char* language;  // what the settings file selects afterwards
    };
    // The last column separates the outcomes: deu appears only when the dialog is accepted with an
    // installed language, and both a refused and a cancelled dialog leave eng.
    const Case cases[] = {
        {"OmniPage 14, German and OK", "options ok German\n", &Bridge::showOptions<COP14Glue>, "deu"},
        {"OmniPage 15, German and Cancel", "options cancel German\n", &Bridge::showOptions<COP15Glue>, "eng"},
        {"OmniPage 12, French (not installed) and OK: refused, then cancelled", "options ok French\n",
         &Bridge::showOptions<COP12Glue>, "eng"},
        {"no answer and no display: cancelled at once", "", &Bridge::showOptions<COP14Glue>, "eng"},
    };
    const fs::path description = m_root.path() / "description";
    const fs::path journal = m_root.path() / "journal";
    ::setenv("KF_OMNIPAGE_DESCRIPTION", description.c_str(), 1);
    ::setenv("KF_OMNIPAGE_JOURNAL", journal.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::core::writeFileAtomically(description, c.description);
        // A setting the engine loaded from the file with LoadEngine goes back into it with the dialog's.
        kf::core::writeFileAtomically(settings, "[Settings]\nKernel.Workers=3\n");
        fs::remove(journal);
        // A cancelled dialog also returns S_OK, so the file and not the result shows what was
        // chosen.
        EXPECT_EQ((this->*c.show)(), S_OK);
        const std::string saved = kf::core::readFile(settings);
        // The line breaks on both sides make this a match of the whole line; a value of 30 would
        // not pass.
        EXPECT_NE(saved.find("\nKernel.Workers=3\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find(std::string("\nKernel.Languages=") + c.language + "\n"), std::string::npos) << saved;
        const std::string calls = kf::core::readFile(journal);
        // The four calls have to follow each other directly: the file is loaded before the dialog
        // and saved after it, in the cancelled cases too. Calls made earlier, while the engine was
        // loaded, may come before them.
        EXPECT_NE(calls.find("LoadSettings\nSetVisible\nShowOptionsDialog\nSaveSettings\n"), std::string::npos) << calls;
    }
    ::unsetenv("KF_OMNIPAGE_DESCRIPTION");
    ::unsetenv("KF_OMNIPAGE_JOURNAL");
}

TEST_F(Bridge, OmniPage15RunsItsAgentOnceBeforeTheFirstAutomation)
{
    // Undoes the fourteen keys SetUp created and leaves one key behind, so that LoadEngine meets a
    // user the agent has not set up yet.
    kf::registry::Key::open(HKEY_CURRENT_USER, "Software\\RuriDidi", KEY_ALL_ACCESS).deleteTree("OmniPage15.0");
    kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\RuriDidi\\OmniPage15.0\\Scanners");
    auto bridge = COP15Glue::make();
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    const auto key = kf::registry::Key::open(HKEY_CURRENT_USER, "Software\\RuriDidi\\OmniPage15.0");
    // Fourteen is the number SetUp creates to stand for a finished agent run; the key left in
    // place is one of them.
    EXPECT_EQ(key.subkeyNames().size(), 14u) << "the agent has set the user up, keeping the key that was there";
    ASSERT_EQ(bridge->SelectOutputFormat(16), S_OK);
    const fs::path out = m_work / "out.txt";
    ASSERT_EQ(bridge->StartConversion(writePage("page.bmp", 95).string(), out.string()), S_OK);
    EXPECT_EQ(bridge->FinishConversion(), S_OK);
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(Bridge, AServerThatDiesInRecognitionDisconnectsAndTheNextEngineWorks)
{
    ::setenv("KF_OMNIPAGE_FAULT", "abort", 1);
    const fs::path page = writePage("page.bmp", 91);
    const fs::path out = m_work / "out.txt";
    // The fault variable is already set, as the application is started by LoadEngine and has to
    // find it there.
    auto bridge = COP15Glue::make();
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    ASSERT_EQ(bridge->SelectOutputFormat(16), S_OK);
    // Succeeds because OmniPage 15 just loads the page here. Its one recognition comes in
    // FinishConversion, and that is where the lost process shows.
    ASSERT_EQ(bridge->StartConversion(page.string(), out.string()), S_OK);
    EXPECT_EQ(bridge->FinishConversion(), RPC_E_DISCONNECTED);
    EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"page.bmp"}));

    ::unsetenv("KF_OMNIPAGE_FAULT");
    // The same bridge object is used again. The fault is cleared first so that the new process
    // does not stop too, and the format is selected again for the new engine.
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK) << "a new application process";
    ASSERT_EQ(bridge->SelectOutputFormat(16), S_OK);
    ASSERT_EQ(bridge->StartConversion(page.string(), out.string()), S_OK);
    EXPECT_EQ(bridge->FinishConversion(), S_OK);
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(Bridge, AHungServerTimesOutWithinTheDocumentsBound)
{
    ::setenv("KF_OMNIPAGE_FAULT", "hang", 1);
    // A call may take twice the limit for each page, so one page gets 2 x 300 = 600 ms instead of
    // 2 x 60000 ms, which is two minutes.
    COP14Glue::setPageTimeLimit(300ms);
    const fs::path page = writePage("page.bmp", 92);
    auto bridge = COP14Glue::make();
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    ASSERT_EQ(bridge->SelectOutputFormat(16), S_OK);
    const auto started = std::chrono::steady_clock::now();
    // OmniPage 14 recognises the page within StartConversion, so the timeout comes back from here
    // and not from FinishConversion.
    EXPECT_EQ(bridge->StartConversion(page.string(), (m_work / "out.txt").string()), RPC_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "twice 300 ms for one page, far below the call's own wait";
    EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"page.bmp"}));
}

TEST_F(Bridge, OmniPage14LeavesABlankPageOutOrPutsAWhitePageInItsPlace)
{
    // One bit per pixel with all bits set is white. The blank check counts an inner rectangle of
    // 384 x 288 = 110592 bits here, finds no zeros and takes the page as blank; a deeper bitmap
    // would not be checked at all.
    kf::image::Bitmap blank(400, 300, 1);
    std::memset(blank.bytes().data(), 0xFF, blank.bytes().size());
    blank.setResolution(300, 300);
    const fs::path out = m_work / "out.htm";
    {
        const fs::path page = m_work / "blank.bmp";
        kf::image::writeBmp(page, blank);
        const fs::path text = writePage("text.bmp", 93);
        EXPECT_EQ(convert<COP14Glue>({page, text}, out, 512), S_OK);
        // The listing shows that the page left out of the document is deleted all the same, and
        // that no white page was left beside it.
        EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"out.htm"})) << "the blank page is left out and deleted with the others";
        fs::remove(out);
    }
    {
        const fs::path page = m_work / "blank.bmp";
        kf::image::writeBmp(page, blank);
        const fs::path pdf = m_work / "out.pdf";
        // The blank page comes last this time. In this format it is replaced by a white page,
        // which is written beside it as blankS.BMP.
        EXPECT_EQ(convert<COP14Glue>({writePage("text.bmp", 94), page}, pdf, 1024), S_OK);
        EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"out.pdf"})) << "the white page goes with its blank page";
        // One image for each of the two pages; a blank page left out would give one.
        EXPECT_EQ(pdfImages(pdf).size(), 2u) << "the white page keeps its place in the document";
    }
}

} // namespace
