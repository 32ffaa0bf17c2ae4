/*
 * Runs the same set of tests against each OCR bridge it is given, with an OcrBridgeRow describing
 * how that bridge is created and where its answers may differ. Each test makes the engine present
 * or absent through the row, creates a bridge, and takes it through LoadEngine,
 * SelectOutputFormat, StartConversion, FinishConversion and UnLoadEngine. Pages and output go to a
 * folder that is set up anew for each test and shared through g_context. A small window stands in
 * for the client and records the progress reports.
 */
#include "ocr/testing/OcrContractSuite.h"

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"

#include <fstream>
#include <memory>
#include <set>
#include <vector>

// The rows come from the programs that instantiate the suite. Without this line GoogleTest reports
// a failure in a program that links the suite but gives it no rows.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OcrContract);

namespace kf::ocr::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kProgressMessage = WM_USER + 0x77;

// The window a client hands to LoadEngine: it records every report and answers each percent report with
// the reply it is given.
struct ProgressWindow {
    struct Report { WPARAM what; LPARAM value; };
    std::vector<Report> reports;
    // What the window answers to a percent report: 0 lets the conversion go on, and the tests use
    // 1 to cancel it.
    LRESULT percentReply = 0;
    HWND window = nullptr;

    ProgressWindow()
    {
        // The handler keeps this, so a ProgressWindow must stay where it was built until its
        // destructor has destroyed the window; a copy or move would leave the handler pointing at
        // the old object.
        window = kf::msg::createWindow([this](HWND, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
            if (message != kProgressMessage) return 0;
            reports.push_back({w, l});
            return w == OCR_PROGRESS_PERCENT ? percentReply : 0;
        });
    }
    ~ProgressWindow() { DestroyWindow(window); }
    int count(WPARAM what) const
    {
        int n = 0;
        for (const auto& r : reports) n += r.what == what;
        return n;
    }
};

struct Context {
    std::unique_ptr<kf::testing::TempRoot> root;
    fs::path folder;
};
// Valid only between SetUp and TearDown. Tests in one process run one after another, so a single
// pointer is enough.
Context* g_context = nullptr;

ComPtr<IOCRConversion> createBridge(const OcrBridgeRow& row)
{
    // A row may bring its own factory; without one the bridge is created by its class id and so
    // has to be registered first.
    if (row.create) {
        auto bridge = row.create();
        EXPECT_TRUE(bridge);
        return bridge;
    }
    ComPtr<IOCRConversion> bridge;
    EXPECT_EQ(CoCreateInstance(row.clsid, nullptr, CLSCTX_ALL, IOCRConversion::iid, bridge.putVoid()), S_OK);
    return bridge;
}

// Collects names only: a new or missing file shows up in a comparison, a changed content does not.
std::set<fs::path> filesIn(const fs::path& folder)
{
    std::set<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename());
    return out;
}

} // namespace

std::string bridgeName(const ::testing::TestParamInfo<OcrBridgeRow>& info) { return info.param.bridge; }

void PrintTo(const OcrBridgeRow& row, std::ostream* os) { *os << row.bridge; }

void OcrContract::SetUp()
{
    g_context = new Context{std::make_unique<kf::testing::TempRoot>(), {}};
    g_context->folder = g_context->root->path() / "conversion";
    fs::create_directories(g_context->folder);
    // The row's optional hook runs last, when the conversion folder already exists.
    if (GetParam().setUp) GetParam().setUp();
}

void OcrContract::TearDown()
{
    delete g_context;
    g_context = nullptr;
}

TEST_P(OcrContract, AnswersItsCapabilitiesWithTheEnginePresentAndAbsent)
{
    const auto& row = GetParam();
    // The engine's state is set before the bridge is created, and the first bridge is released at
    // the end of the inner block. The second is thus a fresh object that cannot carry over what
    // the first one found.
    row.makeEngineAbsent();
    {
        auto bridge = createBridge(row);
        LONG priority = -7, types = -7;
        // The preset shows whether the call wrote a name at all: rows without nameWhenAbsent must
        // leave it untouched.
        BSTR name = "untouched";
        EXPECT_EQ(bridge->GetCapabilities(&priority, &types, &name), row.absentResult);
        EXPECT_EQ(name, row.nameWhenAbsent ? std::string(row.name) : std::string("untouched"));
    }
    row.makeEnginePresent();
    auto bridge = createBridge(row);
    LONG priority = 0, types = 0;
    BSTR name;
    ASSERT_EQ(bridge->GetCapabilities(&priority, &types, &name), S_OK);
    EXPECT_EQ(priority, row.priority);
    EXPECT_EQ(types, row.supportedTypes);
    EXPECT_EQ(name, row.name);
}

TEST_P(OcrContract, WritesDocumentsInTheCallingOrderAndKeepsAPresetWaitHint)
{
    const auto& row = GetParam();
    row.makeEnginePresent();
    auto bridge = createBridge(row);
    ProgressWindow progress;
    LONG priority, types;
    BSTR name;
    ASSERT_EQ(bridge->GetCapabilities(&priority, &types, &name), S_OK);
    // A client passes its scanner's busy event, here never signalled.
    const HANDLE idle = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(bridge->LoadEngine(progress.window, kProgressMessage, idle), S_OK);
    // Two documents on one loaded engine: the format is chosen and the pages are written again for
    // each, so the second run does not depend on what the first left behind.
    for (const char* output : {"first.txt", "second.txt"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
        const fs::path out = g_context->folder / output;
        const fs::path pages = row.writePages(g_context->folder);
        ASSERT_EQ(bridge->StartConversion(pages.string(), out.string()), S_OK);
        ASSERT_EQ(bridge->FinishConversion(), S_OK);
        EXPECT_GT(fs::file_size(out), 0u);
    }
    EXPECT_GT(progress.count(OCR_PROGRESS_PERCENT), 0);
    // An arbitrary preset. Rows with keepsPresetWaitHint must return it unchanged; for the others
    // only the success of the call is checked.
    LONG hint = 12345;
    EXPECT_EQ(bridge->GetWaitHint(&hint), S_OK);
    if (row.keepsPresetWaitHint) {
        EXPECT_EQ(hint, 12345);
    }
    EXPECT_EQ(bridge->UnLoadEngine(), S_OK);
    CloseHandle(idle);
}

TEST_P(OcrContract, TakesTheFormatCodesOfItsTable)
{
    const auto& row = GetParam();
    row.makeEnginePresent();
    struct Case { const char* why; LONG code; bool taken; };
    // The last field is the expected answer, worked out from the row. The PDF code, for example,
    // must be taken only if the row has both accepts65544 and writesTextPdf, and refused with
    // E_FAIL otherwise.
    const Case cases[] = {
        {"searchable PDF with the PDF bits counts as 1024", static_cast<LONG>(KFTRANSFER_SPDF | KFTRANSFER_PDF),
         row.writesSearchablePdf},
        {"the PDF code itself", static_cast<LONG>(KFTRANSFER_PDF), row.accepts65544 && row.writesTextPdf},
        {"a code outside the table", 4096, !row.refusesUnknownCodes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new bridge for each code, so a format chosen or refused earlier cannot affect the next
        // case.
        auto bridge = createBridge(row);
        ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
        EXPECT_EQ(bridge->SelectOutputFormat(c.code), c.taken ? S_OK : E_FAIL);
        bridge->UnLoadEngine();
    }
}

TEST_P(OcrContract, StaysSilentWithoutAWindowOrWhileBusyAndStopsOnACancellingReply)
{
    const auto& row = GetParam();
    row.makeEnginePresent();
    // A manual-reset event, so it stays signalled however often the bridge looks at it; each case
    // sets or resets it first.
    const HANDLE busy = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    struct Case { const char* why; bool window; bool busy; LRESULT reply; bool written; };
    // The window would answer 1, which cancels, in all three cases. The first two must still write
    // their output, which shows that the reply was never asked for.
    const Case cases[] = {
        {"no window: nothing sent, nothing cancels", false, false, 1, true},
        {"busy scanner: nothing sent, nothing cancels", true, true, 1, true},
        {"a cancelling reply: no output", true, false, 1, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.busy ? SetEvent(busy) : ResetEvent(busy);
        // Some rows need a further sign of being busy. Its handle has to stay open during the
        // conversion and is closed at the end of the case.
        const HANDLE alsoBusy = c.busy && row.markBusy ? row.markBusy(busy) : 0;
        ProgressWindow progress;
        progress.percentReply = c.reply;
        auto bridge = createBridge(row);
        ASSERT_EQ(bridge->LoadEngine(c.window ? progress.window : nullptr, kProgressMessage, busy), S_OK);
        ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
        const fs::path out = g_context->folder / ("out" + std::to_string(n++) + ".txt");
        const fs::path pages = row.writePages(g_context->folder);
        // Taken after the pages are written, so that they belong to the expected content and only
        // files left by the conversion make a difference.
        const auto before = filesIn(g_context->folder);
        const HRESULT started = bridge->StartConversion(pages.string(), out.string());
        const HRESULT finished = bridge->FinishConversion();
        if (c.written) {
            EXPECT_EQ(started, S_OK);
            EXPECT_EQ(finished, S_OK);
            EXPECT_TRUE(progress.reports.empty());
            EXPECT_TRUE(fs::exists(out));
        } else {
            // Only the result of FinishConversion is fixed for a cancelled run; what
            // StartConversion returned is left open.
            EXPECT_EQ(finished, row.cancelledResult);
            EXPECT_EQ(filesIn(g_context->folder), before) << "no output, no companion, no work file";
        }
        bridge->UnLoadEngine();
        if (alsoBusy) CloseHandle(alsoBusy);
    }
    CloseHandle(busy);
}

TEST_P(OcrContract, LeavesNoOutputAfterAFailure)
{
    const auto& row = GetParam();
    row.makeEnginePresent();
    const fs::path pages = row.writePages(g_context->folder);
    auto bridge = createBridge(row);
    const fs::path out = g_context->folder / "never.txt";
    // Rows that can work without LoadEngine skip this part, as the calls need not fail for them.
    if (row.needsLoadEngine) {
        // Before the engine is loaded and a format is chosen.
        EXPECT_NE(bridge->StartConversion(pages.string(), out.string()), S_OK);
        EXPECT_NE(bridge->FinishConversion(), S_OK);
    }
    ASSERT_EQ(bridge->LoadEngine(nullptr, 0, 0), S_OK);
    // A page file that is no picture.
    const fs::path damaged = g_context->folder / "damaged.tif";
    { std::ofstream(damaged) << "no picture"; }
    ASSERT_EQ(bridge->SelectOutputFormat(static_cast<LONG>(KFTRANSFER_TXT)), S_OK);
    const HRESULT started = bridge->StartConversion(damaged.string(), out.string());
    // Called even when the start has failed, so the checks on the files below hold after the full
    // sequence of calls.
    const HRESULT finished = bridge->FinishConversion();
    // A bridge that checks its pages at the start must refuse the damaged one there; the others
    // may accept it and must report the failure at the finish.
    if (row.checksPagesAtStart) EXPECT_NE(started, S_OK);
    else EXPECT_NE(finished, S_OK);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::exists(damaged)) << "a page that failed is kept";
    bridge->UnLoadEngine();
}

} // namespace kf::ocr::testing
