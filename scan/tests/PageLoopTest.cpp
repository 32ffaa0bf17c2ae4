// The device page loop in process on the virtual scanner: its armed faults and scripted prompts, each
// case asserting the outcome, the error text, the queued entries and the files left in the temporary
// folder.
#include "outside/virtualscanner/PageGenerator.h"
#include "outside/virtualscanner/State.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/image/Jpeg.h"
#include "platform/image/PageMemory.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "scan/DevicePageLoop.h"
#include "scan/JobSettings.h"
#include "scan/PageFiles.h"
#include "scan/PageNames.h"
#include "scan/PageQueue.h"
#include "scan/ScanJob.h"
#include "scan/ScanParameters.h"
#include "scan/tests/DriverTestSupport.h"
#include "scan/tests/RecordingDevice.h"
#include "shared/JobFolder.h"
#include "shared/ResourceStrings.h"

#include <cstring>
#include <functional>
#include <optional>

namespace fs = std::filesystem;
using kf::core::HResultError;
using kf::ui::testing::scripted;
namespace vs = kf::virtualscanner;

namespace kf::scan::testing {
namespace {

// Time passes only when the loop sleeps.
class TestClock final : public AcquisitionClock {
public:
    // The loop reads this value as its time, so a wait of a minute costs the test no real time and
    // elapsed times come out the same on each run.
    DWORD now() const override { return m_now; }
    void sleep(DWORD milliseconds) const override { m_now += milliseconds; }

private:
    // Mutable because sleep is const in the AcquisitionClock interface, yet has to move the time
    // forward.
    mutable DWORD m_now = 0;
};

// A device with only a feeder, loaded with three sheets. Tests that arm a fault on it pass the
// same 3 to arm, so the state store is opened with the sheet count of the description.
constexpr const char* kFeeder = "Flatbed=0\nFeeder=1\nSheets=3\n";

// What a run left, copied out of the job so that later cases can reset the job without changing
// it. raised and status are separate results: a full disk gives raised S_OK together with a
// failing status, so tests check both.
struct Outcome {
    HRESULT raised = S_OK;
    DWORD status = 0;
    std::string errorText;
    std::vector<PageQueueEntry> entries;
    std::vector<std::string> files; // the temporary folder's entries
    // The clock's reading at the end of the run, not a difference. It equals the run's duration
    // only when the clock stood at zero at the start.
    DWORD elapsedMs = 0;
};

// Fixture that owns the settings, the job, the clock and the last device and record, and runs the
// loop through scan. All of these live for a whole test, so a test that loops over a table must
// put back what one case changed before the next starts.
class PageLoop : public DriverTest {
protected:
    void SetUp() override
    {
        // The expected texts are read with LoadResourceString, so the resource module has to be
        // set before a test compares a message.
        kf::shared::SetResourceModule("JobRunner");
        settings.event.transfer = KFTRANSFER_BMP;
        std::strcpy(settings.event.name, "Scan");
        settings.config.DataType = KFCNFGMODE_COLOR;
        // At 50 dpi the page of 2000 x 3000 thousandths of an inch is 100 x 150 pixels, small
        // enough to scan many sheets quickly. Tests that compare pixels raise the resolution
        // themselves.
        settings.config.Xresolution = settings.config.Yresolution = 50;
        settings.config.PageWidth = 2000;
        settings.config.PageHeight = 3000;
        settings.config.ScanHardware = KFSCANHRDW_ADF;
        job.friendlyName = job.shortName = "Desk Scanner";
        job.eventId = 1;
    }

    // Adds a fault to the scanner's stored state, so it must run after addScanner and before scan.
    // The result of parseFault is dereferenced directly, so the fault text has to be one it
    // accepts. Faults are appended, and a second call adds to the first.
    void arm(const GUID& scanner, const std::string& fault, int sheets)
    {
        vs::StateStore(scanner, 0, sheets).update([&](vs::UnitState& s) { s.faults.push_back(*vs::parseFault(fault)); });
    }

    // Does what the job driver does before the loop, then runs the loop.
    Outcome scan(const GUID& scanner, const FreeSpaceSource& freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(1ull << 40); })
    {
        Outcome outcome;
        device = createDevice(scanner);
        // The wrapper goes on before GetScanInfo, so the callback sees the setup calls as well as
        // those of the loop. The wrapper replaces the plain device in the member, and everything
        // below goes through it.
        if (beforeDeviceCall) {
            auto watched = RecordingDevice::make(device);
            watched->beforeCall = beforeDeviceCall;
            device = watched;
        }
        _KFSCANINFO* raw = nullptr;
        EXPECT_EQ(device->GetScanInfo(&raw), S_OK);
        // The record takes ownership of the memory the device returned and frees that of the
        // previous scan. It stays a member because the checks after the run read its Lines and
        // WidthPixels.
        record.reset(raw);
        record->Value = 0;
        EXPECT_EQ(DeviceCommand(device.get(), kf::device::BeginJob, record.get()), 0);
        // The parameters are prepared on the record before the tokens are expanded and the loop
        // starts, since both of those are handed the same record.
        PrepareScanParameters(job, settings, device.get(), *record);
        ExpandJobTokens(job, settings, device.get(), settings.firstNameTemplate, *record);
        try {
            // Only HResultError is turned into an outcome. Any other exception leaves scan and
            // fails the test, and a normal return leaves raised at S_OK.
            RunDevicePageLoop(job, settings, device.get(), *record, clock, freeSpace);
        } catch (const HResultError& e) {
            outcome.raised = e.hresult();
        }
        outcome.status = job.status;
        outcome.errorText = job.errorText;
        outcome.entries = job.pageQueue;
        for (const auto& entry : fs::directory_iterator(kf::core::ensureFolder(kf::core::Folder::Temp)))
            outcome.files.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted here and the expected
        // names are sorted too before they are compared.
        std::sort(outcome.files.begin(), outcome.files.end());
        outcome.elapsedMs = clock.now();
        return outcome;
    }

    // Every queued page is a complete, normalised BMP and the folder holds nothing else.
    void expectOnlyQueuedPages(const Outcome& outcome, std::size_t pages)
    {
        // An ASSERT leaves only this helper, not the test that called it, so the caller's later
        // lines still run after a failure here.
        ASSERT_EQ(outcome.entries.size(), pages);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < pages; ++i) {
            const PageQueueEntry& entry = outcome.entries[i];
            names.push_back(fs::path(entry.pageFile).filename().string());
            const std::string bmp = kf::core::readFile(entry.pageFile);
            // 54 bytes are the 14-byte BMP file header and the 40-byte info header. The reads at
            // offsets 22 and 2 below rely on this check.
            ASSERT_GE(bmp.size(), 54u);
            std::int32_t height = 0;
            // Offset 22 is the height in the info header. A positive height means rows stored
            // bottom-up, so equality with Lines checks both the direction and the number of lines.
            std::memcpy(&height, bmp.data() + 22, 4);
            EXPECT_EQ(height, record->Lines) << names.back() << " is normalised bottom-up with every line";
            std::uint32_t size = 0;
            // Offset 2 is the file size in the BMP header. A header written for a page that was
            // then cut short would disagree with the real size.
            std::memcpy(&size, bmp.data() + 2, 4);
            EXPECT_EQ(size, bmp.size()) << names.back();
            char number[32];
            std::snprintf(number, sizeof number, "%03zu", i + 1);
            // The page number sits in characters 7 to 10 of the file name: the first entry must
            // have I001 there, the third I003. A discarded page must therefore give its number
            // back.
            EXPECT_EQ(names.back().substr(7, 4), std::string("I") + number) << "pages are numbered without gaps";
        }
        std::sort(names.begin(), names.end());
        // outcome.files was listed right after the loop, so a file that was there then and belongs
        // to no queued page makes the two lists differ.
        EXPECT_EQ(outcome.files, names) << "no stray companion or partial page";
    }

    // Readies the job for the next case of a table: no pages queued or numbered, no retry, no status, the
    // default name template.
    void startNextCase()
    {
        // The clock, the error text, the work folder and the scan settings are left alone here. A
        // case that depends on one of them sets it itself.
        job.pageQueue.clear();
        job.queuedPages = 0;
        job.pageNumber = 0;
        job.isRetrying = false;
        job.status = 0;
        settings.firstNameTemplate = kDefaultNameTemplate;
    }

    JobSettings settings;
    ScanJob job;
    // Runs on from scan to scan within a test unless the test assigns a new TestClock.
    TestClock clock;
    // Read by scan when it creates the device, so it must be set before scan is called. It stays
    // in force for later scans until it is set to null.
    std::function<void(DWORD code)> beforeDeviceCall;   // when set, called as every call to the device goes out
    ComPtr<IKFTDevice> device;
    kf::com::TaskMemPtr<_KFSCANINFO> record;
};

TEST_F(PageLoop, FeederThatRunsEmptyAfterThreeSheetsSucceeds)
{
    const Outcome outcome = scan(addScanner(kFeeder));
    EXPECT_EQ(outcome.raised, S_OK);
    EXPECT_EQ(outcome.status, 0u) << "an emptied feeder after pages is success";
    expectOnlyQueuedPages(outcome, 3);
    // A page still marked as in progress after the loop would mean that the end of the last sheet
    // was not handled.
    EXPECT_EQ(job.pageInProgress.load(), false);
}

TEST_F(PageLoop, TestModeFeedCountStopsWithPaperLeft)
{
    job.testMode = 1;
    // The feeder holds five sheets and the count is two, so two pages show that the count ended
    // the job and not an empty feeder.
    job.feedCount = 2;
    const Outcome outcome = scan(addScanner("Flatbed=0\nFeeder=1\nSheets=5\n"));
    EXPECT_EQ(outcome.raised, S_OK);
    EXPECT_EQ(outcome.status, 0u);
    expectOnlyQueuedPages(outcome, 2);
}

TEST_F(PageLoop, FlatbedScansOneSheetPerPass)
{
    settings.config.ScanHardware = KFSCANHRDW_FLATBED;
    const Outcome outcome = scan(addScanner("Flatbed=1\n"));
    EXPECT_EQ(outcome.raised, S_OK);
    expectOnlyQueuedPages(outcome, 1);
}

// Each case ends before any page is queued. The raised error, the job status and the text are
// compared separately because they can differ: an empty feeder raises E_PENDING while the status
// is 0xC0000001.
TEST_F(PageLoop, PaperCheckFailuresEndTheJobWithTheirStatusAndText)
{
    struct Case {
        const char* why;
        const char* deviceKeys;
        LONG configuredSource;
        const char* fault;
        HRESULT raised;
        DWORD status;
        unsigned text;
        DWORD minimumElapsedMs;
    };
    // Codes such as 0xC0000016 are too large for the signed HRESULT, and brace initialisation
    // refuses such a narrowing, hence the casts.
    const Case cases[] = {
        {"no paper in a feeder-only device", "Flatbed=0\nFeeder=1\nSheets=0\n", KFSCANHRDW_ADF, nullptr, E_PENDING, 0xC0000001, 1042, 0},
        {"a sheet-fed device waits 15 s for a sheet", "Flatbed=0\nSheetFed=1\nSheets=0\n", KFSCANHRDW_SHEETFED, nullptr,
         static_cast<HRESULT>(0xC0000016), 0xC0000016, 1044, 15000},
        {"the feeder needs cleaning", kFeeder, KFSCANHRDW_ADF, "cleaning", E_FAIL, 0xC000001B, 1120, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Status and text are cleared so that a case cannot pass on what the case before it left
        // in the job.
        job.status = 0;
        job.errorText.clear();
        settings.config.ScanHardware = c.configuredSource;
        const GUID scanner = addScanner(c.deviceKeys);
        if (c.fault) arm(scanner, c.fault, 3);
        // Elapsed time is the clock's absolute reading, so each case starts from zero. Otherwise
        // the 15000 ms of the sheet-fed case could count towards the case after it.
        clock = TestClock();
        const Outcome outcome = scan(scanner);
        EXPECT_EQ(outcome.raised, c.raised);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.errorText, kf::shared::LoadResourceString(c.text));
        EXPECT_GE(outcome.elapsedMs, c.minimumElapsedMs);
        EXPECT_TRUE(outcome.entries.empty());
        EXPECT_TRUE(outcome.files.empty());
    }
}

TEST_F(PageLoop, LampThatNeverGetsReadyFailsAfterAMinute)
{
    const GUID scanner = addScanner(kFeeder);
    arm(scanner, "warming*2/1000", 3);
    const Outcome outcome = scan(scanner);
    EXPECT_EQ(outcome.raised, static_cast<HRESULT>(0xC0000003));
    // The accepted range is 62000 ms up to but not including 64000 ms. The upper bound leaves room
    // for the last retry's sleep and still catches a loop that goes on retrying well past the
    // minute.
    EXPECT_GE(outcome.elapsedMs, 2000u + 60000u) << "two lamp checks, then a minute of start retries";
    EXPECT_LT(outcome.elapsedMs, 2000u + 60000u + 2000u);
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_TRUE(outcome.files.empty());
}

TEST_F(PageLoop, DoubleFeedAsksAndGoesOnOrStops)
{
    // 0x300 contains 0x200, the value that asks the user when set alone, together with 0x100. The
    // test shows that the question is still put when both are set.
    settings.doubleFeed = 0x300; // the prompt wins over stopping
    struct Case {
        const char* why;
        int answer;
        HRESULT raised;
        std::size_t pages;
    };
    // After Yes, three sheets still give three pages, so the sheet of the double feed is fed
    // again. After No, the fault on the first sheet leaves nothing to deliver.
    const Case cases[] = {
        {"Yes: restack and continue", kf::ui::IDYES, S_OK, 3},
        {"No: the job ends with the double feed", kf::ui::IDNO, static_cast<HRESULT>(0xC000001D), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        job.pageQueue.clear();
        job.queuedPages = 0;
        job.pageNumber = 0;
        const GUID scanner = addScanner(kFeeder);
        arm(scanner, "doublefeed@1", 3);
        // The answer has to be scripted before the scan, because the box comes up inside the loop
        // while scan is running.
        scripted().messageBoxes.answer(c.answer);
        const Outcome outcome = scan(scanner);
        EXPECT_EQ(outcome.raised, c.raised);
        ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
        const auto& box = scripted().messageBoxes.shown().front();
        EXPECT_EQ(box.text, kf::shared::LoadResourceString(1052));
        EXPECT_EQ(box.caption, "Desk Scanner");
        EXPECT_EQ(box.style & kf::ui::MB_TYPEMASK, kf::ui::MB_YESNO);
        EXPECT_TRUE(job.doubleFeedPrompted);
        if (c.pages) expectOnlyQueuedPages(outcome, c.pages);
        else EXPECT_TRUE(outcome.files.empty());
        // Clears the boxes shown so far, so the next case again counts exactly one. The reference
        // box points into that list and must not be used after this line.
        scripted().messageBoxes.reset();
        // The next case lists the same temporary folder, and a page left here would look like a
        // stray file of its own.
        for (const auto& name : outcome.files) fs::remove(kf::core::folderPath(kf::core::Folder::Temp) / name);
    }
}

TEST_F(PageLoop, PaperJamPromptDecidesBetweenRetryDeliveryAndCancel)
{
    struct Case {
        const char* why;
        int answer;
        HRESULT raised;
        std::size_t pages;
    };
    // With four sheets and a jam in the second, Try Again gives three pages, from sheets 1, 3 and
    // 4, as the jammed sheet is not scanned again. Continue and Cancel both keep the one page
    // finished before the jam and differ only in the error raised.
    const Case cases[] = {
        {"Try Again: the jammed page is discarded and the pass restarts", kf::ui::IDTRYAGAIN, S_OK, 3},
        {"Continue: deliver what was scanned", kf::ui::IDCONTINUE, static_cast<HRESULT>(0xC0333333), 1},
        {"Cancel: the jam ends the job", kf::ui::IDCANCEL, static_cast<HRESULT>(0xC0000005), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScanJob fresh;
        job.pageQueue.clear();
        job.queuedPages = 0;
        job.pageNumber = 0;
        job.isRetrying = false;
        settings.firstNameTemplate = kDefaultNameTemplate;
        const GUID scanner = addScanner("Flatbed=0\nFeeder=1\nSheets=4\n");
        arm(scanner, "jam@2", 4);
        scripted().messageBoxes.answer(c.answer);
        const Outcome outcome = scan(scanner);
        EXPECT_EQ(outcome.raised, c.raised);
        ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
        EXPECT_EQ(scripted().messageBoxes.shown()[0].text, kf::shared::LoadResourceString(1040));
        EXPECT_EQ(scripted().messageBoxes.shown()[0].style & kf::ui::MB_TYPEMASK, kf::ui::MB_CANCELTRYCONTINUE);
        // After Try Again this also checks the numbering: the pages must be I001 to I003, so the
        // page after the jam takes the number of the discarded one.
        expectOnlyQueuedPages(outcome, c.pages);
        if (c.answer == kf::ui::IDCONTINUE) {
            EXPECT_TRUE(job.isRetrying) << "a simplex sheet never ended is scanned again";
        }
        scripted().messageBoxes.reset();
        for (const auto& name : outcome.files) fs::remove(kf::core::folderPath(kf::core::Folder::Temp) / name);
    }
}

// Pages scanned into memory, for a job whose conversion codes them from there. Here no conversion runs:
// the pages the job ends with are written to their files, as the driver does at a job's end, and must be
// every sheet the device finished, complete, with nothing of a sheet it failed on.
TEST_F(PageLoop, PagesHeldInMemoryLoseNothingWhenTheDeviceFailsOrTheJobIsCancelledMidPage)
{
    // The JPG transfer, with no processing set, is what makes the job keep its pages in memory.
    // With the fixture's BMP transfer the pages would be read from their files instead.
    settings.event.transfer = KFTRANSFER_JPG;
    struct Case {
        const char* why;
        const char* fault;
        int answer;
        HRESULT raised;
        std::size_t pages;
    };
    // A jam in the third of four sheets followed by Try Again leaves three pages, from sheets 1, 2
    // and 4. The first case arms no fault, so its answer of 0 is not used.
    const Case cases[] = {
        {"the feeder runs empty", nullptr, 0, S_OK, 4},
        {"the device fails in the second sheet and the user cancels", "jam@2", kf::ui::IDCANCEL, static_cast<HRESULT>(0xC0000005), 1},
        {"the device fails in the second sheet and the user delivers", "jam@2", kf::ui::IDCONTINUE, static_cast<HRESULT>(0xC0333333), 1},
        {"the device fails in the third sheet, which is taken out, and the pass goes on", "jam@3", kf::ui::IDTRYAGAIN, S_OK, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        startNextCase();
        const GUID scanner = addScanner("Flatbed=0\nFeeder=1\nSheets=4\n");
        if (c.fault) {
            arm(scanner, c.fault, 4);
            scripted().messageBoxes.answer(c.answer);
        }
        const Outcome outcome = scan(scanner);
        EXPECT_EQ(outcome.raised, c.raised);
        EXPECT_TRUE(job.pagesInMemory) << "a JPEG job without processing keeps its pages in memory";
        ASSERT_EQ(outcome.entries.size(), c.pages);
        EXPECT_TRUE(IsPageHeld(outcome.entries.front().pageFile)) << "the first page waits in memory";
        // The name is claimed on disk while the pixels are still in memory, so the file exists and
        // is empty. This has to be checked before the pages are written out.
        EXPECT_EQ(kf::core::readFile(outcome.entries.front().pageFile), "") << "its file is only its claimed name";
        EXPECT_LE(kf::image::heldPageCount(), kHeldPagesLimit + 1) << "the scan never runs further ahead than the limit";
        // expectOnlyQueuedPages reads the files, so the held pages must be written first. The list
        // in outcome.files was taken earlier and still matches, because writing fills the files
        // already claimed and adds no names.
        WriteOutHeldPages(job);
        EXPECT_EQ(kf::image::heldPageCount(), 0u);
        expectOnlyQueuedPages(outcome, c.pages);
        scripted().messageBoxes.reset();
        for (const auto& name : outcome.files) fs::remove(kf::core::folderPath(kf::core::Folder::Temp) / name);
    }
}

// A scan process may be killed between any two of its calls to the device. As every call goes out, what the
// job's folder holds then is recovered as a dead job's would be: every sheet the device had taken from its
// feeder by then is a page kept or a sheet to scan again, and none is counted twice.
TEST_F(PageLoop, AProcessKilledBetweenAnyTwoDeviceCallsHasEverySheetTheFeederGaveCountedOnce)
{
    settings.doubleFeed = 0x200;   // ask
    struct Case {
        const char* why;
        const char* device;
        const char* fault;   // with the user's "Yes: restack and continue"
    };
    const Case cases[] = {
        {"a feeder that takes the next sheet as a sheet ends", kFeeder, nullptr},
        {"a sheet-fed device, fed for each sheet after the last", "Flatbed=0\nSheetFed=1\nFeederCapacity=3\nSheets=3\n", nullptr},
        {"a feeder restarted after a double feed", kFeeder, "doublefeed@1"},
    };
    const fs::path temp = kf::core::ensureFolder(kf::core::Folder::Temp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        startNextCase();
        // Each case gets its own job folder, since the folder's content at every device call is
        // what the snapshots copy.
        job.workFolder = std::make_unique<kf::shared::JobFolder>();
        const GUID scanner = addScanner(c.device);
        if (c.fault) {
            arm(scanner, c.fault, 3);
            scripted().messageBoxes.answer(kf::ui::IDYES);
        }
        // The folder as a killed process would leave it, named as the folder of a process that has ended.
        struct Snapshot {
            fs::path folder;
            int taken = 0;
            DWORD lastCall = 0;
        };
        std::vector<Snapshot> snapshots;
        // Runs inside scan, before each device call is passed on, so a snapshot shows the state in
        // which that call would have found the folder. It captures the scanner and the snapshot
        // list of this case by reference.
        beforeDeviceCall = [&](DWORD code) {
            Snapshot snapshot;
            // The copies are kept outside the temporary folder during the scan, so they do not
            // appear in the outcome's file list. The running number keeps their names apart.
            snapshot.folder = m_root.path() / "killed" / ("~KFjob.2147483646.1." + std::to_string(snapshots.size()));
            // Each case loads three sheets, so a feeder with one sheet left has given two. The
            // count is read from the scanner's state and not from the job, which makes it an
            // independent measure.
            snapshot.taken = 3 - vs::StateStore(scanner, 0, 3).read().sheetsLeft;
            snapshot.lastCall = code;
            fs::create_directories(snapshot.folder);
            std::error_code ec;
            // With an error code the iterator is simply empty when the folder cannot be opened, so
            // such a snapshot holds no files instead of ending the scan with an exception.
            for (const auto& entry : fs::directory_iterator(job.workFolder->path(), ec))
                fs::copy_file(entry.path(), snapshot.folder / entry.path().filename(), ec);
            snapshots.push_back(snapshot);
        };
        const Outcome outcome = scan(scanner);
        // The callback refers to locals of this case, so the scan of the next case must not
        // inherit it.
        beforeDeviceCall = nullptr;
        EXPECT_EQ(outcome.raised, S_OK);
        EXPECT_EQ(outcome.entries.size(), 3u);
        ASSERT_FALSE(snapshots.empty());
        // Shows that the snapshots reach to the end of the job: by the last device call all three
        // sheets had left the feeder.
        EXPECT_EQ(snapshots.back().taken, 3);
        for (const Snapshot& snapshot : snapshots) {
            // Snapshots are moved into the temporary folder one at a time, so each recovery finds
            // exactly one ended job and its counts belong to that moment.
            fs::rename(snapshot.folder, temp / snapshot.folder.filename());
            const auto recovered = kf::shared::recoverEndedJobs();
            ASSERT_EQ(recovered.size(), 1u);
            // If two sheets have been taken and one is saved as a page, one sheet must be reported
            // for scanning again: 1 + 1 = 2. A smaller sum means a lost sheet, a larger one a
            // sheet counted twice.
            EXPECT_EQ(recovered[0].pagesSaved + recovered[0].sheetsToScanAgain, snapshot.taken)
                << "before call " << snapshot.folder.filename() << " (code 0x" << std::hex << snapshot.lastCall << std::dec << "): "
                << recovered[0].pagesSaved << " pages saved, " << recovered[0].sheetsToScanAgain << " sheets to scan again";
            // What was recovered is removed before the next snapshot is tried. The folder path can
            // be empty, and then there is nothing to remove.
            if (!recovered[0].folder.empty()) fs::remove_all(recovered[0].folder);
        }
        job.workFolder->release();
        job.workFolder.reset();
        scripted().messageBoxes.reset();
    }
}

TEST_F(PageLoop, FullDiskBetweenBlocksEndsAcquisitionWithoutAPartialPage)
{
    // Room for the first sheet; the disk fills up while the second is read.
    int checks = 0;
    // The first nine checks report 1 TB free, and the tenth and all later ones report none. The
    // number depends on how often the loop checks per sheet, so a change to its block size or its
    // checks may need another limit here.
    const FreeSpaceSource freeSpace = [&](const fs::path&) -> std::optional<std::uint64_t> { return ++checks > 9 ? 0 : 1ull << 40; };
    scripted().messageBoxes.answer(kf::ui::IDOK);
    const Outcome outcome = scan(addScanner(kFeeder), freeSpace);
    // A full disk does not raise an error: the loop returns normally, and only the status and the
    // message box tell of it.
    EXPECT_EQ(outcome.raised, S_OK);
    EXPECT_EQ(outcome.status, 0xC000001Eu);
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    const auto& box = scripted().messageBoxes.shown()[0];
    EXPECT_EQ(box.text, kf::shared::LoadResourceString(1046));
    EXPECT_FALSE(box.owner) << "the job shows no window";
    EXPECT_EQ(box.style & (kf::ui::MB_SETFOREGROUND | kf::ui::MB_TOPMOST), kf::ui::MB_SETFOREGROUND | kf::ui::MB_TOPMOST)
        << "a box without an owner comes to the front on its own";
    // One or two pages are accepted, since the point at which the space runs out depends on the
    // number of checks. Three would mean that the full disk did not stop the scan.
    EXPECT_GE(outcome.entries.size(), 1u);
    EXPECT_LT(outcome.entries.size(), 3u);
    expectOnlyQueuedPages(outcome, outcome.entries.size());
}

// Every queued page file of a duplex job holds, row for row, the pixels the virtual scanner rendered for
// its side (seed 5).
void expectTheScannersPixels(const Outcome& outcome, const GUID& scanner, int sheets)
{
    // The scanner's own record of the sides it delivered, in order. Two are expected for each
    // sheet, and entry i of the queue is compared with side i.
    const auto delivered = vs::StateStore(scanner, 0, sheets).readDelivered();
    const auto pages = static_cast<std::size_t>(2 * sheets);
    ASSERT_EQ(delivered.size(), pages);
    ASSERT_EQ(outcome.entries.size(), pages);
    for (std::size_t i = 0; i < pages; ++i) {
        SCOPED_TRACE(i);
        const PageQueueEntry& entry = outcome.entries[i];
        // The name continues after the page number at character 11 with the side: even entries are
        // fronts, odd ones backs.
        EXPECT_EQ(fs::path(entry.pageFile).filename().string().substr(11), i % 2 == 0 ? "F.BMP" : "B.BMP");
        EXPECT_EQ(entry.side, i % 2);
        // Sheet numbers go up by two in a duplex job: entries 0 and 1 have number 1, entries 2 and
        // 3 have 3, entries 4 and 5 have 5.
        EXPECT_EQ(entry.sheetNumber, i / 2 * 2 + 1);
        const vs::DeliveredSide& side = delivered[i];
        vs::PageSpec spec;
        // The page is rendered again from what the scanner recorded for this side, including its
        // skew, so the expected pixels do not come from the loop under test.
        spec.width = side.width;
        spec.height = side.lines;
        spec.xResolution = side.xResolution;
        spec.yResolution = side.yResolution;
        spec.sheet = side.sheet;
        spec.side = side.side;
        spec.skewDegrees = side.skewDegrees;
        spec.blank = side.blank;
        // Must equal the Seed in the scanner descriptions of the tests that call this function, or
        // the rendered pixels would not match.
        spec.seed = 5;
        const vs::RenderedPage page = vs::RenderedPage::render(spec);
        const std::string bmp = kf::core::readFile(entry.pageFile);
        // BMP rows are padded to a multiple of four bytes: 303 pixels take 909 bytes and are
        // stored in 912, while 300 pixels take exactly 900.
        const std::size_t stride = (static_cast<std::size_t>(side.width) * 3 + 3) / 4 * 4;
        ASSERT_EQ(bmp.size(), 54 + stride * static_cast<std::size_t>(side.lines));
        std::vector<std::uint8_t> row(stride);
        for (int y = 0; y < side.lines; ++y) {
            page.convertRow(y, vs::ColourMode::Colour, row.data());
            // Row 0 is stored last. With 453 lines of 900 bytes it starts at 54 + 900 * 452 =
            // 406854.
            const std::size_t stored = 54 + stride * static_cast<std::size_t>(side.lines - 1 - y); // bottom-up
            // Only the pixel bytes are compared; the padding at the end of the row is left out.
            ASSERT_EQ(std::memcmp(bmp.data() + stored, row.data(), static_cast<std::size_t>(side.width) * 3), 0) << "row " << y;
        }
    }
}

TEST_F(PageLoop, DuplexFiveSheetsGiveTenPagesWithTheScannersPixels)
{
    // At 300 dpi the page of 1000 x 1500 thousandths is 300 x 450 pixels, and five sheets scanned
    // on both sides give ten pages.
    settings.config.Xresolution = settings.config.Yresolution = 300;
    settings.config.Duplex = 1;
    settings.config.PageWidth = 1000;
    settings.config.PageHeight = 1500;
    const GUID scanner = addScanner("Flatbed=0\nFeeder=1\nDuplexFeeder=1\nSheets=5\n[Pages]\nSkew=2F:1.5\nSeed=5\n");
    const Outcome outcome = scan(scanner);
    ASSERT_EQ(outcome.raised, S_OK);
    expectOnlyQueuedPages(outcome, 10);
    expectTheScannersPixels(outcome, scanner, 5);
}

TEST_F(PageLoop, PagesScannedIntoMemoryHoldEveryLineOfTheScannersPixels)
{
    // Pages held in memory take the device's lines into their own buffer when the rows are as long as the
    // lines, else through the transfer buffer; the blocks seldom divide the page evenly.
    settings.event.transfer = KFTRANSFER_JPG;
    settings.config.Xresolution = settings.config.Yresolution = 300;
    settings.config.Duplex = 1;
    struct Case {
        const char* why;
        LONG pageWidth, pageHeight; // thousandths of an inch
        const char* lineBytes;      // the device's own line length, or empty
        LONG widthPixels;           // what the record then says
        LONG lines;
    };
    // The sizes follow from 300 dpi, with fractions cut off: 1510 thousandths give 453 lines, 1010
    // give 303 pixels and 1003 give 300. Device lines of 1001 bytes are longer than the 900-byte
    // rows, so their surplus must not reach the page.
    const Case cases[] = {
        {"rows as long as the lines, the last block shorter than the others", 1000, 1510, "", 300, 453},
        {"rows as long as the lines, a page of fewer lines than blocks", 1000, 10, "", 300, 3},
        {"rows padded beyond the lines", 1010, 1003, "", 303, 300},
        {"device lines longer than the rows", 1000, 1003, "LineBytes=1001\n", 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        startNextCase();
        settings.config.PageWidth = c.pageWidth;
        settings.config.PageHeight = c.pageHeight;
        const GUID scanner =
            addScanner(std::string("Flatbed=0\nFeeder=1\nDuplexFeeder=1\nSheets=3\n") + c.lineBytes + "[Pages]\nSkew=2F:1.5\nSeed=5\n");
        const Outcome outcome = scan(scanner);
        ASSERT_EQ(outcome.raised, S_OK);
        ASSERT_TRUE(job.pagesInMemory);
        // Confirms that the record has the size the case was built for. Otherwise a change in
        // rounding could turn a padded row into an unpadded one and the case would no longer test
        // its path.
        ASSERT_EQ(record->WidthPixels, c.widthPixels);
        ASSERT_EQ(record->Lines, c.lines);
        WriteOutHeldPages(job);
        expectOnlyQueuedPages(outcome, 6);
        expectTheScannersPixels(outcome, scanner, 3);
        for (const auto& entry : outcome.entries) fs::remove(entry.pageFile);
    }
}

TEST_F(PageLoop, PagesHeldInMemoryCarryTheJpegOfTheScannersPixels)
{
    // A JPEG job on the plain road codes each page held in memory as its lines come; the conversion then
    // finds the bytes it would code from the held page. Pages the worker has no room for are scanned to
    // their files and coded after the scan as before.
    settings.event.transfer = KFTRANSFER_JPG;
    settings.event.JPGQuality = 85;
    // Neutral tones: the virtual scanner's own gamma (100), no saturation or hue change.
    settings.config.ToneMap.Saturation = 50;
    // The quality and the neutral tones are set before the scan, because pages are coded while
    // their lines arrive and not afterwards.
    settings.config.ToneMap.Hue = 180;
    settings.config.ToneMap.RedGamma = settings.config.ToneMap.GreenGamma = settings.config.ToneMap.BlueGamma =
        settings.config.ToneMap.GreyGamma = 100;
    settings.config.Xresolution = settings.config.Yresolution = 150;
    settings.config.Duplex = 1;
    struct Case {
        const char* why;
        LONG dataType;
        LONG pageWidth, pageHeight; // thousandths of an inch
        const char* lineBytes;      // the device's own line length, or empty
    };
    const Case cases[] = {
        {"colour rows as long as the lines, the last block shorter", KFCNFGMODE_COLOR, 1000, 1510, ""},
        {"grey rows padded beyond the lines", KFCNFGMODE_GREY, 1010, 1003, ""},
        {"colour lines longer than the rows, through the transfer buffer", KFCNFGMODE_COLOR, 1000, 1003, "LineBytes=1001\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        startNextCase();
        settings.config.DataType = c.dataType;
        settings.config.PageWidth = c.pageWidth;
        settings.config.PageHeight = c.pageHeight;
        const GUID scanner =
            addScanner(std::string("Flatbed=0\nFeeder=1\nDuplexFeeder=1\nSheets=2\n") + c.lineBytes + "[Pages]\nSkew=2F:1.5\nSeed=5\n");
        const Outcome outcome = scan(scanner);
        ASSERT_EQ(outcome.raised, S_OK);
        ASSERT_TRUE(job.pagesInMemory);
        EXPECT_EQ(job.jpegQualityWhileScanning, 85);
        std::size_t coded = 0;
        for (const auto& entry : outcome.entries) {
            SCOPED_TRACE(entry.pageFile);
            // A page that went straight to its file has no held copy and is skipped;
            // expectOnlyQueuedPages checks it below as a file.
            const auto held = kf::image::heldPage(entry.pageFile);
            if (!held) continue;
            const auto jpeg = kf::image::takeCodedJpeg(entry.pageFile, 85);
            ASSERT_TRUE(jpeg) << "a page held in memory was coded as it was scanned";
            // The JPEG coded line by line must be the same, byte for byte, as one coded from the
            // finished page at the same quality. This has to run before the held pages are written
            // out, as none are held after that.
            EXPECT_EQ(*jpeg, kf::image::encodeJpeg(*held, 85));
            ++coded;
        }
        // Without this count the loop could skip every page and the case would pass without
        // comparing a single JPEG.
        EXPECT_GE(coded, 1u) << "fixture: at least the first page is held";
        WriteOutHeldPages(job);
        // Two duplex sheets give four pages, whether they were held or scanned to files. The pixel
        // comparison of the other tests is not used here, since it assumes three bytes per pixel
        // and one case is grey.
        expectOnlyQueuedPages(outcome, 4);
        for (const auto& entry : outcome.entries) fs::remove(entry.pageFile);
    }
}

} // namespace
} // namespace kf::scan::testing
