// The page worker in process: pages queued as the device path queues them, the real conversion component
// from the class table, and the test broker on the private bus as every destination.
#include "interfaces/IKFImgFilter.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/image/ImageFile.h"
#include "platform/image/PageMemory.h"
#include "platform/image/Tiff.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "outside/virtualscanner/testing/BlockSkew.h"
#include "platform/kobj/KernelObjects.h"
#include "scan/JobSettings.h"
#include "scan/PageEnhancement.h"
#include "scan/PageFileFormats.h"
#include "scan/PageQueue.h"
#include "scan/PageWorker.h"
#include "scan/ScanJob.h"
#include "scan/tests/TestLinkBrokerClass.h"
#include "shared/JobFolder.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kf::scan;
using namespace kf::scan::testing;
namespace fs = std::filesystem;

namespace {

// A failing HRESULT has its top bit set, so the literal is too large for the signed type and needs
// the cast. The failure tests hand it to failTestBrokerCall as the answer of the refused call.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80004005);  // E_FAIL

// What queuePage writes to the page file: Colour is a page from makePage, White the blank page of
// whitePage, and Damaged a file that starts like a bitmap but cannot be read as one.
enum class PageKind { Colour, White, Damaged };

// The job's record for an A5 colour sheet at 150 dpi centred on an 8.5 inch feeder, as the scan process
// hands it to the deskew filter.
_KFSCANINFO a5Record()
{
    _KFSCANINFO record{};
    record.DataType = KFSCANMODE_COLOR;
    record.Xresolution = record.Yresolution = 150;
    // Bed sizes are in thousandths of an inch: 8500 at 150 dpi is 1275 pixels, the kBedWidth
    // below.
    record.ADFBedWidth = 8500;
    record.ADFBedHeight = 14000;
    constexpr int kBedWidth = 1275, kPaperWidth = 874, kPaperHeight = 1240;
    // The integer division gives (1275 - 874) / 2 = 200, so the window runs from 200 to 1074. Its
    // extents are right and bottom edges, not sizes: skewedPage subtracts the positions from them.
    const int left = (kBedWidth - kPaperWidth) / 2;
    record.Window = {left, 0, left + kPaperWidth, kPaperHeight};
    return record;
}

// The virtual scanner's colour page for the widened window of record, the sheet turned by skew degrees.
kf::image::Bitmap skewedPage(const _KFSCANINFO& widened, double skew)
{
    kf::virtualscanner::PageSpec spec;
    // a5Record leaves WidthPixels and Lines at zero, so the record must have been through the
    // filter's UpdateScanParams before it comes here.
    spec.width = widened.WidthPixels;
    spec.height = widened.Lines;
    spec.xResolution = spec.yResolution = widened.Xresolution;
    // Takes the added border off again, one inch across and half an inch down, so that only the
    // paper is drawn as the sheet. At 150 dpi a window of 1024 by 1315 pixels gives back the A5
    // sheet of 874 by 1240.
    spec.paperWidth = widened.Window.xExtent - widened.Window.xPos - widened.Xresolution;
    spec.paperHeight = widened.Window.yExtent - widened.Window.yPos - widened.Yresolution / 2;
    spec.skewDegrees = skew;
    const auto rendered = kf::virtualscanner::RenderedPage::render(spec);
    kf::image::Bitmap page(rendered.width(), rendered.height(), 24);
    page.setResolution(widened.Xresolution, widened.Yresolution);
    // Each row is converted straight into the bitmap's own memory, so the 24 bits per pixel chosen
    // above have to match the Colour mode asked for here.
    for (int y = 0; y < rendered.height(); ++y) rendered.convertRow(y, kf::devicekit::ColourMode::Colour, page.row(y));
    return page;
}

// The bitmap files (".bmp" in any case) completed in a folder while the watch lasts: closed after
// writing, or renamed into the folder.
class FolderWrites {
public:
    // IN_NONBLOCK makes read fail once no events are left, which is what ends the loop in
    // bitmapsWritten; a blocking descriptor would hang the test there. Events are collected from
    // the moment the watch is added, so the object must be built before the worker runs.
    explicit FolderWrites(const fs::path& folder) : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        // Both events are needed: a file renamed into place raises no close event under its new
        // name, and one written in place raises no move.
        if (m_fd >= 0) inotify_add_watch(m_fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~FolderWrites() { close(m_fd); }
    // A copy would close the same descriptor a second time.
    FolderWrites(const FolderWrites&) = delete;
    FolderWrites& operator=(const FolderWrites&) = delete;

    // Reading takes the events off the descriptor, so a second call reports only what has happened
    // since the first, even though the method is const.
    std::vector<std::string> bitmapsWritten() const
    {
        std::vector<std::string> names;
        // read fills the buffer with inotify_event records, so it needs their alignment. It must
        // also have room for one record with the longest file name, or read fails instead of
        // returning it.
        alignas(inotify_event) char buffer[8192];
        for (ssize_t got; (got = read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t i = 0; i < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
                // len is zero when an event carries no name; the empty string then has no
                // extension and is passed over.
                const std::string name = event->len > 0 ? event->name : "";
                if (kf::core::toLower(fs::path(name).extension().string()) == ".bmp") names.push_back(name);
                // Records vary in length: the name follows the fixed part, and len counts its
                // padding too, so the next record starts after both.
                i += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return names;
    }

private:
    int m_fd;
};

kf::image::Bitmap whitePage()
{
    kf::image::Bitmap page(300, 400, 8);
    page.setResolution(150, 150);
    // Fills by stride and not by width, so that any padding at the end of a row is set as well.
    for (int y = 0; y < page.height(); ++y) std::fill_n(page.row(y), page.stride(), 0xFF);
    return page;
}

// Holds one job at a time with its settings. A test calls newJob, changes m_settings or the job
// where it needs to, queues pages and runs the worker, then compares the broker's journal, the
// delivered files and what is left in the temp folder.
class PageWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ASSERT_EQ(kf::com::runRegistrar({KF_CONVERSION_MODULE}), 0);
        ASSERT_TRUE(registerTestBroker());
        m_temp = kf::core::ensureFolder(kf::core::Folder::Temp);
    }

    void TearDown() override
    {
        // gtest calls TearDown even when SetUp skipped or failed, and then there is no job yet.
        if (m_job && m_job->pageQueuedEvent) CloseHandle(m_job->pageQueuedEvent);
    }

    // A fresh job whose event delivers in format transfer to the test broker's link "Own".
    ScanJob& newJob(DWORD transfer, DWORD flags = 0)
    {
        // Tests with several cases call newJob once a case; the previous job's event is closed
        // here, since the pointer to it goes with the job. A reference from an earlier call is
        // dead after the next line.
        if (m_job && m_job->pageQueuedEvent) CloseHandle(m_job->pageQueuedEvent);
        m_job = std::make_unique<ScanJob>();
        // An auto-reset event, not signalled at first. A signal set while nobody waits is kept, so
        // pages can be queued before the worker starts; several signals before a wait merge into
        // one, so one wake-up may stand for several pages.
        m_job->pageQueuedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        // Everything a test changed in the settings is dropped here, so a link, redaction area,
        // extra destination or event key must be set after newJob and not before.
        m_settings = JobSettings{};
        m_settings.event.transfer = transfer;
        m_settings.event.flags = flags;
        m_settings.event.JPGQuality = 75;
        kf::core::copyToField(m_settings.event.Link, testBrokerSignature("Own"));
        m_settings.config.DataType = KFCNFGMODE_COLOR;
        m_settings.config.Xresolution = m_settings.config.Yresolution = 150;
        // File names start again at 001 with each job. Tests that compare the whole temp folder
        // between cases therefore empty it first, or files of the previous case would mix with the
        // new ones.
        m_pages = 0;
        return *m_job;
    }

    // Writes a value of the event's key ("Button1") through the settings store, as the button's pages do.
    void setEventValue(const std::string& name, DWORD value)
    {
        // An ASSERT in a helper leaves only the helper: the test goes on after a failure here,
        // with the failure recorded and eventKey not set.
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE}), 0);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid), S_OK);
        ComPtr<IKeyfoldConfig> store;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid()), S_OK);
        store->SetActiveHardware(GUID_NULL, "Desk Scanner");
        ASSERT_EQ(store->SetConfigRegistryDWORD("EventProfiles\\Button1\\" + name, value), S_OK);
        // Ties the job's settings to the key just written. newJob clears it again, so call this
        // after newJob.
        m_settings.eventKey = "Button1";
    }

    // Queues a page that is already there (a file, or pixels held under its name) as one sheet's front.
    void queueFrontPage(const fs::path& file, int sheet)
    {
        // Does not signal the event, unlike queuePage: the caller queues its pages, may still
        // change the entries, and then calls SetEvent itself.
        PageQueueEntry entry;
        entry.pageFile = file.string();
        entry.ready = 1;
        entry.front = 1;
        entry.sheetNumber = static_cast<DWORD>(sheet);
        std::lock_guard lock(m_job->pageQueueLock);
        m_job->pageQueue.push_back(entry);
    }

    // Writes the next page file and queues it as the device path does (one side per sheet, unless a
    // side is given: then front and back of one sheet).
    std::string queuePage(PageKind kind = PageKind::Colour, DWORD straightenMode = 0, int side = -1)
    {
        // Counted before use, so the first page is 001. The F in the name stays the same for a
        // back side too: the back of the first sheet is ~KFTESTI002F.BMP.
        ++m_pages;
        char name[32];
        std::snprintf(name, sizeof name, "~KFTESTI%03dF.BMP", m_pages);
        const fs::path file = m_temp / name;
        // The damaged file has a bitmap's first two letters and then plain text, so it fails when
        // read and not by its name. Colour pages get a width of 300 plus their number (301, 302
        // and so on), which lets a test draw the same page again for comparison.
        if (kind == PageKind::Damaged)
            std::ofstream(file) << "BM this is not a bitmap";
        else if (kind == PageKind::White)
            kf::image::writeImage(file, whitePage());
        else
            kf::image::writeImage(file, kf::image::testing::makePage(300 + m_pages, 400, 150, true));
        PageQueueEntry entry;
        entry.pageFile = file.string();
        entry.ready = 1;
        // Without a side the page is a front with no pair. Side 0 is a front and side 1 a back,
        // and both are marked as a pair.
        entry.front = side != 1;
        entry.pair = side >= 0;
        entry.side = side == 1 ? 1 : 0;
        entry.needsProcessing = side >= 0;  // blank pages separate jobs: every page is read
        entry.straightenMode = straightenMode;
        // A back takes the number of the page queued just before it: pages 3 and 4 queued as sides
        // 0 and 1 both get sheet number 3. So a back has to follow its own front directly.
        entry.sheetNumber = static_cast<DWORD>(side == 1 ? m_pages - 1 : m_pages);
        {
            // The lock is released before the event is set, so a worker woken by it finds the
            // entry in the queue and does not have to wait for this thread.
            std::lock_guard lock(m_job->pageQueueLock);
            m_job->pageQueue.push_back(entry);
        }
        SetEvent(m_job->pageQueuedEvent);
        return file.string();
    }

    // Runs the thread's function on the calling thread, so the worker is done when this returns.
    // Queue the pages first; tests that keep isScanning set use a real thread instead, because the
    // worker then waits for more pages.
    DWORD runWorker()
    {
        PageWorker worker(*m_job, m_settings);
        return worker.ImageProcessingThread();
    }

    // Files left in the temp folder (staging folders are listed as folders).
    std::vector<std::string> leftInTemp() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_temp)) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 only matches at the start, so this passes over names that
            // begin with the prefix. Everything else counts as left behind, folders included.
            if (name.rfind("launched-servers", 0) != 0) names.push_back(name);  // the bus layer's own records
        }
        // Directory order is not defined; sorting lets tests compare against a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Documents kept for the user after a failed delivery, in any folder below the kept-pages folder.
    static std::vector<std::string> keptForTheUser()
    {
        std::vector<std::string> names;
        // With an error code a kept-pages folder that does not exist gives an empty list instead
        // of an exception. Tests remove that folder, and it stays missing when nothing had to be
        // kept.
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(kf::shared::keptPagesFolder(), ec))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Counts journal lines that hold the method as a whole word; the spaces on both sides stop it
    // from matching inside a longer name. Loops remove testBrokerFolder() before each case so that
    // the count covers that case alone.
    static int count(const std::string& method)
    {
        const auto journal = testBrokerJournal();
        return static_cast<int>(std::count_if(journal.begin(), journal.end(), [&](const std::string& line) {
            return line.find(" " + method + " ") != std::string::npos;
        }));
    }

    std::unique_ptr<ScanJob> m_job;
    JobSettings m_settings;
    fs::path m_temp;
    // Pages written by queuePage for the current job; gives the next file name, page width and
    // sheet number. queueFrontPage does not change it.
    int m_pages = 0;
};

// Each case sends three colour pages through the worker and compares both sides of the delivery:
// how many lists were started and links invoked, and which files arrived. Instant delivery gives
// three deliveries of one page where the plain JPEG case gives one delivery of three.
TEST_F(PageWorkerTest, ConvertsEachFormatAndDeliversWhatTheFormatMakes)
{
    // For a multi-page format, delivered holds one name, that of the first page with the new
    // extension.
    struct Case {
        const char* why;
        DWORD transfer;
        DWORD flags;
        int deliveries;                  // StartDocumentList calls
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        {"JPEG pages in one delivery at the end", KFTRANSFER_JPG, 0, 1,
         {"~KFTESTI001F.jpg", "~KFTESTI002F.jpg", "~KFTESTI003F.jpg"}},
        {"instant delivery hands each page over at once", KFTRANSFER_JPG, KFCNFGFLAG_INSTDELIVERY, 3,
         {"~KFTESTI001F.jpg", "~KFTESTI002F.jpg", "~KFTESTI003F.jpg"}},
        {"PNG pages", KFTRANSFER_PNG, 0, 1, {"~KFTESTI001F.png", "~KFTESTI002F.png", "~KFTESTI003F.png"}},
        {"multi-page TIFF: one document of every page", KFTRANSFER_TIFF | KFTRANSFER_MPAGE, 0, 1, {"~KFTESTI001F.tif"}},
        {"BMP drops the multi-page bit: a file per page", KFTRANSFER_BMP | KFTRANSFER_MPAGE, 0, 1,
         {"~KFTESTI001F.BMP", "~KFTESTI002F.BMP", "~KFTESTI003F.BMP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(testBrokerFolder());
        fs::remove_all(m_temp);
        // remove_all takes the folder itself away as well, and queuePage writes straight into it.
        fs::create_directories(m_temp);
        ScanJob& job = newJob(c.transfer, c.flags);
        for (int i = 0; i < 3; ++i) queuePage();
        EXPECT_EQ(runWorker(), kWorkerEnded);
        EXPECT_EQ(job.conversionError, 0u);
        EXPECT_EQ(job.status, 0u);
        EXPECT_EQ(count("StartDocumentList"), c.deliveries);
        EXPECT_EQ(count("InvokeLink"), c.deliveries);
        EXPECT_EQ(deliveredFiles("Own"), c.delivered);
        // One file name does not show whether the other pages were joined or lost, so this case
        // also counts the pages inside the document.
        if (c.transfer == (KFTRANSFER_TIFF | KFTRANSFER_MPAGE)) {
            EXPECT_EQ(kf::image::imagePageCount(testBrokerFolder() / "delivered" / "Own" / c.delivered[0]), 3);
        }
        EXPECT_TRUE(leftInTemp().empty()) << "no page file, output or staging folder is left: "
                                          << ::testing::PrintToString(leftInTemp());
    }
}

// Which events keep their pages in memory from the scan to the conversion: every format the conversion
// codes from pixels, documents of many pages included, with the progress window or without; never a page
// delivered as scanned, BMP output or OCR.
TEST(PagesInMemory, EveryFormatCodedFromPixelsKeepsItsPagesInMemory)
{
    struct Case {
        const char* why;
        DWORD transfer;
        bool inMemory;
        // Defaults to no progress window, so only the rows about the window have to give a value.
        LONG showProgress = 0;
    };
    const Case cases[] = {
        {"JPEG", KFTRANSFER_JPG, true},
        {"JPEG with the progress window", KFTRANSFER_JPG, true, 1},
        {"multi-page PDF with the progress window", KFTRANSFER_PDF | KFTRANSFER_MPAGE, true, 1},
        {"JPEG with the multi-page bit: still a file a page", KFTRANSFER_JPG | KFTRANSFER_MPAGE, true},
        {"single-page TIFF", KFTRANSFER_TIFF, true},
        {"multi-page TIFF", KFTRANSFER_TIFF | KFTRANSFER_MPAGE, true},
        {"a PDF a page", KFTRANSFER_PDF, true},
        {"multi-page PDF", KFTRANSFER_PDF | KFTRANSFER_MPAGE, true},
        {"PNG", KFTRANSFER_PNG, true},
        {"page files as scanned", 0, false},
        {"BMP: the page file is the output", KFTRANSFER_BMP, false},
        {"searchable PDF through OCR", KFTRANSFER_PDF | KFTRANSFER_MPAGE | KFTRANSFER_OCR, false},
        {"text through OCR", KFTRANSFER_TXT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh job and an empty record ask for no straightening, so the answer depends only on
        // the transfer format and the progress setting of the row.
        ScanJob job;
        JobSettings settings;
        settings.event.transfer = c.transfer;
        settings.config.ShowProgress = c.showProgress;
        const _KFSCANINFO record{};
        EXPECT_EQ(PagesStayInMemory(job, settings, record), c.inMemory);
    }
}

// Straightening keeps the pages in memory when the job's deskew filter does it; the device's own
// straightening and cropping go through the conversion component, which reads page files.
TEST(PagesInMemory, PagesTheDeskewFilterStraightensStayInMemory)
{
    struct Case {
        const char* why;
        DWORD straightenMode;
        LONG autoBack;
        bool inMemory;
    };
    // The last two rows each change one thing against the second: the straightening mode in one,
    // the AutoBack value in the other. Either change alone is enough to send the pages through
    // files.
    const Case cases[] = {
        {"no straightening", 0, 0, true},
        {"the deskew filter straightens (its key)", 5, KFAUTOBACK_CONTENT_AREAS_SECOND, true},
        {"the device's straightening", kStraightenByDevice, KFAUTOBACK_CONTENT_AREAS_SECOND, false},
        {"the filter straightens and the conversion crops", 5, KFAUTOBACK_CONTENT_AREAS_FIRST, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScanJob job;
        job.straightenMode = c.straightenMode;
        JobSettings settings;
        // JPEG keeps its pages in memory when nothing is straightened, as the first row confirms,
        // so a false in the other rows comes from the straightening or cropping.
        settings.event.transfer = KFTRANSFER_JPG;
        _KFSCANINFO record{};
        record.AutoBack = c.autoBack;
        EXPECT_EQ(PagesStayInMemory(job, settings, record), c.inMemory);
    }
}

// A page the deskew filter straightens is delivered the same whether the scan held it in memory or wrote
// it to its file; held, it is straightened where it is held and no page file (nor a straightened copy) is
// ever written.
TEST_F(PageWorkerTest, APageStraightenedInMemoryIsDeliveredAsFromItsFileWithoutAPageFile)
{
    // SetUp registers only the conversion module; the deskew filter created below needs this one
    // in the class table first.
    ASSERT_EQ(kf::com::runRegistrar({KF_FILTERBOX_MODULE}), 0);
    struct Road {
        const char* why;
        bool held;
    };
    const Road roads[] = {{"the page written to its file", false}, {"the page held in memory", true}};
    std::vector<kf::image::Bitmap> delivered;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.why);
        fs::remove_all(testBrokerFolder());
        fs::remove_all(m_temp);
        fs::create_directories(m_temp);
        // PNG stores pixels without loss, so the comparison at the end sees what the straightening
        // made and no coding differences.
        ScanJob& job = newJob(KFTRANSFER_PNG);
        ASSERT_EQ(CoCreateInstance(CLSID_ImgFilter, nullptr, CLSCTX_ALL, IKFImgFilter::iid, job.deskewFilter.putVoid()), S_OK);
        _KFSCANINFO record = a5Record();
        // The call changes the record: it fills in the widened page that skewedPage draws, and the
        // mode that the queue entry takes from Compression further down. Both must therefore come
        // after it.
        ASSERT_EQ(job.deskewFilter->UpdateScanParams(&record), S_OK);
        const fs::path file = m_temp / "~KFTESTI001F.BMP";
        const kf::image::Bitmap scanned = skewedPage(record, 1.5);
        if (road.held) {
            kf::core::writeFileAtomically(file, "");  // the claimed name; the pixels are held
            kf::image::holdPage(file, scanned);
        } else {
            kf::image::writeImage(file, scanned);
        }
        queueFrontPage(file, 1);
        {
            std::lock_guard lock(job.pageQueueLock);
            // Compression now carries the deskew filter's key, which tells the worker to
            // straighten this page with the filter. It is set before the event is signalled, so
            // the worker does not see the entry without it.
            job.pageQueue.back().straightenMode = static_cast<DWORD>(record.Compression);
        }
        SetEvent(job.pageQueuedEvent);
        // The watch begins after the page file has been put in place, so that file's own creation
        // is not counted and what is seen comes from the worker's run.
        const FolderWrites writes(m_temp);
        EXPECT_EQ(runWorker(), kWorkerEnded);
        EXPECT_EQ(job.conversionError, 0u);
        const auto bitmaps = writes.bitmapsWritten();
        // The file road is the check on the watch itself: if it saw nothing there, an empty list
        // on the held road would prove nothing.
        if (road.held) EXPECT_TRUE(bitmaps.empty()) << ::testing::PrintToString(bitmaps);
        else EXPECT_FALSE(bitmaps.empty()) << "the filter rewrites the page file (the watch sees writes)";
        ASSERT_EQ(deliveredFiles("Own"), std::vector<std::string>{"~KFTESTI001F.png"});
        delivered.push_back(kf::image::readImage(testBrokerFolder() / "delivered" / "Own" / "~KFTESTI001F.png"));
        // Measures the turn that is left in the delivered page. A page passed on without
        // straightening would still show about 1.5 degrees, ten times the limit of 0.15.
        const auto block = kf::virtualscanner::testing::findBlock(kf::virtualscanner::testing::greyOf(delivered.back()));
        ASSERT_TRUE(block.isFound);
        EXPECT_LE(std::abs(block.degrees), 0.15) << "scanned at 1.5 degrees";
        // A page still held after the worker has ended would keep its memory, and nothing in the
        // temp folder would show it.
        EXPECT_EQ(kf::image::heldPageCount(), 0u);
        EXPECT_TRUE(leftInTemp().empty()) << ::testing::PrintToString(leftInTemp());
    }
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].width(), delivered[1].width());
    EXPECT_EQ(delivered[0].height(), delivered[1].height());
    EXPECT_EQ(delivered[0].dpiX(), delivered[1].dpiX());
    EXPECT_TRUE(kf::image::testing::sameColours(delivered[0], delivered[1])) << "the same pixels on both roads";
}

// Pages the scan holds in memory join a multi-page document from there: the document has every page,
// reduced to the batch's resolution where it asks for one, and no page is left in memory or in a file.
TEST_F(PageWorkerTest, PagesHeldInMemoryJoinMultiPageDocuments)
{
    ASSERT_EQ(kf::com::runRegistrar({KF_PAGEBINDER_MODULE}), 0);
    struct Case {
        const char* why;
        DWORD transfer;
        const char* document;
    };
    const Case cases[] = {
        {"multi-page TIFF", KFTRANSFER_TIFF | KFTRANSFER_MPAGE, "~KFTESTI001F.tif"},
        {"multi-page PDF, pages reduced to the batch's 150 dpi", KFTRANSFER_PDF | KFTRANSFER_MPAGE, "~KFTESTI001F.pdf"},
    };
    constexpr int kPages = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(testBrokerFolder());
        fs::remove_all(m_temp);
        fs::create_directories(m_temp);
        ScanJob& job = newJob(c.transfer);
        std::vector<kf::image::Bitmap> pages;
        for (int n = 1; n <= kPages; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "~KFTESTI%03dF.BMP", n);
            const fs::path file = m_temp / name;
            kf::core::writeFileAtomically(file, "");   // the claimed name; the pixels are held
            // The size is doubled for 300 dpi: the first page is 302 by 400 pixels, which is 151
            // by 200 at the job's 150 dpi. Even sizes halve without a remainder.
            pages.push_back(kf::image::testing::makePage(2 * (150 + n), 2 * 200, 300, true));
            kf::image::holdPage(file, pages.back());
            queueFrontPage(file, n);
        }
        // One signal is enough for all three pages, because the worker goes through the queue and
        // not page by signal.
        SetEvent(job.pageQueuedEvent);
        EXPECT_EQ(runWorker(), kWorkerEnded);
        EXPECT_EQ(job.conversionError, 0u);
        ASSERT_EQ(deliveredFiles("Own"), std::vector<std::string>{c.document});
        const fs::path document = testBrokerFolder() / "delivered" / "Own" / c.document;
        // The PDF is checked by its page count, which qpdf prints with a line end, hence "3\n".
        // The TIFF pages are compared pixel by pixel with the 300 dpi originals, so they must not
        // have been reduced.
        if (document.extension() == ".pdf") {
            int status = -1;
            EXPECT_EQ(kf::testing::programOutput({"qpdf", "--show-npages", document.string()}, &status), std::to_string(kPages) + "\n");
        } else {
            ASSERT_EQ(kf::image::imagePageCount(document), kPages);
            for (int i = 0; i < kPages; ++i)
                EXPECT_TRUE(kf::image::testing::sameColours(kf::image::readImage(document, i), pages[static_cast<std::size_t>(i)])) << i;
        }
        EXPECT_EQ(kf::image::heldPageCount(), 0u);
        EXPECT_TRUE(leftInTemp().empty()) << ::testing::PrintToString(leftInTemp());
    }
}

// A link that starts a program (an upload agent, a viewer) answers before the program has read the
// documents: every document it was given must still be there, whole, when the job has ended.
TEST_F(PageWorkerTest, DocumentsHandedToALinkThatReturnsAtOnceStayForTheProgramItStarted)
{
    struct Case {
        const char* why;
        DWORD transfer;
        DWORD flags;
        int deliveries;
        int pagesPerDocument;
    };
    // The rows reach three pages in three ways: one document of three pages, three documents in
    // one delivery, and three deliveries of one document.
    const Case cases[] = {
        {"a multi-page TIFF delivered at the end", KFTRANSFER_TIFF | KFTRANSFER_MPAGE, 0, 1, 3},
        {"JPEG pages delivered together at the end", KFTRANSFER_JPG, 0, 1, 1},
        {"JPEG pages delivered one by one", KFTRANSFER_JPG, KFCNFGFLAG_INSTDELIVERY, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(testBrokerFolder());
        ScanJob& job = newJob(c.transfer, c.flags);
        // Replaces the link "Own" that newJob has set, so it has to come after that call.
        kf::core::copyToField(m_settings.event.Link, testBrokerSignature("Program"));
        for (int i = 0; i < 3; ++i) queuePage();
        EXPECT_EQ(runWorker(), kWorkerEnded);
        EXPECT_EQ(job.conversionError, 0u);
        EXPECT_EQ(count("InvokeLink"), c.deliveries);
        int pages = 0;
        for (int delivery = 1; delivery <= c.deliveries; ++delivery) {
            // Deliveries are numbered from 1. The documents are looked up where the link was told
            // to find them, and only after the worker has ended, when its own clean-up is over.
            const auto documents = documentsOfDelivery(delivery);
            ASSERT_FALSE(documents.empty()) << "delivery " << delivery;
            for (const auto& document : documents) {
                ASSERT_TRUE(fs::is_regular_file(document)) << document << " was deleted while its program still needs it";
                // Counting the pages opens the document, so a file that is present but cut short
                // does not pass as whole.
                EXPECT_EQ(kf::image::imagePageCount(document), c.pagesPerDocument) << document;
                pages += kf::image::imagePageCount(document);
            }
        }
        EXPECT_EQ(pages, 3) << "every page reached the program";
    }
}

TEST_F(PageWorkerTest, FailuresAreReportedAndKeepTheFilesTheyConcern)
{
    struct Case {
        const char* why;
        DWORD transfer;
        const char* failingCall;  // of the first delivery
        std::vector<PageKind> pages;
        DWORD exitCode;
        DWORD conversionError;
        std::vector<std::string> delivered;
        std::vector<std::string> left;   // in the temporary folder, for the job's end to deal with
        std::vector<std::string> kept;   // in the user's kept-pages folder, which the job's answer names
    };
    // Where a failure strikes decides what stays. If the broker refuses finished outputs, they go
    // to the kept-pages folder; if a page cannot be converted, its scanned file stays in the temp
    // folder. The expected numbers are 4 for the list, 6 for a document or a page, 8 for the link
    // and 7 when there is nothing to deliver.
    const Case cases[] = {
        {"the link fails: the outputs are kept for the user", KFTRANSFER_JPG, "InvokeLink",
         {PageKind::Colour, PageKind::Colour}, kWorkerEnded, 8, {}, {}, {"~KFTESTI001F.jpg", "~KFTESTI002F.jpg"}},
        {"the broker refuses the document", KFTRANSFER_JPG, "AddDocument2List", {PageKind::Colour}, kWorkerEnded, 6, {}, {},
         {"~KFTESTI001F.jpg"}},
        {"the broker refuses the list", KFTRANSFER_JPG, "StartDocumentList", {PageKind::Colour}, kWorkerEnded, 4, {}, {},
         {"~KFTESTI001F.jpg"}},
        {"a damaged page fails alone", KFTRANSFER_JPG, nullptr,
         {PageKind::Colour, PageKind::Damaged, PageKind::Colour}, kWorkerEnded, 6,
         {"~KFTESTI001F.jpg", "~KFTESTI003F.jpg"}, {"~KFTESTI002F.BMP"}, {}},
        {"PDF has no writer yet: nothing delivered, pages kept", KFTRANSFER_PDF, nullptr,
         {PageKind::Colour, PageKind::Colour}, kWorkerNoBatch, 7, {}, {"~KFTESTI001F.BMP", "~KFTESTI002F.BMP"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(testBrokerFolder());
        fs::remove_all(m_temp);
        // Without this the files kept by an earlier row would show up in the list for the next
        // one.
        fs::remove_all(kf::shared::keptPagesFolder());
        fs::create_directories(m_temp);
        // The 1 picks the first call of that name. Rows with no failing call leave the broker to
        // answer normally, and the failure comes from the page or the format.
        if (c.failingCall) failTestBrokerCall(c.failingCall, 1, kRefused);
        ScanJob& job = newJob(c.transfer);
        for (const auto kind : c.pages) queuePage(kind);
        EXPECT_EQ(runWorker(), c.exitCode);
        EXPECT_EQ(job.conversionError, c.conversionError);
        EXPECT_EQ(deliveredFiles("Own"), c.delivered);
        EXPECT_EQ(leftInTemp(), c.left);
        EXPECT_EQ(keptForTheUser(), c.kept);
        // The user can only find the kept files through the job's answer, so each of their names
        // has to be in it.
        for (const auto& name : c.kept)
            EXPECT_NE(job.errorText.find(name), std::string::npos) << "the job's answer names " << name << ": " << job.errorText;
    }
}

TEST_F(PageWorkerTest, RedactionAreasAreFilledBeforeDeliveryAndAPageThatCannotBeFilledFails)
{
    ScanJob& job = newJob(KFTRANSFER_BMP);
    m_settings.redaction.fillColour = 0;                 // black
    // The area is in thousandths of an inch: 1000 at 150 dpi is 150 pixels, so columns and rows 0
    // to 149 are filled and 150 is the first one outside.
    m_settings.redaction.front = {{0, 0, 1000, 1000}};   // the top left inch: 150 x 150 pixels
    queuePage();
    queuePage(PageKind::Damaged);
    queuePage();
    EXPECT_EQ(runWorker(), kWorkerEnded);
    EXPECT_EQ(job.conversionError, 6u) << "the failed page is reported";
    ASSERT_EQ(deliveredFiles("Own"), (std::vector<std::string>{"~KFTESTI001F.BMP", "~KFTESTI003F.BMP"}));
    // queuePage drew the first page 300 + 1 pixels wide; the same call gives the pixels as
    // scanned, to compare with those outside the area.
    const kf::image::Bitmap scanned = kf::image::testing::makePage(301, 400, 150, true);
    const kf::image::Bitmap delivered = kf::image::readImage(testBrokerFolder() / "delivered" / "Own" / "~KFTESTI001F.BMP");
    // The checks below step three bytes a pixel, which only fits a 24-bit page.
    ASSERT_EQ(delivered.bitsPerPixel(), 24);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{149, 149}, std::pair{75, 10}})
        EXPECT_EQ(std::vector<int>(delivered.row(y) + 3 * x, delivered.row(y) + 3 * x + 3), std::vector<int>({0, 0, 0})) << x << "," << y;
    // The first two points lie one pixel beyond the right and the lower edge, so an area filled
    // one pixel too far is caught; the third is well away from it.
    for (const auto& [x, y] : {std::pair{150, 10}, std::pair{10, 150}, std::pair{200, 300}})
        EXPECT_EQ(std::vector<int>(delivered.row(y) + 3 * x, delivered.row(y) + 3 * x + 3),
                  std::vector<int>(scanned.row(y) + 3 * x, scanned.row(y) + 3 * x + 3)) << "outside the area: " << x << "," << y;
    EXPECT_EQ(leftInTemp(), std::vector<std::string>{"~KFTESTI002F.BMP"}) << "the page that failed stays, nothing else";
}

TEST_F(PageWorkerTest, DeviceGroup4PagesJoinOneTiffDocument)
{
    ScanJob& job = newJob(KFTRANSFER_TIFF | KFTRANSFER_MPAGE);
    // The device has already coded the pages as Group 4, so the worker joins coded pages here and
    // does not start from bitmaps.
    job.compressionMode = KFSCANCOMPRESSION_TIFF_DIRECT;
    m_settings.config.DataType = KFCNFGMODE_BITONAL;
    std::vector<kf::image::Bitmap> pages;
    for (int n = 1; n <= 4; ++n) {
        // The third page came from the device but could not be wrapped: it must fail alone.
        pages.push_back(kf::image::testing::makeBitonalPage(200 + n, 300, 150));
        // These are the bare coded rows without a TIFF header. WrapG4AsTiff turns the file into a
        // TIFF in place and takes the size and resolution from the record, as the coded data does
        // not name them.
        const auto data = kf::image::encodeGroup4(pages.back());
        _KFSCANINFO record{};
        record.WidthPixels = pages.back().width();
        record.Window = {0, 0, pages.back().width(), 300};
        record.Xresolution = record.Yresolution = 150;
        char name[32];
        std::snprintf(name, sizeof name, "~KFTESTI%03dF.TIF", n);
        kf::core::writeFileAtomically(m_temp / name, std::string(data.begin(), data.end()));
        if (n != 3) {
            ASSERT_TRUE(WrapG4AsTiff(m_temp / name, record));
        }
        queueFrontPage(m_temp / name, n);
    }
    SetEvent(job.pageQueuedEvent);
    EXPECT_EQ(runWorker(), kWorkerEnded);
    EXPECT_EQ(job.conversionError, 6u) << "the unwrapped page is reported";
    ASSERT_EQ(deliveredFiles("Own"), std::vector<std::string>{"~KFTESTI001F.TIF"}) << "one document, named by its first page";
    const fs::path document = testBrokerFolder() / "delivered" / "Own" / "~KFTESTI001F.TIF";
    ASSERT_EQ(kf::image::imagePageCount(document), 3);
    // The document holds scanned pages 1, 2 and 4, so its last page (index 2) is compared with
    // pages[3].
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(kf::image::testing::sameColours(kf::image::readImage(document, i), pages[static_cast<std::size_t>(i < 2 ? i : 3)])) << i;
    EXPECT_EQ(leftInTemp(), std::vector<std::string>{"~KFTESTI003F.TIF"}) << "the page that failed stays, nothing else";
}

TEST_F(PageWorkerTest, AFailedDeliveryFollowedByASuccessfulOneIsStillReported)
{
    // Instant delivery: the first page's link fails, the second's works. The tray must see the failure.
    ScanJob& job = newJob(KFTRANSFER_JPG, KFCNFGFLAG_INSTDELIVERY);
    // Under instant delivery each page has its own InvokeLink call, so failing the first call hits
    // page 1 only.
    failTestBrokerCall("InvokeLink", 1, kRefused);
    queuePage();
    queuePage();
    EXPECT_EQ(runWorker(), kWorkerEnded);
    // The error stays at 8 although the second delivery worked: a later success must not reset it.
    // Page 1 ends up in the kept-pages folder and page 2 at the link.
    EXPECT_EQ(job.conversionError, 8u);
    EXPECT_EQ(deliveredFiles("Own"), std::vector<std::string>{"~KFTESTI002F.jpg"});
    EXPECT_TRUE(leftInTemp().empty());
    EXPECT_EQ(keptForTheUser(), std::vector<std::string>{"~KFTESTI001F.jpg"});
}

TEST_F(PageWorkerTest, ExtraDestinationsGetTheirOwnCopies)
{
    // The flag goes together with the extraDestinations list set below; the event's own link is
    // served in addition to the two extra ones.
    ScanJob& job = newJob(KFTRANSFER_JPG, KFCNFGFLAG_MULTI_DEST);
    m_settings.extraDestinations = {testBrokerSignature("Extra1"), testBrokerSignature("Extra2")};
    queuePage();
    queuePage();
    EXPECT_EQ(runWorker(), kWorkerEnded);
    EXPECT_EQ(job.conversionError, 0u);
    const std::vector<std::string> both{"~KFTESTI001F.jpg", "~KFTESTI002F.jpg"};
    EXPECT_EQ(deliveredFiles("Own"), both);
    EXPECT_EQ(deliveredFiles("Extra1"), both);
    EXPECT_EQ(deliveredFiles("Extra2"), both);
    // Each of the three destinations gets its own list with both pages: three lists, and 3 x 2 = 6
    // documents added.
    EXPECT_EQ(count("StartDocumentList"), 3);
    EXPECT_EQ(count("AddDocument2List"), 6);
    EXPECT_TRUE(leftInTemp().empty()) << ::testing::PrintToString(leftInTemp());
}

TEST_F(PageWorkerTest, EdgeCasesOfTheQueue)
{
    {
        SCOPED_TRACE("every page blank with blank removal on: nothing done, nothing delivered");
        ScanJob& job = newJob(KFTRANSFER_JPG);
        job.removesBlankPages = true;
        queuePage(PageKind::White);
        queuePage(PageKind::White);
        EXPECT_EQ(runWorker(), kWorkerEnded);
        // The same number as for the format without a writer, but the exit code differs: here the
        // worker ends normally, there it reports kWorkerNoBatch.
        EXPECT_EQ(job.conversionError, 7u);
        EXPECT_TRUE(testBrokerJournal().empty());
        EXPECT_TRUE(leftInTemp().empty()) << "removed blank pages are deleted";
    }
    {
        SCOPED_TRACE("an unknown link: the pages are kept as scanned, no broker is asked");
        fs::remove_all(testBrokerFolder());
        ScanJob& job = newJob(KFTRANSFER_JPG);
        kf::core::copyToField(m_settings.event.Link, "KEYFOLD4_INTERNAL:UNKNOWN");
        const auto page = queuePage();
        EXPECT_EQ(runWorker(), kWorkerEnded);
        EXPECT_EQ(job.conversionError, 0u);
        EXPECT_TRUE(testBrokerJournal().empty());
        EXPECT_TRUE(fs::exists(page));
        // The queue is read under its lock even though the worker has ended, as everywhere else in
        // these tests.
        std::lock_guard lock(job.pageQueueLock);
        EXPECT_EQ(job.pageQueue[0].outputFile, page) << "format 0: the page is its own output";
        // The worker leaves the page alone for this link, so the test deletes it before the next
        // block queues a page of the same name.
        fs::remove(page);
    }
    {
        SCOPED_TRACE("the device asked to straighten: delivered as scanned");
        fs::remove_all(testBrokerFolder());
        ScanJob& job = newJob(KFTRANSFER_JPG);
        queuePage(PageKind::Colour, 4);
        queuePage(PageKind::Colour, 4);
        EXPECT_EQ(runWorker(), kWorkerEnded);
        EXPECT_EQ(job.conversionError, 0u);
        EXPECT_EQ(deliveredFiles("Own").size(), 2u);
    }
}

TEST_F(PageWorkerTest, JobSeparationByCountClosesADocumentEveryThirdPage)
{
    // Seven pages at three a document give pages 1 to 3, 4 to 6, and 7 alone. Each document is
    // named by its first page, hence 001, 004 and 007, and each is delivered on its own.
    ScanJob& job = newJob(KFTRANSFER_TIFF | KFTRANSFER_MPAGE, KFCNFGFLAG_JOBSEP);
    setEventValue("JobSepPageCount", 3);
    for (int i = 0; i < 7; ++i) queuePage();
    EXPECT_EQ(runWorker(), kWorkerEnded);
    EXPECT_EQ(job.conversionError, 0u);
    const std::vector<std::string> documents{"~KFTESTI001F.tif", "~KFTESTI004F.tif", "~KFTESTI007F.tif"};
    ASSERT_EQ(deliveredFiles("Own"), documents);
    const fs::path delivered = testBrokerFolder() / "delivered" / "Own";
    EXPECT_EQ(kf::image::imagePageCount(delivered / documents[0]), 3);
    EXPECT_EQ(kf::image::imagePageCount(delivered / documents[1]), 3);
    EXPECT_EQ(kf::image::imagePageCount(delivered / documents[2]), 1) << "the last document is delivered at the end";
    EXPECT_EQ(count("InvokeLink"), 3);
    EXPECT_TRUE(leftInTemp().empty()) << ::testing::PrintToString(leftInTemp());
}

TEST_F(PageWorkerTest, DuplexSheetsWithBlankSidesWhenBlankPagesSeparateJobs)
{
    // Job separation by blank pages, blank removal off: a sheet with one printed side keeps both sides;
    // a sheet blank on both sides ends the document and is not converted.
    ScanJob& job = newJob(KFTRANSFER_TIFF | KFTRANSFER_MPAGE, KFCNFGFLAG_JOBSEP);
    setEventValue("JobSepPageCount", 0);
    // Pages 1 and 2 are a sheet printed on the front only, 3 and 4 a sheet blank on both sides,
    // and 5 and 6 a sheet printed on both. The blank sheet splits them into two documents of two
    // pages.
    queuePage(PageKind::Colour, 0, 0);
    queuePage(PageKind::White, 0, 1);
    queuePage(PageKind::White, 0, 0);
    queuePage(PageKind::White, 0, 1);
    queuePage(PageKind::Colour, 0, 0);
    queuePage(PageKind::Colour, 0, 1);
    EXPECT_EQ(runWorker(), kWorkerEnded);
    EXPECT_EQ(job.conversionError, 0u);
    const std::vector<std::string> documents{"~KFTESTI001F.tif", "~KFTESTI005F.tif"};
    ASSERT_EQ(deliveredFiles("Own"), documents);
    const fs::path delivered = testBrokerFolder() / "delivered" / "Own";
    EXPECT_EQ(kf::image::imagePageCount(delivered / documents[0]), 2) << "the printed sheet keeps its blank back";
    EXPECT_EQ(kf::image::imagePageCount(delivered / documents[1]), 2);
    std::lock_guard lock(job.pageQueueLock);
    // Indexes 2 and 3 are pages 3 and 4, the two sides of the blank sheet.
    EXPECT_FALSE(job.pageQueue[2].done || job.pageQueue[3].done) << "the blank sheet is not converted";
}

TEST_F(PageWorkerTest, AbandonedJobFinishesItsPageAndDeletesTheQueuesFiles)
{
    ScanJob& job = newJob(KFTRANSFER_JPG);
    // Set before the worker starts; otherwise it could find the queue empty and end before the
    // first page arrives.
    job.isScanning = true;
    PageWorker worker(job, m_settings);
    worker.start();
    queuePage();
    // The first page is converted: its output exists.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Looks every 10 ms for up to 30 seconds, so a conversion that does not happen makes the test
    // go on and fail instead of hanging.
    while (!fs::exists(m_temp / "~KFTESTI001F.jpg") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queuePage();
    // The flag is set before the signal, so a worker woken by it sees that the job is abandoned.
    // It has to end although isScanning is still true.
    job.isAbandoned = true;
    SetEvent(job.pageQueuedEvent);
    // The exit code, the journal and the temp folder are only settled once the thread has ended.
    worker.join();
    EXPECT_EQ(worker.exitCode(), kWorkerEnded);
    EXPECT_TRUE(testBrokerJournal().empty()) << "nothing of an abandoned job is delivered";
    EXPECT_TRUE(leftInTemp().empty()) << ::testing::PrintToString(leftInTemp());
    job.isScanning = false;
}

// A job abandoned after it has handed a page to a link that starts a program deletes its other files but
// never the page that program is reading.
TEST_F(PageWorkerTest, AnAbandonedJobKeepsWhatItHasHandedOver)
{
    ScanJob& job = newJob(KFTRANSFER_JPG, KFCNFGFLAG_INSTDELIVERY);
    kf::core::copyToField(m_settings.event.Link, testBrokerSignature("Program"));
    job.isScanning = true;
    PageWorker worker(job, m_settings);
    worker.start();
    queuePage();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for the hand-over itself and not for an output file: abandoning the job earlier would
    // test the case where nothing has been delivered yet.
    while (count("InvokeLink") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(count("InvokeLink"), 1) << "the first page was handed over";
    queuePage();
    job.isAbandoned = true;
    SetEvent(job.pageQueuedEvent);
    worker.join();
    job.isScanning = false;
    const auto handed = documentsOfDelivery(1);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(handed[0])) << handed[0] << " was deleted while its program still needs it";
    // The handed page is the only file allowed to remain, so this also shows that the second
    // page's file was deleted.
    EXPECT_EQ(leftInTemp(), std::vector<std::string>{handed[0].filename().string()}) << "the job's other files are gone";
}

TEST_F(PageWorkerTest, DrainsPagesQueuedWhileItRunsAndEndsAfterScanningEnds)
{
    ScanJob& job = newJob(KFTRANSFER_JPG);
    job.isScanning = true;
    // Creates the worker and its ended event in the job and starts the thread; the matching
    // JoinPageWorker is called at the end.
    StartImageProcessing(job, m_settings);
    ASSERT_TRUE(job.workerEndedEvent) << "the driver waits on the worker-ended event";
    StartImageProcessing(job, m_settings);  // a retried pass starts no second worker
    queuePage();
    queuePage();
    // A timeout of zero only asks for the event's state. The worker may have finished the queued
    // pages by now, but must not end while isScanning is set.
    EXPECT_EQ(WaitForSingleObject(job.workerEndedEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "scanning goes on";
    queuePage();
    // Cleared before the signal: a worker that finds the queue empty and scanning over can end,
    // while one woken earlier could go back to waiting with no further signal to come.
    job.isScanning = false;
    SetEvent(job.pageQueuedEvent);  // the driver's last wake-up
    ASSERT_EQ(WaitForSingleObject(job.workerEndedEvent, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    // The ended event is set by the worker, so its thread may still be finishing; the join comes
    // before its exit code is read.
    JoinPageWorker(job);
    EXPECT_EQ(job.pageWorker->exitCode(), kWorkerEnded);
    EXPECT_EQ(job.conversionError, 0u);
    EXPECT_EQ(deliveredFiles("Own").size(), 3u);
}

} // namespace
