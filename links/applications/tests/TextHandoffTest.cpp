// The text link's hand-over rules: the CopyText code of a record, held-back empty files, and the order of
// the starts and of the report.
#include "links/applications/TextHandoff.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <map>

namespace kf::applications {
namespace {

namespace fs = std::filesystem;

// The name after the last comma decides alone: TXT,PDF,SPDF expects 0 although TXT and PDF have
// codes of their own. A trailing comma leaves an empty last name, so "TXT," expects 0 and not the
// 0xA0001 of "TXT".
TEST(TextHandoff, TheLastFormatNameChoosesTheCopyTextCode)
{
    const std::pair<const char*, DWORD> rows[] = {
        {"TXT,RTF,DOC", 0xA0007}, {"TXT,RTF", 0xA0002}, {"CSV,XLS", 0xA0005}, {"GIF,JPG,HTML", 0xA0003},
        {"JPG,TIF,BMP,HTML", 0xA0003}, {"TXT,PDF,SPDF", 0}, {"TXT", 0xA0001}, {"txt,pdf", 0xA0004},
        {"123", 0xA0006}, {"", 0}, {"TXT,", 0},
    };
    for (const auto& [formats, code] : rows) EXPECT_EQ(copyTextCode(formats), code) << formats;
}

class TextHandoffOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        full = (root.path() / "full.txt").string();
        empty = (root.path() / "empty.txt").string();
        kf::testing::writeTestFile(full, "text");
        kf::testing::writeTestFile(empty, "");
    }
    // What the transfer did, in order: "start a b", "report one" / "report several".
    std::vector<std::string> run(TextTransfer transfer, const std::vector<std::string>& documents,
                                 const std::map<std::string, std::string>& fetched, HRESULT failStart = S_OK, HRESULT* result = nullptr)
    {
        std::vector<std::string> events;
        // The lambdas capture locals of run by reference. They are set on the by-value copy of
        // transfer, so they end with it and the caller's object can be used for another run.
        transfer.fetch = [&](const std::string& document) -> std::optional<std::string> {
            const auto found = fetched.find(document);
            if (found == fetched.end()) return std::nullopt;
            return found->second;
        };
        int starts = 0;
        transfer.start = [&](const std::vector<std::string>& files) {
            // Only file names are kept, since the folder is temporary. An empty list leaves the
            // bare "start", which stands for the program started without a file.
            std::string event = "start";
            for (const auto& f : files) event += " " + fs::path(f).filename().string();
            events.push_back(event);
            // Only the first start of a run gets failStart. A later S_OK then shows whether
            // handTextOver keeps the earlier failure or overwrites it.
            return ++starts == 1 ? failStart : S_OK;
        };
        // The flag does not count the missing documents: one missing out of three expects "report
        // several", a job of a single document "report one".
        transfer.report = [&](bool one) { events.push_back(one ? "report one" : "report several"); };
        const HRESULT hr = handTextOver(transfer, documents);
        if (result) *result = hr;
        return events;
    }
    kf::testing::TempRoot root;
    std::string full, empty;
};

TEST_F(TextHandoffOrder, StartsReportsAndHoldsBackAsTheRecordAndOptionsSay)
{
    using Events = std::vector<std::string>;
    struct Row {
        const char* what;
        // The rows fill these by position, so swapping two of the flags would still compile and
        // change what each row tests.
        bool stacks, sendEmpty, showMessages;
        std::vector<std::string> documents;
        std::map<std::string, std::string> fetched; // document -> file; a missing one is not fetched
        Events events;
    };
    // This path is never created. With sendEmpty off it must still be handed over, so a file that
    // cannot be opened is not taken for an empty one.
    const std::string gone = (root.path() / "gone.txt").string();
    // Without stacks each file gets its own start and the report comes last; with stacks the
    // report comes before the single start. For a, b, c with b missing, that is two starts then
    // the report, or the report then one start with both files.
    const Row rows[] = {
        {"per file, an empty file held back, no message", false, false, true, {"a", "b"}, {{"a", full}, {"b", empty}}, {"start full.txt"}},
        {"per file, empty files sent", false, true, true, {"a", "b"}, {{"a", full}, {"b", empty}}, {"start full.txt", "start empty.txt"}},
        {"all at once, only empty files: the program alone", true, false, true, {"a", "b"}, {{"a", empty}, {"b", empty}}, {"start"}},
        {"per file, one of three not fetched: starts, then the report", false, true, true, {"a", "b", "c"},
         {{"a", full}, {"c", full}}, {"start full.txt", "start full.txt", "report several"}},
        {"all at once, one of three not fetched: the report, then the start", true, true, true, {"a", "b", "c"},
         {{"a", full}, {"c", empty}}, {"report several", "start full.txt empty.txt"}},
        {"all at once, nothing fetched: no start", true, true, true, {"a"}, {}, {"report one"}},
        {"messages off: no report", false, true, false, {"a", "b"}, {{"a", full}}, {"start full.txt"}},
        {"a file that does not open is handed over", false, false, false, {"a"}, {{"a", gone}}, {"start gone.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TextTransfer transfer;
        transfer.supportStacks = row.stacks;
        transfer.sendEmptyFile = row.sendEmpty;
        transfer.showMessages = row.showMessages;
        EXPECT_EQ(run(transfer, row.documents, row.fetched), row.events);
    }
}

TEST_F(TextHandoffOrder, AFailedStartIsAnsweredAndTheOtherDocumentsStillGo)
{
    TextTransfer transfer;
    transfer.sendEmptyFile = true;
    HRESULT hr = S_OK;
    EXPECT_EQ(run(transfer, {"a", "b"}, {{"a", full}, {"b", empty}}, E_ACCESSDENIED, &hr),
              (std::vector<std::string>{"start full.txt", "start empty.txt"}));
    EXPECT_EQ(hr, E_ACCESSDENIED);
    // Now the only start fails. The counter of starts is local to run, so failStart applies again,
    // and hr must change from E_ACCESSDENIED to the new code.
    transfer.supportStacks = true;
    EXPECT_EQ(run(transfer, {"a"}, {{"a", full}}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), &hr), (std::vector<std::string>{"start full.txt"}));
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

} // namespace
} // namespace kf::applications
