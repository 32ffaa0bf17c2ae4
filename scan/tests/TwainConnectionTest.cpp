// The TWAIN connection and page transfer: with the manager over the SANE test backend and a scripted source
// interface, and with a scripted entry point where the backend cannot show a case.
#include "scan/TwainConnection.h"
#include "scan/TwainPagePairing.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/sane/NamedDeviceHold.h"
#include "platform/twain/SourceManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kf::scan;

// Runs during static initialisation, before any test, so the folder is set before the SANE library
// is first used. A missing variable gives false instead of a failure, and the first test reports
// it.
const bool kSaneConfigured = [] {
    const char* data = std::getenv("KF_TEST_DATA");  // unset while ctest only lists the tests
    if (data) ::setenv("SANE_CONFIG_DIR", (fs::path(data) / "twain-sane").c_str(), 1);
    return data != nullptr;
}();

// The job as the tests see it: what was queued, and the answers the connection asks for.
class RecordingSite final : public TwainJobSite {
public:
    // Gives the device names joined by a colon, and the selected one apart from them. Both are
    // filled in even when nameResult is a failure, so a caller that ignored the result would carry
    // on with usable names.
    HRESULT deviceNameText(std::string& names, std::string& selected) override
    {
        names = "Noname frontend-tester #1:Noname frontend-tester #2";
        selected = wanted;
        return nameResult;
    }
    bool isMultiUnit() override { return true; }
    // The test for an empty function comes first, because calling an empty std::function throws.
    bool shouldAbandon() override { return abandonTest && abandonTest(); }
    bool isAbandoned() override { return abandoned; }
    void abandon() override { abandoned = true; }
    void setConditionCode(TW_UINT16 code) override { condition = code; }
    void setTwainWindow(HWND window) override { twainWindow = window; }
    bool hasTempSpace() override { return tempSpace; }
    // Only notes that a worker was asked for; the pages stay in this object and are never
    // processed.
    bool ensureWorker() override
    {
        workerAsked = true;
        return true;
    }
    bool instantDeliveryGuarded() override { return false; }
    void clearInstantDelivery() override {}
    bool multiPageFormat() override { return false; }
    std::uint64_t availableMemory() override { return 1ull << 33; }
    bool askCancelWholeJob(HWND) override { return cancelWholeJob; }
    void showLowDisk() override { lowDiskShown = true; }
    // Side field 3 is 1 for a back. A page's paper count is noted here but not for pairs, so
    // papers matches queued index for index only in a run without pairs.
    bool queueSingle(const TwainPage& page) override
    {
        queued.push_back({page.file, page.side[3] == 1 ? "B" : "F"});
        papers.push_back(page.paperCount());
        return true;
    }
    bool queuePair(const TwainPage& front, const TwainPage& back) override
    {
        queued.push_back({front.file, "pair F"});
        queued.push_back({back.file, "pair B"});
        return true;
    }
    // The site owns the files of queued pages. Deleting them here keeps them on disk while a test
    // checks them and gone before the next one counts stray files.
    ~RecordingSite() override
    {
        for (const auto& q : queued) fs::remove(q.file);
    }

    struct Queued {
        fs::path file;
        std::string how;
    };
    std::string wanted = "Noname frontend-tester #1";
    HRESULT nameResult = S_OK;
    std::function<bool()> abandonTest;
    bool abandoned = false;
    TW_UINT16 condition = 0;
    HWND twainWindow = nullptr;
    bool tempSpace = true;
    bool workerAsked = false;
    bool cancelWholeJob = false;
    bool lowDiskShown = false;
    std::vector<Queued> queued;
    std::vector<LONG> papers;
};

// A source interface that asks for what the test says when it is shown, and may cancel a page.
class ScriptedUi final : public kf::twain::SourceUi {
public:
    ScriptedUi(std::vector<std::uint32_t> requests, int cancelPage) : m_requests(std::move(requests)), m_cancelPage(cancelPage) {}
    // Posts the requests to the owner's thread in the given order and returns; they take effect
    // only when that thread reads its messages. An empty list therefore leaves the interface open
    // and idle.
    void show(const std::string&, DWORD owner, kf::twain::SourceChoices& choices) override
    {
        choices.resolution = 50;
        choices.feeder = feeder;
        for (const auto request : m_requests) PostThreadMessage(owner, request, 0, 0);
    }
    void hide() override {}
    // Pages count from 1, so a cancelPage of 0 cancels nothing.
    bool keepReading(int page) override { return page != m_cancelPage; }
    // Static, so the value outlasts a test; scriptUi sets it anew each time.
    static inline bool feeder = false;

private:
    std::vector<std::uint32_t> m_requests;
    int m_cancelPage;
};

// Must be called before RunTwainConnection, which has the interface made later. The factory
// therefore keeps copies of the arguments and can make any number of interfaces.
void scriptUi(std::vector<std::uint32_t> requests, int cancelPage = 0, bool feeder = false)
{
    ScriptedUi::feeder = feeder;
    kf::twain::setSourceUi([requests, cancelPage] { return std::make_unique<ScriptedUi>(requests, cancelPage); });
}

bool deviceHeld()
{
    // Only opens the mutex and never creates it, so success means that somebody holds the device.
    // The handle is closed at once, or this check would itself keep the mutex alive for the next
    // one.
    const HANDLE handle = OpenMutex(SYNCHRONIZE, FALSE, kf::sane::NamedDeviceHold::lockName("test:0").c_str());
    if (handle) CloseHandle(handle);
    return handle != 0;
}

// The "~KF" files in the process's private temporary folder, where the transfer files are made.
std::size_t strayTransferFiles()
{
    // A throwaway file tells which folder is in use; it is removed before counting so that it is
    // not counted itself.
    const auto probe = kf::core::createUniqueFile("probe");
    const auto folder = probe.parent_path();
    fs::remove(probe);
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("~KF", 0) == 0) ++count;
    return count;
}

TEST(TwainConnection, ScanThenCloseQueuesThePageAndLetsGoOfTheDevice)
{
    ASSERT_TRUE(kSaneConfigured);
    scriptUi({kf::twain::kSourceUiScan, kf::twain::kSourceUiClose});
    RecordingSite site;
    EXPECT_EQ(RunTwainConnection(site, kf::twain::openManager()), S_OK);
    ASSERT_EQ(site.queued.size(), 1u);
    EXPECT_EQ(site.queued[0].how, "F");
    EXPECT_GT(fs::file_size(site.queued[0].file), 1000u);
    EXPECT_FALSE(deviceHeld());
    EXPECT_EQ(site.twainWindow, nullptr);
    // The page's file is still there because the site deletes it only in its destructor.
    EXPECT_EQ(strayTransferFiles(), 1u) << "only the queued page";
}

TEST(TwainConnection, EachFeederScanQueuesEverySheetNumberedOn)
{
    // Two scans from the interface: the feeder's ten sheets each time, the second ten numbered on.
    scriptUi({kf::twain::kSourceUiScan, kf::twain::kSourceUiScan, kf::twain::kSourceUiClose}, 0, true);
    RecordingSite site;
    EXPECT_EQ(RunTwainConnection(site, kf::twain::openManager()), S_OK);
    ASSERT_EQ(site.queued.size(), 20u);
    EXPECT_EQ(site.papers.front(), 1);
    // Index 10 is the first sheet of the second scan: it gets 11, not 1 again.
    EXPECT_EQ(site.papers[10], 11);
    EXPECT_EQ(site.papers.back(), 20);
    EXPECT_FALSE(deviceHeld());
}

TEST(TwainConnection, ClosedWithoutScanningEndsWellWithoutAWorker)
{
    scriptUi({kf::twain::kSourceUiClose});
    RecordingSite site;
    EXPECT_EQ(RunTwainConnection(site, kf::twain::openManager()), S_OK);
    EXPECT_TRUE(site.queued.empty());
    // A worker is asked for only when there is something to scan, so opening and closing the
    // interface must not start one.
    EXPECT_FALSE(site.workerAsked);
}

TEST(TwainConnection, CancelInTheSecondPageKeepsTheFirstAndLeavesNothingOfTheSecond)
{
    for (const bool wholeJob : {false, true}) {
        // No: the interface stays for another request (here a close); Yes: the job ends.
        scriptUi({kf::twain::kSourceUiScan, kf::twain::kSourceUiClose}, 2, true);
        RecordingSite site;
        site.cancelWholeJob = wholeJob;
        EXPECT_EQ(RunTwainConnection(site, kf::twain::openManager()), S_OK) << wholeJob;
        EXPECT_EQ(site.queued.size(), 1u) << wholeJob;
        EXPECT_EQ(site.abandoned, wholeJob);
        // The site of the earlier pass is already destroyed and its file deleted, so the count
        // holds for this pass alone.
        EXPECT_EQ(strayTransferFiles(), 1u) << "page 1 only";
        EXPECT_FALSE(deviceHeld());
    }
}

TEST(TwainConnection, AbandonWhileIdleClosesTheSourceWithinOnePass)
{
    scriptUi({});
    RecordingSite site;
    int passes = 0;
    // Nothing is posted to the thread, so only this answer can end the run. It turns true at the
    // second question, and the limit of 3 below allows one more question while closing.
    site.abandonTest = [&] { return ++passes >= 2; };
    EXPECT_EQ(RunTwainConnection(site, kf::twain::openManager()), S_OK);
    EXPECT_LE(passes, 3);
    EXPECT_FALSE(deviceHeld());
}

TEST(TwainConnection, FailuresBeforeTheSourceOpensCloseEverything)
{
    scriptUi({kf::twain::kSourceUiClose});
    {
        RecordingSite site;
        EXPECT_EQ(RunTwainConnection(site, nullptr), E_INVALIDARG) << "no manager";
    }
    {
        RecordingSite site;
        site.nameResult = E_OUTOFMEMORY;
        // The manager was passed in but no source is open yet; the query's own code must come
        // back, not a general failure.
        EXPECT_EQ(RunTwainConnection(site, kf::twain::openManager()), E_OUTOFMEMORY) << "the name query's failure";
    }
    {
        RecordingSite site;
        site.wanted = "Noname frontend-tester #9";
        EXPECT_EQ(RunTwainConnection(site, kf::twain::openManager()), E_FAIL) << "no source of that name";
        EXPECT_FALSE(deviceHeld());
    }
}

// A scripted source: answers each call from a table of what the real manager cannot show.
struct Script {
    // Makes the source refuse the file transfer mechanism when it is set.
    bool refuseFileTransfers = false;
    // Reports feeder and duplex as on but fails the query for extended image information, so the
    // connection cannot learn a page's side from the source.
    bool duplexWithoutSides = false;
    // How many pages the feed holds; transferred counts those already handed over.
    int pages = 0;
    int transferred = 0;
    std::string setupFile;
    std::vector<std::pair<TW_UINT16, TW_UINT16>> calls;
};
// The entry point is a plain function without a context argument, so its script is reached through
// this global. Each test must set it to its own local Script before the run, since the earlier one
// is gone.
Script* g_script = nullptr;

TW_UINT16 scriptedEntry(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    auto& s = *g_script;
    // Noted before any answer is chosen, so refused calls appear in the list as well.
    s.calls.emplace_back(dat, msg);
    if (group == DG_IMAGE && dat == DAT_EXTIMAGEINFO) return s.duplexWithoutSides ? TWRC_FAILURE : TWRC_SUCCESS;
    // The page is written to the file name that DAT_SETUPFILEXFER gave last, so that call has to
    // come first. The content need not be a real image, because no test here decodes it.
    if (group == DG_IMAGE && dat == DAT_IMAGEFILEXFER) {
        ++s.transferred;
        FILE* f = std::fopen(s.setupFile.c_str(), "wb");
        std::fputs("BM page", f);
        std::fclose(f);
        return TWRC_XFERDONE;
    }
    switch (dat) {
    case DAT_IDENTITY:
        if (msg == MSG_GETFIRST) {
            // Must equal the site's default wanted name, or the connection finds no source.
            // MSG_GETNEXT then ends the list after this one entry.
            std::strcpy(static_cast<pTW_IDENTITY>(data)->ProductName, "Noname frontend-tester #1");
            return TWRC_SUCCESS;
        }
        return msg == MSG_GETNEXT ? TWRC_ENDOFLIST : TWRC_SUCCESS;
    case DAT_CAPABILITY: {
        auto* cap = static_cast<TW_CAPABILITY*>(data);
        if (msg == MSG_SET) return cap->Cap == ICAP_XFERMECH && s.refuseFileTransfers ? TWRC_FAILURE : TWRC_SUCCESS;
        const bool on = s.duplexWithoutSides && (cap->Cap == CAP_FEEDERENABLED || cap->Cap == CAP_DUPLEX || cap->Cap == CAP_DUPLEXENABLED);
        cap->ConType = TWON_ONEVALUE;
        // As TWAIN has it, the source allocates the container and the application frees it. GHND
        // zeroes the memory, so fields not set here are 0.
        cap->hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
        static_cast<TW_ONEVALUE*>(GlobalLock(cap->hContainer))->Item = on;
        GlobalUnlock(cap->hContainer);
        return TWRC_SUCCESS;
    }
    // A fixed code that the refusal test looks for in the site.
    case DAT_STATUS: static_cast<TW_STATUS*>(data)->ConditionCode = TWCC_BADVALUE; return TWRC_SUCCESS;
    case DAT_SETUPFILEXFER: s.setupFile = static_cast<TW_SETUPFILEXFER*>(data)->FileName; return TWRC_SUCCESS;
    case DAT_USERINTERFACE:
        // Stands in for a user who presses Scan as soon as the interface opens. The message goes
        // to the thread that owns the parent window, whose loop passes it back in through
        // DAT_EVENT.
        if (msg == MSG_ENABLEDS) PostThreadMessage(GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<TW_USERINTERFACE*>(data)->hParent), nullptr), kf::twain::kSourceUiScan, 0, 0);
        return TWRC_SUCCESS;
    case DAT_EVENT: {
        auto* event = static_cast<TW_EVENT*>(data);
        const auto* m = static_cast<const MSG*>(event->pEvent);
        // Turns the two posted requests into the TWAIN notices that a transfer is ready or that
        // the source wants to close. Any other message is reported as not the source's, so the
        // caller goes on to handle it itself.
        if (m->message == kf::twain::kSourceUiScan || m->message == kf::twain::kSourceUiClose) {
            event->TWMessage = m->message == kf::twain::kSourceUiScan ? MSG_XFERREADY : MSG_CLOSEDSREQ;
            return TWRC_DSEVENT;
        }
        event->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    }
    case DAT_PENDINGXFERS:
        // 0xFFFF is TWAIN's answer for more pages of unknown number. With pages = 3, the first and
        // second MSG_ENDXFER answer 0xFFFF and the third answers 0; any other message answers 0.
        static_cast<TW_PENDINGXFERS*>(data)->Count = msg == MSG_ENDXFER && s.transferred < s.pages ? 0xFFFF : 0;
        // After the last page the source asks to be closed, or the connection would wait for
        // another request without end.
        if (msg == MSG_ENDXFER && s.transferred >= s.pages) PostThreadMessage(kf::msg::currentThreadQueueId(), kf::twain::kSourceUiClose, 0, 0);
        return TWRC_SUCCESS;
    default: return TWRC_SUCCESS;
    }
}

TEST(TwainConnection, RefusedFileTransfersFailKeepTheCodeAndCloseInReverse)
{
    Script script;
    script.refuseFileTransfers = true;
    g_script = &script;
    RecordingSite site;
    EXPECT_EQ(RunTwainConnection(site, &scriptedEntry), E_FAIL);
    EXPECT_EQ(site.condition, TWCC_BADVALUE);
    ASSERT_GE(script.calls.size(), 2u);
    // The last two calls must close the source first and the manager second, the reverse of
    // opening, even though the job failed.
    EXPECT_EQ(script.calls[script.calls.size() - 2], std::make_pair(DAT_IDENTITY, MSG_CLOSEDS));
    EXPECT_EQ(script.calls.back(), std::make_pair(DAT_PARENT, MSG_CLOSEDSM));
}

TEST(TwainConnection, DuplexWithoutSidesPairsEvenPagesAndStillQueuesALastFront)
{
    Script script;
    script.duplexWithoutSides = true;
    // An odd number, so that the pairing by even page numbers leaves one front over.
    script.pages = 3;
    g_script = &script;
    RecordingSite site;
    EXPECT_EQ(RunTwainConnection(site, &scriptedEntry), S_OK);
    std::vector<std::string> how;
    for (const auto& q : site.queued) how.push_back(q.how);
    // The third page is a front whose back never came: it is queued alone, not lost.
    EXPECT_EQ(how, (std::vector<std::string>{"pair F", "pair B", "F"}));
}

TEST(TwainConnection, LowDiskEndsTheJobAsAFullDiskAndLeavesNoPage)
{
    Script script;
    script.pages = 2;
    g_script = &script;
    RecordingSite site;
    // Two pages would be available, so an empty queue below is due to the missing space and not to
    // an empty feeder.
    site.tempSpace = false;
    EXPECT_EQ(RunTwainConnection(site, &scriptedEntry), S_OK);
    EXPECT_TRUE(site.lowDiskShown);
    EXPECT_EQ(site.condition, TWCC_FILEWRITEERROR) << "the job ends as out of disk, not as a success";
    EXPECT_TRUE(site.queued.empty());
    EXPECT_EQ(strayTransferFiles(), 0u);
}

TEST(TwainPagePairing, PairsSidesOfOneSheetAndFlushesOnANewSheet)
{
    // Builds a page from the two side fields the pairing looks at, paper number and back, and
    // names its file after them: paper 1, back 0 gives "p1F".
    auto page = [](LONG paper, LONG back) {
        TwainPage p;
        p.file = "p" + std::to_string(paper) + (back ? "B" : "F");
        p.side[1] = paper;
        p.side[3] = back;
        return p;
    };
    // Writes what was handed on as text: a plus joins the two sides of a pair, and a space ends
    // each item, so "" means that the page was kept back.
    auto names = [](const std::vector<TwainHandOn>& out) {
        std::string s;
        for (const auto& h : out) s += h.first.file.string() + (h.second ? "+" + h.second->file.string() : "") + " ";
        return s;
    };
    TwainPagePairing pairing;
    EXPECT_EQ(names(pairing.add(page(1, 0), true, true)), "") << "the first page waits";
    // The second argument tells whether more pages follow. While it is true, a lone front is held
    // until the next page shows whether its back has come.
    EXPECT_EQ(names(pairing.add(page(1, 1), true, false)), "p1F+p1B ") << "same sheet, other side: a pair";
    EXPECT_EQ(names(pairing.add(page(2, 0), true, false)), "") << "nothing held: waits";
    // Page 3 takes the place of page 2 as the held one, which is why its back finds it in the next
    // step.
    EXPECT_EQ(names(pairing.add(page(3, 0), true, false)), "p2F ") << "a new sheet hands on the held page alone";
    EXPECT_EQ(names(pairing.add(page(3, 1), false, false)), "p3F+p3B ") << "the last page completes its sheet";
    EXPECT_TRUE(pairing.empty());
    // With no page to follow, holding this one back would lose it.
    EXPECT_EQ(names(pairing.add(page(4, 0), false, false)), "p4F ") << "a last page with nothing held goes alone";
}

} // namespace
