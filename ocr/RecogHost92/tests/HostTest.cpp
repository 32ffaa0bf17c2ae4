// RecogHost92's host object over the DeskLink OCR stand-in (which recognises through the OCR SDK
// stand-in): documents of BMP pages, the 1-bit form of colour pages, progress, cancelling, bad input and
// an engine that does not return. The engine library is named in the test's registry under KEYFOLD_ROOT.
#include "ocr/RecogHost92/BmpPage.h"
#include "ocr/RecogHost92/CPP9XGlue.h"
#include "ocr/RecogHost92/DeskLinkEngine.h"
#include "outside/ocrsdk/testing/OcrSdkTesting.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bitmap.h"
#include "platform/image/Bmp.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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
using kf::devicekit::ColourMode;
using kf::ocr::CPP9XGlue;

constexpr int kPageHeight = 900;
// WM_USER is 0x400, so this is 0x431, in the range Windows leaves to a window's own messages. The
// windows here record this number alone.
constexpr std::uint32_t kProgressMessage = WM_USER + 0x31;
// Gives the event name Global\ScannerBusy_00005A17. HostServerTest uses 0x5A18, so an event made
// by one program's test does not silence the other's host.
constexpr LONG kBusyValue = 0x5A17;

std::uint32_t windowValue(HWND window) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window)); }

// Names without their folder, in a set, so directory order does not matter. Tests compare the
// whole set, which also exposes leftovers nobody asked about, such as a 1-bit form or a partial
// output.
std::set<fs::path> filesIn(const fs::path& folder)
{
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename());
    return out;
}

// A window on a thread of its own, as a client's progress window is: it records every report and
// answers the first percent report with firstPercentReply.
class ProgressThread {
public:
    // The two message parameters as they arrived. The defaulted comparison covers both fields,
    // which std::find and EXPECT_EQ rely on.
    struct Report {
        WPARAM what;
        LPARAM value;
        friend bool operator==(const Report&, const Report&) = default;
    };

    // Returns only once the window exists, because it waits on the future for the handle; window()
    // is therefore valid as soon as the object is built.
    explicit ProgressThread(LRESULT firstPercentReply = 0)
    {
        std::promise<HWND> created;
        auto window = created.get_future();
        // The thread starts in the constructor's body, when the mutex, the condition variable and
        // the list already exist. Started from m_thread's initialiser it could run before them, as
        // m_thread is declared first.
        m_thread = std::thread([this, firstPercentReply, &created] {
            // Created on this thread because a window's messages go to the thread that made it.
            // The handler's result is what the sender gets back, and that is how a test cancels.
            HWND hwnd = kf::msg::createWindow([this, firstPercentReply](HWND, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
                return record(message, w, l, firstPercentReply);
            });
            created.set_value(hwnd);
            // GetMessage answers 0 for WM_QUIT and -1 for a failure, so the test for > 0 ends the
            // loop in both cases. The window is then destroyed on its own thread, as Windows
            // requires.
            MSG msg;
            while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
            DestroyWindow(hwnd);
        });
        m_window = window.get();
    }
    ~ProgressThread()
    {
        // PostQuitMessage would end the calling thread's loop instead of this one, so WM_QUIT is
        // posted through the window. The join comes before the members are destroyed, since record
        // uses them.
        PostMessage(m_window, WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND window() const { return m_window; }
    // Hands out a copy made under the lock, because the window's thread may be appending at the
    // same moment.
    std::vector<Report> reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    // Waits until the report has come, at most timeout.
    bool waitFor(Report report, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        // The predicate looks at everything recorded so far, so a report that came before the call
        // counts too. On a time-out wait_for returns the predicate's last result, which is false
        // if the report never came.
        return m_changed.wait_for(lock, timeout, [&] { return std::find(m_reports.begin(), m_reports.end(), report) != m_reports.end(); });
    }
    // Needed between rounds that wait for the same report, or waitFor would find the old one.
    // m_percentSeen is left alone, so the special reply is given once in the object's life, not
    // once per round.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_reports.clear();
    }

    // Runs on the window's thread for every message the window gets; the lock is for the test's
    // thread, which reads the list.
    LRESULT record(std::uint32_t message, WPARAM w, LPARAM l, LRESULT firstPercentReply)
    {
        if (message != kProgressMessage) return 0;
        std::lock_guard lock(m_mutex);
        m_reports.push_back({w, l});
        m_changed.notify_all();
        // Evaluated before the flag is set on the next line. With a reply of 1, the first percent
        // report is answered 1, a second one 0, and stage or page reports 0.
        const bool firstPercent = w == OCR_PROGRESS_PERCENT && !m_percentSeen;
        if (w == OCR_PROGRESS_PERCENT) m_percentSeen = true;
        return firstPercent ? firstPercentReply : 0;
    }

private:
    std::thread m_thread;
    HWND m_window = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
    bool m_percentSeen = false;
};

class Host : public ::testing::Test {
protected:
    // The host's waits suit one document on a user's machine. Here a sanitizer build runs these tests beside
    // other OCR tests, each with its recognition workers, so a page can take far longer; only the time-out
    // test is about the waits, and it sets its own.
    static constexpr kf::ocr::HostTimings kRoomyTimings{.pageBudgetMs = 120000, .startWaitMs = 120000, .cancelGraceMs = 120000};

    void SetUp() override
    {
        ::unsetenv("KF_DESKLINKOCR_FAULT");
        // The timings are static and so hold for every host in the process; TearDown puts
        // HostTimings' defaults back.
        CPP9XGlue::setTimings(kRoomyTimings);
        // Only pages, forms and output go into this folder. Reference copies are kept elsewhere
        // under m_root, so filesIn(m_work) shows exactly what a document left behind.
        m_work = m_root.path() / "work";
        fs::create_directories(m_work);
        useEngine(KF_DESKLINKOCR);
    }
    void TearDown() override
    {
        ::unsetenv("KF_DESKLINKOCR_FAULT");
        CPP9XGlue::setTimings({});
    }

    // The path is read when an engine is loaded, so a test can switch engines between two hosts.
    // SetUp writes it for every test, which lets a test change the value or delete the key.
    static void useEngine(const std::string& path)
    {
        kf::registry::Key::create(HKEY_LOCAL_MACHINE, kf::ocr::kDeskLinkOcrKey).writeString("OcrPath", path);
    }

    // A BMP page of text from the virtual scanner.
    fs::path writePage(const std::string& name, ColourMode mode, unsigned seed)
    {
        const fs::path file = m_work / name;
        writePageFile(file, PageFormat::Bmp, mode, {seed}, false, kPageHeight);
        return file;
    }

    // Converts the pages into out with a new host object; the FinishConversion answer.
    HRESULT convert(const std::vector<fs::path>& pages, const fs::path& out, LONG code = 16, std::uint32_t window = 0,
                    LONG busy = 0)
    {
        auto host = CPP9XGlue::make();
        // Failures of LoadEngine and StartConversion are returned because some tests look for
        // them; the steps marked EXPECT must succeed in every use of this helper.
        if (const HRESULT hr = host->LoadEngine(static_cast<LONG>(window), kProgressMessage, busy); FAILED(hr)) return hr;
        EXPECT_EQ(host->SelectOutputFormat(code), S_OK);
        if (const HRESULT hr = host->StartConversion(pages.at(0).string(), out.string()); FAILED(hr)) return hr;
        // Adding a page answers S_OK even when its file is damaged: the tests with a bad second
        // page pass through here and see the failure only in FinishConversion.
        for (std::size_t i = 1; i < pages.size(); ++i) EXPECT_EQ(host->ContinueConversion(pages[i].string()), S_OK);
        return host->FinishConversion();
    }

    kf::testing::TempRoot m_root;
    fs::path m_work;
};

std::vector<std::string> tesseractWords(const std::vector<fs::path>& pages, const fs::path& work)
{
    std::string text;
    // Each input gets its own base name (cli0, cli1), so outputs do not overwrite each other. The
    // line break after each page keeps the last word of one from joining the first of the next.
    for (std::size_t i = 0; i < pages.size(); ++i)
        for (const auto& page : tesseractPages(pages[i], work / ("cli" + std::to_string(i)))) text += page + "\n";
    return wordsOf(text);
}

TEST_F(Host, TextDocumentHasTesseractsWordsThroughBothEnginePathsAndThePagesAreGone)
{
    // The engine reads rows (OCRProcessImages) or whole pages (OCRProcessImagesEx): the same pixels.
    for (const char* engine : {KF_DESKLINKOCR, KF_DESKLINKOCR_NO_PROCESS}) {
        SCOPED_TRACE(engine);
        useEngine(engine);
        // Written again for each engine, with the same seeds, because the previous round's
        // conversion deleted both files.
        const fs::path one = writePage("one.bmp", ColourMode::Bitonal, 51);
        const fs::path two = writePage("two.bmp", ColourMode::Bitonal, 52);
        // Tesseract reads copies, since the originals no longer exist when the expected words are
        // computed. The second round finds the first round's copies, hence overwrite_existing.
        const fs::path reference = m_root.path() / "reference";
        fs::create_directories(reference);
        fs::copy_file(one, reference / "one.bmp", fs::copy_options::overwrite_existing);
        fs::copy_file(two, reference / "two.bmp", fs::copy_options::overwrite_existing);
        const fs::path out = m_work / "out.txt";
        ASSERT_EQ(convert({one, two}, out), S_OK);
        const auto expected = tesseractWords({reference / "one.bmp", reference / "two.bmp"}, reference);
        // Without this check two empty word lists would compare equal and the test would prove
        // nothing.
        ASSERT_FALSE(expected.empty()) << "fixture: tesseract reads the pages";
        EXPECT_EQ(wordsOf(kf::core::readFile(out)), expected);
        EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"out.txt"})) << "pages deleted after the document was written";
        fs::remove(out);
    }
}

TEST_F(Host, ColourAndGreyPagesReachTheEngineThroughTheirOneBitForm)
{
    const fs::path colour = writePage("colour.bmp", ColourMode::Colour, 53);
    const fs::path grey = writePage("grey.bmp", ColourMode::Grey, 54);
    const fs::path reference = m_root.path() / "reference";
    fs::create_directories(reference);
    // The expected words come from 1-bit forms made by the same function, not from the colour
    // pages. Thresholding may change what tesseract reads, and the engine is to see exactly these
    // forms.
    kf::ocr::writeOneBitForm(colour, reference / "colour1.bmp");
    kf::ocr::writeOneBitForm(grey, reference / "grey1.bmp");
    // A file with the form's name (as a host killed in its document leaves it) is not ours: the form goes
    // to another name and the file stays as it is.
    kf::testing::writeTestFile(m_work / "grey.bmpp", "left over");
    const fs::path out = m_work / "out.txt";
    ASSERT_EQ(convert({colour, grey}, out), S_OK);
    EXPECT_EQ(wordsOf(kf::core::readFile(out)), tesseractWords({reference / "colour1.bmp", reference / "grey1.bmp"}, reference));
    // The colour page's form would be colour.bmpp by the same naming, and it must be gone, while
    // grey.bmpp is the file planted above.
    EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"out.txt", "grey.bmpp"})) << "pages and their 1-bit forms are gone";
    EXPECT_EQ(kf::core::readFile(m_work / "grey.bmpp"), "left over");
}

// Reads a 1-bit BMP through bmptopnm as PBM text: one string of '0' (white) and '1' (black) per row.
std::vector<std::string> pbmRows(const fs::path& bmp, const fs::path& work)
{
    const fs::path pbm = work / "form.pbm";
    // sh -c hands the arguments after the script to it as $0 and $1. The paths are thus never
    // parsed as shell code, and the quotes keep spaces in them whole.
    const auto result = kf::image::testing::runTool({"sh", "-c", "bmptopnm \"$0\" | pnmtoplainpnm > \"$1\"", bmp.string(), pbm.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::string text = kf::core::readFile(pbm), magic;
    std::istringstream in(text);
    // Both start at 0, so if the tools fail and the header cannot be read the result is an empty
    // list, which the callers' checks on the rows then catch.
    int width = 0, height = 0;
    in >> magic >> width >> height;
    EXPECT_EQ(magic, "P1");
    std::vector<std::string> rows(static_cast<std::size_t>(height));
    for (auto& row : rows)
        for (int x = 0; x < width; ++x) {
            // Reading a char with >> skips white space. Plain PBM may put spaces or line breaks
            // anywhere between pixels, so rows are cut by counting width digits, not by lines.
            char c;
            in >> c;
            row.push_back(c);
        }
    return rows;
}

TEST_F(Host, OneBitFormFollowsTheLightThresholdAndShowsLightAsWhite)
{
    struct Case { std::uint8_t b0, b1, b2; char expected; const char* why; };
    // White sums to 10 x 255 = 2550, and the edge at 1271 lies just under half of that. The last
    // two rows pin the weights: with equal ones {255, 0, 255} would be light and {0, 255, 0} dark,
    // the reverse of what is expected.
    const Case cases[] = {
        {255, 255, 255, '0', "white stays white"},
        {0, 0, 0, '1', "black stays black"},
        {0, 211, 5, '0', "3 b0 + 6 b1 + b2 = 1271: light, the edge is inclusive"},
        {0, 211, 4, '1', "1270: dark"},
        {255, 0, 255, '1', "bytes weigh 3, 6, 1 in file order: 1020 is dark"},
        {0, 255, 0, '0', "the middle byte alone: 1530 is light"},
    };
    kf::image::Bitmap page(static_cast<int>(std::size(cases)), 2, 24);
    // Two different values, so that swapped axes would show in the checks of xDpi and yDpi.
    page.setResolution(300, 200);
    for (int y = 0; y < 2; ++y)
        for (std::size_t x = 0; x < std::size(cases); ++x) {
            // Three bytes per pixel, written in the order they have in the file, so b0 is the byte
            // with weight 3.
            std::uint8_t* p = page.row(y) + 3 * x;
            p[0] = cases[x].b0, p[1] = cases[x].b1, p[2] = cases[x].b2;
        }
    const fs::path file = m_work / "colour.bmp";
    kf::image::writeBmp(file, page);
    // Bytes after the pixels do not make rows: the height is the info header's.
    std::string bytes = kf::core::readFile(file);
    // Six pixels of 3 bytes make 18, padded to 20 per row. A height worked out from the file size
    // would find some 204 rows more than the two that exist.
    bytes += std::string(4096, '\x7F');
    kf::testing::writeTestFile(file, bytes);
    const fs::path form = m_work / "colour.bmpp";
    kf::ocr::writeOneBitForm(file, form);
    EXPECT_EQ(kf::core::readFile(file), bytes) << "the page itself is untouched";
    const auto rows = pbmRows(form, m_root.path());
    // Fatal, because rows[0] is indexed below. Both rows hold the same pixels; the count is what
    // the added bytes could have spoiled.
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t x = 0; x < std::size(cases); ++x) EXPECT_EQ(rows[0][x], cases[x].expected) << cases[x].why;
    kf::ocr::BmpPage opened(form);
    EXPECT_EQ(opened.infoHeader().bitCount, 1);
    // BMP keeps resolution in pixels per metre: 300 dpi is about 11811, which comes back as
    // 299.9994. An exact 300 therefore needs rounding, not cutting off.
    EXPECT_EQ(opened.xDpi(), 300);
    EXPECT_EQ(opened.yDpi(), 200);

    // An 8-bit page: values from 128 are light.
    kf::image::Bitmap grey(2, 1, 8);
    grey.row(0)[0] = 127, grey.row(0)[1] = 128;
    kf::image::writeBmp(m_work / "grey.bmp", grey);
    kf::ocr::writeOneBitForm(m_work / "grey.bmp", m_work / "grey.bmpp");
    // In PBM 1 is black, so "10" reads as 127 dark, then 128 light.
    EXPECT_EQ(pbmRows(m_work / "grey.bmpp", m_root.path()).at(0), "10");

    // The form's name is claimed: a file of that name is never overwritten.
    kf::testing::writeTestFile(m_work / "taken.bmpp", "mine");
    // A copy of a page that was converted without trouble above, so the exception can only be due
    // to the name already being in use.
    fs::copy_file(file, m_work / "taken.bmp");
    EXPECT_THROW(kf::ocr::writeOneBitForm(m_work / "taken.bmp", m_work / "taken.bmpp"), kf::core::HResultError);
    EXPECT_EQ(kf::core::readFile(m_work / "taken.bmpp"), "mine");
}

TEST_F(Host, AFailedDocumentKeepsEveryPageAndLeavesNoOutput)
{
    const fs::path good = writePage("good.bmp", ColourMode::Colour, 55);
    // Kept in memory to rebuild the page for each case, to cut damaged versions from, and to prove
    // afterwards that the file did not change by a byte.
    const std::string goodBytes = kf::core::readFile(good);
    struct Case { const char* name; std::string bytes; const char* fault; const char* why; };
    // The 200 zero bytes after the PNG signature make that file longer than BMP headers, so it is
    // refused for its content and not for its length.
    const Case cases[] = {
        {"second.bmp", goodBytes, "fail", "the engine fails the document"},
        {"truncated.bmp", goodBytes.substr(0, goodBytes.size() / 2), "", "a truncated second page ends the document"},
        {"short.bmp", goodBytes.substr(0, 30), "", "a page shorter than its headers"},
        {"notbmp.bmp", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\0'), "", "not a BMP file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // An empty string means no fault. The variable is then removed, so that the first case's
        // "fail" does not reach the damaged files.
        if (*c.fault) ::setenv("KF_DESKLINKOCR_FAULT", c.fault, 1);
        else ::unsetenv("KF_DESKLINKOCR_FAULT");
        kf::testing::writeTestFile(good, goodBytes);
        kf::testing::writeTestFile(m_work / c.name, c.bytes);
        const fs::path out = m_work / "out.txt";
        EXPECT_EQ(convert({good, m_work / c.name}, out), E_FAIL);
        // The good page is in colour and so needs a 1-bit form; the exact set of names proves that
        // this form was removed although the document failed.
        EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"good.bmp", c.name})) << "pages kept, no 1-bit form, no output";
        EXPECT_EQ(kf::core::readFile(good), goodBytes);
        // Removed so that the next case's folder again holds just two files.
        fs::remove(m_work / c.name);
    }
    // A damaged first page: the engine never gets a page.
    kf::testing::writeTestFile(m_work / "first.bmp", goodBytes.substr(0, 60));
    // 60 bytes are enough for the classic BMP headers of 14 + 40 bytes, but leave almost no
    // pixels. The 30-byte case above ends inside the headers.
    EXPECT_EQ(convert({m_work / "first.bmp"}, m_work / "out.txt"), E_FAIL);
    EXPECT_TRUE(fs::exists(m_work / "first.bmp"));
    EXPECT_FALSE(fs::exists(m_work / "out.txt"));
}

TEST_F(Host, RelativePathsAreRefusedAndNothingIsQueued)
{
    const fs::path page = writePage("page.bmp", ColourMode::Bitonal, 56);
    auto host = CPP9XGlue::make();
    ASSERT_EQ(host->LoadEngine(0, 0, 0), S_OK);
    // Each path is tried alone, the other being absolute, so each refusal has one cause. The valid
    // call that follows must still work, which shows that a refused start leaves no document open.
    EXPECT_EQ(host->StartConversion("page.bmp", (m_work / "out.txt").string()), E_INVALIDARG);
    EXPECT_EQ(host->StartConversion(page.string(), "out.txt"), E_INVALIDARG);
    ASSERT_EQ(host->StartConversion(page.string(), (m_work / "out.txt").string()), S_OK);
    EXPECT_EQ(host->ContinueConversion("page.bmp"), E_INVALIDARG);
    LONG hint = 0;
    // The hint serves as a view into the queue: the two refused starts and the refused
    // ContinueConversion must not have added to it.
    ASSERT_EQ(host->GetWaitHint(&hint), S_OK);
    EXPECT_EQ(hint, 10000) << "one queued page";
    // No format was selected in this test, and the document must succeed all the same.
    EXPECT_EQ(host->FinishConversion(), S_OK);
}

TEST_F(Host, ADocumentReleasedBeforeItsEndKeepsItsPagesAndLeavesNothingElse)
{
    const fs::path page = writePage("page.bmp", ColourMode::Grey, 65);
    {
        // Released at the end of this block without FinishConversion. The folder is examined right
        // afterwards, so the release itself has to end the work and clear up; the grey page makes
        // a 1-bit form part of what may be left.
        auto host = CPP9XGlue::make();
        ASSERT_EQ(host->LoadEngine(0, 0, 0), S_OK);
        ASSERT_EQ(host->SelectOutputFormat(16), S_OK);
        ASSERT_EQ(host->StartConversion(page.string(), (m_work / "out.txt").string()), S_OK);
    }
    EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"page.bmp"})) << "no output, no 1-bit form";
}

TEST_F(Host, LoadEngineRefusesEveryUnusableEngineWithNoInterface)
{
    struct Case { std::string path; const char* fault; HRESULT expected; const char* why; };
    // The last row must succeed. It shows that the refusals above come from their stated causes
    // and not from a set-up in which no engine loads.
    const Case cases[] = {
        {"", "", E_NOINTERFACE, "an empty path"},
        {"DeskLinkOcr.so", "", E_NOINTERFACE, "a relative path is never looked up"},
        {KF_DESKLINKOCR_INCOMPLETE, "", E_NOINTERFACE, "OCRGetProductName missing"},
        {KF_DESKLINKOCR, "unavailable", E_NOINTERFACE, "OCRIsAvailable answers 0"},
        {KF_DESKLINKOCR, "noinit", E_NOINTERFACE, "OCRInitialize gives no handle"},
        {KF_DESKLINKOCR, "badformats", E_NOINTERFACE, "a malformed format list"},
        {KF_DESKLINKOCR_NO_PROCESS, "", S_OK, "one of the two processing entries is enough"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (*c.fault) ::setenv("KF_DESKLINKOCR_FAULT", c.fault, 1);
        else ::unsetenv("KF_DESKLINKOCR_FAULT");
        useEngine(c.path);
        // A new host for each case, made after the fault and the path are set, so that no engine
        // from the case before is still loaded.
        auto host = CPP9XGlue::make();
        EXPECT_EQ(host->LoadEngine(0, 0, 0), c.expected);
        // Unloading answers S_OK after a refused load too, so a client need not remember whether
        // LoadEngine succeeded.
        EXPECT_EQ(host->UnLoadEngine(), S_OK);
    }
    // This removes the whole key that holds OcrPath, unlike the first case, where the value exists
    // but is empty.
    kf::registry::Key::open(HKEY_LOCAL_MACHINE, "Software\\RuriDidi\\PersistentData\\OCRVendor", KEY_ALL_ACCESS).deleteTree("SSOCR");
    EXPECT_EQ(CPP9XGlue::make()->LoadEngine(0, 0, 0), E_NOINTERFACE) << "no key";
}

TEST_F(Host, CapabilitiesFollowTheEngineKeyAndAlwaysNameTheEngine)
{
    auto host = CPP9XGlue::make();
    LONG priority = 0, types = 0;
    BSTR name;
    // Asked before any LoadEngine: a client can learn the capabilities without starting the
    // engine.
    ASSERT_EQ(host->GetCapabilities(&priority, &types, &name), S_OK);
    EXPECT_EQ(priority, 30);
    // 16 + 32 + 256 + 512, the codes for which the engine has a format. 64 is not in the sum, and
    // the format test shows it falling back to the first format.
    EXPECT_EQ(types, 816);
    EXPECT_EQ(name, "DeskLink 9.2 OCR");
    kf::registry::Key::open(HKEY_LOCAL_MACHINE, "Software\\RuriDidi\\PersistentData\\OCRVendor", KEY_ALL_ACCESS).deleteTree("SSOCR");
    // Emptied so that the check below proves the failing call fills in the name as well, and does
    // not just find the earlier answer.
    name.clear();
    EXPECT_EQ(host->GetCapabilities(&priority, &types, &name), E_NOINTERFACE);
    EXPECT_EQ(name, "DeskLink 9.2 OCR");
}

TEST_F(Host, FormatCodesChooseTheEngineFormatAndOthersTheFirst)
{
    // An empty expectedStart stands for plain text, which has no fixed beginning; that case is
    // checked by what the output must not start with.
    struct Case { LONG code; const char* expectedStart; const char* why; };
    const Case cases[] = {
        {32, "{\\rtf", "RTF Word 2000 rtf"},
        {512, "<!DOCTYPE HTML", "HTML 4.0 htm"},
        {256, "<?xml", "Microsoft Excel 97 xls"},
        {64, "", "Word is no engine format: the first, text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path page = writePage("page.bmp", ColourMode::Bitonal, 57);
        // The output name has no extension, so the format can only come from the code.
        const fs::path out = m_work / "out";
        ASSERT_EQ(convert({page}, out, c.code), S_OK);
        const std::string text = kf::core::readFile(out);
        // rfind with position 0 tries a match at the very start only, which makes it a starts-with
        // test. For 32 the output must begin with {\rtf.
        if (*c.expectedStart) EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << text.substr(0, 40);
        else EXPECT_FALSE(text.empty() || text[0] == '<' || text[0] == '{') << text.substr(0, 40);
        fs::remove(out);
    }
}

TEST_F(Host, ProgressReachesAWindowOnAnotherThreadOrOnTheCallersOwn)
{
    const fs::path out = m_work / "out.txt";
    {
        ProgressThread window;
        ASSERT_EQ(convert({writePage("a.bmp", ColourMode::Bitonal, 58), writePage("b.bmp", ColourMode::Grey, 59)}, out, 16,
                          windowValue(window.window()), kBusyValue),
                  S_OK);
        const auto reports = window.reports();
        ASSERT_FALSE(reports.empty());
        using R = ProgressThread::Report;
        EXPECT_EQ(reports.front(), (R{OCR_PROGRESS_STAGE, 2}));
        EXPECT_EQ(reports.back(), (R{OCR_PROGRESS_END, 3}));
        // Only page reports are picked out, as stage and percent reports come between them. The
        // list must be exactly 1, 2, -1: both pages in order, each once, then the closing -1.
        std::vector<LPARAM> pages;
        for (const auto& r : reports)
            if (r.what == OCR_PROGRESS_PAGE) pages.push_back(r.value);
        EXPECT_EQ(pages, (std::vector<LPARAM>{1, 2, -1}));
        fs::remove(out);
    }
    // The window of the calling thread: the host's reports are handled while the caller waits.
    std::vector<ProgressThread::Report> reports;
    // This window belongs to the test's own thread, where nothing pumps messages. If the host's
    // calls waited without dispatching, a report sent here would never be handled.
    HWND own = kf::msg::createWindow([&](HWND, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == kProgressMessage) reports.push_back({w, l});
        return 0;
    });
    ASSERT_EQ(convert({writePage("c.bmp", ColourMode::Bitonal, 60)}, out, 16, windowValue(own), kBusyValue), S_OK);
    // Destroyed before the next assertion can leave the test, since the handler refers to the
    // local vector.
    DestroyWindow(own);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().what, OCR_PROGRESS_END);
}

TEST_F(Host, ACancellingReplyFailsTheDocumentAndKeepsThePages)
{
    // The window answers the first percent report with 1 and later ones with 0, so a single
    // cancelling answer has to be enough.
    ProgressThread window(1);
    const fs::path page = writePage("page.bmp", ColourMode::Bitonal, 61);
    const fs::path out = m_work / "out.txt";
    EXPECT_EQ(convert({page}, out, 16, windowValue(window.window()), kBusyValue), E_FAIL);
    EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"page.bmp"}));
}

TEST_F(Host, NothingIsSentWhileTheScannerIsBusyOrWithoutWindowOrBusyValue)
{
    ProgressThread window;
    char name[64];
    std::snprintf(name, sizeof name, "Global\\ScannerBusy_%08X", static_cast<unsigned>(kBusyValue));
    // Created unsignalled and never set, so the host has to go by the event's existence and not by
    // its state.
    const HANDLE busy = CreateEvent(nullptr, TRUE, FALSE, name);
    ASSERT_NE(busy, 0u);
    const fs::path out = m_work / "out.txt";
    ASSERT_EQ(convert({writePage("a.bmp", ColourMode::Bitonal, 62)}, out, 16, windowValue(window.window()), kBusyValue), S_OK);
    // Closed before the second conversion, so the silence there has one cause, the busy value 0,
    // although a window is given.
    CloseHandle(busy);
    fs::remove(out);
    ASSERT_EQ(convert({writePage("b.bmp", ColourMode::Bitonal, 62)}, out, 16, windowValue(window.window()), 0), S_OK);
    // The window collects across conversions, so one check covers both silent ones; the first must
    // have stayed silent for the list to be empty here.
    EXPECT_TRUE(window.reports().empty());
    fs::remove(out);
    // Once the event is gone the reports come.
    ASSERT_EQ(convert({writePage("c.bmp", ColourMode::Bitonal, 62)}, out, 16, windowValue(window.window()), kBusyValue), S_OK);
    EXPECT_FALSE(window.reports().empty());
}

TEST_F(Host, AConversionWithoutLoadEngineStartsTheEngineOnTheWorkerSilently)
{
    ProgressThread window;
    const fs::path page = writePage("page.bmp", ColourMode::Bitonal, 63);
    auto host = CPP9XGlue::make();
    // The format is accepted before any engine is loaded and has to be kept until the document
    // starts it.
    ASSERT_EQ(host->SelectOutputFormat(16), S_OK);
    ASSERT_EQ(host->StartConversion(page.string(), (m_work / "out.txt").string()), S_OK);
    ASSERT_EQ(host->FinishConversion(), S_OK);
    EXPECT_TRUE(window.reports().empty());
    EXPECT_TRUE(fs::exists(m_work / "out.txt"));
}

TEST_F(Host, APageAddedAsTheWorkerRunsOutOfPagesIsHandedOverAtOnce)
{
    // Small blank pages keep each document short; ContinueConversion comes at varying moments around
    // the worker's wait for more pages. A wake-up lost there would hold the page until FinishConversion.
    kf::image::Bitmap blank(320, 64, 1);
    // Every bit is set before the page is saved. With nothing to recognise, the worker soon runs
    // out of pages, which is the moment this test aims at.
    std::fill(blank.bytes().begin(), blank.bytes().end(), 0xFF);
    blank.setResolution(300, 300);
    const fs::path model = m_root.path() / "blank.bmp";
    kf::image::writeBmp(model, blank);
    ProgressThread window;
    using R = ProgressThread::Report;
    // i % 20 gives delays from 0 to 19 x 250 = 4750 microseconds, each tried three times, to sweep
    // ContinueConversion across the moment when the worker starts to wait.
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        // waitFor also accepts old reports, so without this the page 2 report of the round before
        // would pass for this one.
        window.clear();
        const fs::path first = m_work / "first.bmp", second = m_work / "second.bmp";
        // Copied anew in every round, because each finished document deletes its two pages. The
        // model lies outside m_work and stays.
        fs::copy_file(model, first, fs::copy_options::overwrite_existing);
        fs::copy_file(model, second, fs::copy_options::overwrite_existing);
        auto host = CPP9XGlue::make();
        ASSERT_EQ(host->LoadEngine(static_cast<LONG>(windowValue(window.window())), kProgressMessage, kBusyValue), S_OK);
        ASSERT_EQ(host->SelectOutputFormat(16), S_OK);
        ASSERT_EQ(host->StartConversion(first.string(), (m_work / "out.txt").string()), S_OK);
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (i % 20)));
        ASSERT_EQ(host->ContinueConversion(second.string()), S_OK);
        // Has to come before FinishConversion, which would get the page handed over itself and so
        // hide a lost wake-up.
        EXPECT_TRUE(window.waitFor(R{OCR_PROGRESS_PAGE, 2}, std::chrono::seconds(30))) << "the second page waits for FinishConversion";
        ASSERT_EQ(host->FinishConversion(), S_OK);
        fs::remove(m_work / "out.txt");
    }
}

TEST_F(Host, AnEngineThatDoesNotReturnFailsTheDocumentWithinItsBound)
{
    ::setenv("KF_DESKLINKOCR_FAULT", "hang", 1);
    // Only the page budget and the grace are short. The start keeps 20 seconds, so that a slow
    // engine start on a loaded machine is not taken for the hang.
    CPP9XGlue::setTimings({.pageBudgetMs = 200, .startWaitMs = 20000, .cancelGraceMs = 200});
    const fs::path page = writePage("page.bmp", ColourMode::Bitonal, 64);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(convert({page}, m_work / "out.txt"), E_FAIL);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The expected time is about 200 + 200 ms; the wide limit is there to tell a bounded wait from
    // an endless one, not to measure it.
    EXPECT_LT(elapsed, std::chrono::seconds(30)) << "200 ms and a grace, with room for a loaded machine";
    EXPECT_EQ(filesIn(m_work), (std::set<fs::path>{"page.bmp"}));
    // A static query, as convert's host object is already gone. The engine call never returned, so
    // its worker outlives both the document and the host.
    EXPECT_TRUE(CPP9XGlue::hasStuckWorker());
}

} // namespace
