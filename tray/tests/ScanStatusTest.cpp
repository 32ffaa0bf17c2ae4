// The end-of-job status tables and the scan process's status sink, in this process (no bus).
#include "interfaces/ScanStatus.h"
#include "interfaces/TrayMessages.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/msg/Message.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/ScanEvents.h"
#include "tray/ScanThreadStatus.h"
#include "tray/tests/RecordingStatusWindow.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using namespace kf::tray;

namespace {

// The expected rows spell this name out as 'FastScan#2', so changing it here means changing them
// as well.
const std::string kShort = "FastScan#2";

// The line the status window would show: kind, time and the stored text.
struct Shown {
    DWORD type;
    DWORD time;
    std::string text;
    // Lets a whole row be compared in one EXPECT_EQ, so kind, time and text must all match.
    bool operator==(const Shown&) const = default;
};
// gtest finds this by argument-dependent lookup and uses it in failure messages; without it a
// mismatch would be printed as raw bytes. std::dec is needed because std::hex stays in force on
// the stream: a time of 25 would otherwise read 19.
void PrintTo(const Shown& shown, std::ostream* out)
{
    *out << std::hex << "(0x" << shown.type << ", " << std::dec << shown.time << ", \"" << shown.text << "\")";
}

class ScanStatusTest : public ::testing::Test {
protected:
    // Runs before each test body, but after the fixture's members, module included, have been
    // constructed.
    void SetUp() override { kf::shared::SetResourceModule("TrayWatch"); }

    // Sends a status the way the tray does and reads back what the queue of this fixture's module
    // now holds. The table tests call it many times on one module and expect exactly one message
    // each time, so they also rely on a new status replacing the one before.
    Shown post(const JobStatus& status)
    {
        // A non-fatal check, because gtest's ASSERT macros can only be used in functions that
        // return void.
        EXPECT_NE(postJobStatus(status), 0u);
        const auto messages = module.statusQueue().messages();
        // Avoids indexing an empty queue, and turns a wrong count into a row that equals no
        // expected one, so the failure message states how many messages there were.
        if (messages.size() != 1u) return {0, 0, "queue holds " + std::to_string(messages.size())};
        return {messages[0].type, messages[0].timeout, messages[0].text};
    }

    // gtest builds a new fixture object for each test, so every test starts with its own module
    // and no messages from another.
    CExeModule module;
};

TEST_F(ScanStatusTest, AJobThatAnsweredErrorZeroShowsTheRowOfItsConversionError)
{
    // Three outcomes are covered: 0 is success, 1 to 10 have their own rows, and other numbers
    // fall back. The fallback has two forms: 11 gives a general sentence, while 100 is shown in
    // hex as 0x00000064 and not as the unrelated string that has this id.
    const struct {
        const char* why;
        DWORD conversionError;
        Shown shown;
    } cases[] = {
        {"delivered", 0, {kStatusProgress, 4, "'FastScan#2' scanning done"}},
        {"no link id", 1, {kStatusFailure, 25, "Link ID is missing ..."}},
        {"link class unknown", 2, {kStatusFailure, 25, "Create Link CLSID Failed ..."}},
        {"link not created", 3, {kStatusFailure, 25, "Create Link Instance Failed ..."}},
        {"document list not started", 4, {kStatusFailure, 25, "Start Doc List Failed ..."}},
        {"document list empty", 5, {kStatusFailure, 25, "Document List is empty ..."}},
        {"document not added", 6, {kStatusFailure, 25, "Add document Failed ..."}},
        {"nothing converted", 7, {kStatusFailure, 25, "There is no converted document ..."}},
        {"delivery failed: its own row, not an unknown error", 8, {kStatusFailure, 25, "Invoke Link Failed ..."}},
        {"image enhancement failed", 9, {kStatusFailure, 25, "VRS failed to process image ..."}},
        {"colour engine failed", 10, {kStatusFailure, 25, "Lucenta failed to process image ..."}},
        {"a number with no string of its own", 11, {kStatusFailure, 25, "Unhandled Link Error ..."}},
        {"a number that is also a string's id", 100, {kStatusFailure, 25, "'LErr[0x00000064]': Unknown error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(post(statusAfterSuccess(c.conversionError, kShort)), c.shown);
    }
}

TEST_F(ScanStatusTest, AJobThatKeptItsDocumentsSaysWhereInASecondLine)
{
    const std::string kept = "The documents not delivered stay in /tmp/keyfold4-0/Invoice.pdf";
    // A second line needs both a conversion error other than 0 and a text that is not empty. The
    // last two rows each take away one of these conditions.
    const struct {
        const char* why;
        DWORD conversionError;
        std::string text;
        bool shown;
    } cases[] = {
        {"a failed delivery that kept its documents", 8, kept, true},
        {"a failed document list", 4, kept, true},
        {"a delivered job has no second line", 0, kept, false},
        {"a failure without a text has none either", 8, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto status = statusOfKeptDocuments(c.conversionError, c.text, kShort);
        ASSERT_EQ(status.has_value(), c.shown);
        // Two rows expect no status, so the optional may be empty here even though the check above
        // passed.
        if (status) {
            // The parentheses around Shown are required: the preprocessor would otherwise split
            // the braced list at its commas and give the macro too many arguments.
            EXPECT_EQ(post(*status), (Shown{kStatusFailure, 25, "'FastScan#2': " + kept}));
        }
    }
}

TEST_F(ScanStatusTest, AFailedJobShowsTheRowOfItsErrorCode)
{
    // High codes choose a row by value; one without a row shows the job's text, or "Unknown
    // error", with the code in brackets. Low codes follow other rules: 0x12F is a jam, 3005 is
    // used as a string id, and 0x2F matches no string. Code 5 gets kind failure and time 10 only
    // because its text contains 0x80210008. In the rows with "%%", both signs must survive, since
    // formatting the text would leave one.
    const struct {
        const char* why;
        DWORD code;
        const char* text;
        Shown shown;
    } cases[] = {
        {"paper jam", 0x80210002, "", {kStatusFailure, 25, "'FastScan#2': Paper jam, Please fix ..."}},
        {"paper problem is a jam too", 0x80210004, "", {kStatusFailure, 25, "'FastScan#2': Paper jam, Please fix ..."}},
        {"feeder empty", 0xC0000001, "", {kStatusAttention, 50, "'FastScan#2': No documents in ADF ..."}},
        {"device busy", 0x80210006, "", {kStatusAttention, 50, "'FastScan#2': WIA is busy, please try again ..."}},
        {"warming up", 0xC0000003, "", {kStatusAttention, 90, "'FastScan#2': Stabilizing lamp ..."}},
        {"communication", 0x8021000A, "", {kStatusAttention, 50, "'FastScan#2': WIA device communication error ..."}},
        {"device locked", 0x8021000D, "", {kStatusFailure, 10, "'FastScan#2': Driver is Busy ..."}},
        {"lid open", 0xC0000006, "", {kStatusFailure, 50, "'FastScan#2': Lid open, Please close ..."}},
        {"not found", 0xC0000007, "", {kStatusFailure, 10, "'FastScan#2': Hardware not found ..."}},
        {"broken", 0xC0000008, "", {kStatusFailure, 10, "'FastScan#2': Hardware is broken ..."}},
        {"failed init", 0xC0000009, "", {kStatusFailure, 10, "'FastScan#2': Hardware failed init ..."}},
        {"internal fault", 0xC000000A, "", {kStatusFailure, 10, "'FastScan#2': Hardware internal fault ..."}},
        {"locked transport", 0xC000000B, "", {kStatusFailure, 30, "'FastScan#2': Please unlock your scanner ..."}},
        {"timeout", 0xC000000C, "", {kStatusFailure, 10, "'FastScan#2': Internal timeout ..."}},
        {"power", 0xC000000D, "", {kStatusFailure, 50, "'FastScan#2': Please check power ..."}},
        {"not calibrated", 0xC0000010, "", {kStatusFailure, 50, "The scanner is not calibrated."}},
        {"cancelled", 0xC0000014, "'FastScan#2': User cancelled scan ...",
         {kStatusAttention, 10, "'FastScan#2': User cancelled scan ..."}},
        {"cancelled, other form: bit 0x01000000 is cleared first", 0xC1000014, "",
         {kStatusAttention, 10, "'FastScan#2': User cancelled scan ..."}},
        {"skew", 0xC0000015, "", {kStatusFailure, 10, "'FastScan#2': Excessive skew, Please try again ..."}},
        {"no document", 0xC0000016, "", {kStatusAttention, 10, "'FastScan#2': No document inserted ..."}},
        {"driver not loaded", 0xC0000017, "",
         {kStatusFailure, 50, "'FastScan#2': Low level driver failed to load ..."}},
        {"nothing transferred", 0xC0000018, "", {kStatusAttention, 50, "'FastScan#2': No document transferred ..."}},
        {"OCR failed", 0xC0000019, "", {kStatusAttention, 50, "'FastScan#2': Document OCR failed ..."}},
        {"double feed", 0xC000001D, "", {kStatusFailure, 50, "Double-feed was detected..."}},
        {"disk space", 0xC000001E, "", {kStatusFailure, 50, "You are running low on available disk space."}},
        {"0xC0000002 has no row of its own", 0xC0000002, "",
         {kStatusFailure, 10, "'FastScan#2': Unknown error [0xC0000002]"}},
        {"a lost scan process names its code", 0x80010108, "",
         {kStatusFailure, 10, "'FastScan#2': Unknown error [0x80010108]"}},
        {"a job's text is shown with the code", 0x80004001, "no job body yet",
         {kStatusFailure, 10, "'FastScan#2': no job body yet [0x80004001]"}},
        {"low codes: 0x12F is a paper jam", 0x12F, "", {kStatusFailure, 20, "'FastScan#2': Paper jam, Please fix ..."}},
        {"low codes: a string of that id", 3005, "", {kStatusAttention, 5, "'FastScan#2': Please check power ..."}},
        {"low codes: no string of that id (not the loader's \"NULL\")", 0x2F, "",
         {kStatusAttention, 5, "'FastScan#2': Unknown error"}},
        {"low codes: the job's text", 0, "the link refused the files",
         {kStatusAttention, 5, "'FastScan#2': the link refused the files"}},
        {"low codes: a text naming the user-intervention code", 5, "device says 0x80210008",
         {kStatusFailure, 10, "'FastScan#2': Unknown error"}},
        {"a job's text is data: its %-sequences are not formatted", 0x80004005, "50%% done%n",
         {kStatusFailure, 10, "'FastScan#2': 50%% done%n [0x80004005]"}},
        {"low codes: the job's text is data too", 0, "100%% sure", {kStatusAttention, 5, "'FastScan#2': 100%% sure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(post(statusAfterFailure(c.code, c.text, kShort)), c.shown);
    }
}

TEST_F(ScanStatusTest, EveryStringTheTablesNameIsInTheTraysTable)
{
    // A set, because many codes share a string: codes in the scanned ranges without a row of their
    // own all lead to the same one.
    std::set<unsigned> ids;
    for (DWORD conversionError = 0; conversionError <= 11; ++conversionError)
        ids.insert(statusAfterSuccess(conversionError, kShort).stringId);
    // Walks whole ranges rather than the known codes, so a row added inside them is covered
    // without a change here. The three single calls below reach strings that depend on a low code
    // or on the job's text.
    for (DWORD code = 0x80210000; code <= 0x80210010; ++code) ids.insert(statusAfterFailure(code, "", kShort).stringId);
    for (DWORD code = 0xC0000000; code <= 0xC0000020; ++code) ids.insert(statusAfterFailure(code, "", kShort).stringId);
    ids.insert(statusAfterFailure(0x12F, "", kShort).stringId);
    ids.insert(statusAfterFailure(0x2F, "", kShort).stringId);
    ids.insert(statusAfterFailure(5, "0x80210008", kShort).stringId);
    // Id 0 means the status already carries its text and there is nothing to look up, so it must
    // not reach the check below.
    ids.erase(0u);  // finished texts
    // Keeps the loop from passing with little or nothing to check, for example if the ids were no
    // longer filled in.
    ASSERT_GE(ids.size(), 30u) << "fixture: the tables name about forty strings";
    for (const unsigned id : ids) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(hasResourceString(id));
    }
}

TEST_F(ScanStatusTest, TheSinkForwardsOnlyPlainNumberPairsToTheStatusWindow)
{
    const auto logFile = kf::core::keyfoldRoot() / "sink.log";
    module.configureLog({true, 1'000'000, logFile});
    // Notes each pair it receives and answers lParam + 1000, so the test sees both what was
    // forwarded and whether the answer came back.
    kf::tray::testing::RecordingStatusWindow status;
    module.statusWindow = status.window();
    const auto sink = CKF4ScanEvents::make();
    // The kind alone decides: 0xDEADBEEF passes with an acquisition pass and is refused with a
    // progress kind, while a value as small as 5 does not help a warning. The first refused row
    // also matters for the log check further down, so keep the progress row ahead of the other
    // refusals.
    const struct {
        const char* why;
        DWORD wParam;
        DWORD lParam;
        bool forwarded;
    } cases[] = {
        {"acquisition pass start", kf::scan::kAcquisitionPass, 0, true},
        {"acquisition pass with any value", kf::scan::kAcquisitionPass, 0xDEADBEEF, true},
        {"conversion code 3", kf::scan::kStatusConversion3, 12, true},
        {"conversion code 4", kf::scan::kStatusConversion4, 13, true},
        {"conversion code 1", kf::scan::kStatusConversion1, 14, true},
        {"OCR percentage", kf::scan::kStatusOcrPercent, 55, true},
        {"a progress kind: its value would be read as an address", kf::scan::kStatusProgress, 0xDEADBEEF, false},
        {"an attention kind, even with a small value", kf::scan::kStatusWarning, 5, false},
        {"a failure kind", kf::scan::kStatusFailure, 0x10000, false},
        {"show/hide of the tray's own timer", 0x88, 1, false},
        {"progress share of the tray's own timer", 0x99, 50, false},
        {"past the forwarded kinds", 0x33330007, 1, false},
    };
    std::vector<std::pair<DWORD, DWORD>> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // No forwarded row can answer 77, since its answer is lParam + 1000, so 77 afterwards
        // means the variable was not written.
        DWORD answer = 77;
        EXPECT_EQ(sink->UpdateStatus(c.wParam, c.lParam, &answer), c.forwarded ? S_OK : E_INVALIDARG);
        EXPECT_EQ(answer, c.forwarded ? c.lParam + 1000 : 77u) << "the window's answer, or untouched";
        if (c.forwarded) expected.emplace_back(c.wParam, c.lParam);
    }
    // Compares the complete list in order, so a refused pair that still reached the window would
    // fail here even though its call returned E_INVALIDARG.
    EXPECT_EQ(status.pairs(), expected);
    // This call does reach the window and adds a pair that is not in expected. It comes after the
    // full comparison for that reason and accounts for the + 1 in the later count.
    EXPECT_EQ(sink->UpdateStatus(kf::scan::kStatusOcrPercent, 1, nullptr), S_OK) << "the answer may be left out";

    // The sink was made while a window was set, yet it must notice the change, so it cannot hold
    // on to the window it saw first.
    module.statusWindow = nullptr;
    DWORD answer = 77;
    EXPECT_EQ(sink->UpdateStatus(kf::scan::kStatusOcrPercent, 2, &answer), S_OK) << "no window: nothing to tell";
    EXPECT_EQ(answer, 77u);
    // Six forwarded rows and the call without an answer pointer make seven; the call made with no
    // window must not appear.
    EXPECT_EQ(status.pairs().size(), expected.size() + 1);

    const std::string log = kf::core::readFile(logFile);
    std::size_t refusals = 0;
    const std::string refused = "UpdateStatus refused";
    // Counts occurrences, moving one character past each hit so the search advances. Six rows were
    // refused through the same sink, but only one line may be in the log.
    for (auto at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++refusals;
    EXPECT_EQ(refusals, 1u) << "one line per sink, not one per call";
    // The single line must name the first refused pair, which is the progress row of the table.
    EXPECT_NE(log.find("refused (0x33330000, 0xDEADBEEF)"), std::string::npos);
    // The log is set up outside the fixture object, so it is reset here, after the file has been
    // read, and later tests do not inherit this file.
    kf::core::configureLogFile({});
}

TEST_F(ScanStatusTest, TheSinksStatusLinesUseTheTraysStringsAndShowAtOnce)
{
    const auto sink = CKF4ScanEvents::make();
    // Puts an ordinary message in the queue first, so that the next check can tell replacing from
    // adding: the sink's line must leave one message and not two.
    EXPECT_EQ(module.PrivateAddStatus(false, kStatusProgress, 9, "waiting", {}) != 0, true);
    EXPECT_EQ(sink->AddStatusNow3(kStatusProgress, 4, 3064), S_OK);
    auto messages = module.statusQueue().messages();
    ASSERT_EQ(messages.size(), 1u) << "a line of the scan process replaces what waited";
    EXPECT_STREQ(messages[0].text, "Updating Keyfold Links...");

    // The text fills the place for the name in string 3030, and kind and time must arrive
    // unchanged next to it.
    EXPECT_EQ(sink->AddStatusNow4(kStatusAttention, 50, 3030, "Plain"), S_OK);
    messages = module.statusQueue().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kStatusAttention);
    EXPECT_EQ(messages[0].timeout, 50u);
    EXPECT_STREQ(messages[0].text, "'Plain': No documents in ADF ...");

    // The string decides how the number is written: 12 appears in decimal in 3043, while
    // 0xC0000002 appears as eight hex digits in 3055 below.
    EXPECT_EQ(sink->AddStatusNow5(kStatusProgress, 4, 3043, "Plain", 12), S_OK);
    EXPECT_STREQ(module.statusQueue().messages()[0].text, "'Plain' Scanning Page 12 ...");
    EXPECT_EQ(sink->AddStatusNow5(kStatusFailure, 10, 3055, "Plain", 0xC0000002), S_OK);
    EXPECT_STREQ(module.statusQueue().messages()[0].text, "'Plain': Unknown error [0xC0000002]");
    // String 3043 also wants a number, but this method supplies only a text, so its "%2!d!" stays
    // as written. The "%2" inside the inserted text must stay too, which shows that an insert is
    // not expanded a second time.
    EXPECT_EQ(sink->AddStatusNow4(kStatusProgress, 4, 3043, "100% %2 done"), S_OK) << "outside text is an insert";
    EXPECT_STREQ(module.statusQueue().messages()[0].text, "'100% %2 done' Scanning Page %2!d! ...");
}

} // namespace
