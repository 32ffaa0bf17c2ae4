// The progress dialog on the offscreen application: its layout for a scan record and a work area, the size
// a growing page is drawn at, its titles, Cancel in every form, thumbnails from the page writer's files and
// from compressed pages, and the activity-status object around the end of the window.
#include "scan/ProgressDialog.h"

#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Jpeg.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Screen.h"
#include "platform/ui/testing/UiDriver.h"
#include "scan/PageFiles.h"
#include "scan/ProgressHost.h"
#include "scan/ScanJob.h"
#include "shared/ResourceStrings.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>

namespace kf::scan::testing {
namespace {

using namespace std::chrono_literals;
using kf::ui::COLORREF;
using kf::ui::GetBValue;
using kf::ui::GetGValue;
using kf::ui::GetRValue;
using kf::ui::Rect;
using kf::ui::RGB;
namespace ui = kf::ui::testing;

constexpr Rect kFullHd{0, 0, 1920, 1040};

_KFSCANINFO pageRecord(LONG width, LONG lines, LONG dpi, LONG duplex = 0)
{
    _KFSCANINFO r{};
    r.Window = {0, 0, width, lines};
    r.WidthPixels = width;
    r.Lines = lines;
    r.Xresolution = r.Yresolution = dpi;
    r.Duplex = duplex;
    return r;
}

struct ArrangeCase {
    const char* why;
    _KFSCANINFO record;
    std::optional<Rect> workArea;
    LONG step, thumbWidth, thumbHeight;
    kf::ui::Size dialog;
    kf::ui::Point position;
};
// Worked through by hand from the layout rules: scale, resolution correction, pixel step, sizes.
const ArrangeCase kArrangeCases[] = {
    {"portrait A4 at 300 dpi: 36 % of the work area's height", pageRecord(2480, 3508, 300), kFullHd, 9, 275, 389, {286, 445}, {817, 298}},
    {"duplex portrait: the height rule, two thumbnails", pageRecord(2480, 3508, 300, 1), kFullHd, 9, 275, 389, {566, 445}, {677, 298}},
    {"landscape A4: 36 % of the width, resolution-corrected", pageRecord(3508, 2480, 300), kFullHd, 6, 584, 413, {595, 469}, {663, 286}},
    {"duplex landscape: side by side in half the width", pageRecord(3508, 2480, 300, 1), kFullHd, 7, 501, 354, {1018, 410}, {451, 315}},
    {"letter at 200 dpi on an 800 x 600 screen", pageRecord(1700, 2200, 200), Rect{0, 0, 800, 600}, 10, 170, 220, {181, 276}, {310, 162}},
    {"an odd width scans one pixel narrower", pageRecord(2481, 3508, 300), kFullHd, 9, 275, 389, {286, 445}, {817, 298}},
    {"no work area: shown as it is, no thumbnails", pageRecord(2480, 3508, 300), std::nullopt, 0, 0, 0, {}, {}},
    {"a zero record draws nothing and divides by nothing", pageRecord(0, 0, 0), kFullHd, 0, 0, 0, {}, {}},
    {"no horizontal resolution", pageRecord(2480, 3508, 0), kFullHd, 0, 0, 0, {}, {}},
};

TEST(ProgressLayout, ArrangesThumbnailsButtonAndWindowForTheRecordAndWorkArea)
{
    const kf::ui::Size button{75, 23};
    for (const auto& c : kArrangeCases) {
        SCOPED_TRACE(c.why);
        const ProgressArrangement a = ArrangeProgress(c.record, c.workArea, {3, 2}, button);
        EXPECT_EQ(a.pixelStep, c.step);
        EXPECT_EQ(a.thumbWidth, c.thumbWidth);
        EXPECT_EQ(a.thumbHeight, c.thumbHeight);
        EXPECT_EQ(a.resized, c.step != 0);
        if (!a.resized) continue;
        EXPECT_EQ(a.dialogSize, c.dialog);
        EXPECT_EQ(a.position, c.position);
        EXPECT_EQ(a.front, Rect::fromSize(3, 2, c.thumbWidth, c.thumbHeight));
        if (c.record.Duplex) {
            EXPECT_EQ(a.back, Rect::fromSize(3 + c.thumbWidth + 3, 2, c.thumbWidth, c.thumbHeight));
        }
        // The button stands centred, 26 pixels above the bottom, clear of the thumbnails.
        EXPECT_EQ(a.cancel, Rect::fromSize(c.dialog.cx / 2 - 37, c.dialog.cy - 23 - 26, 75, 23));
        EXPECT_FALSE(a.cancel.intersects(a.front));
    }
}

struct DrawCase {
    const char* why;
    std::uint32_t width, height, expectedLines;
    kf::ui::Size drawn;
};
// The portrait A4 arrangement above: 275 x 389 thumbnail for a 2480 x 3508 window.
const DrawCase kDrawCases[] = {
    {"a third of the page so far", 2480, 1169, 3508, {275, 129}},
    {"grown to the expected lines: full thumbnail width", 2480, 3508, 3508, {275, 388}},
    {"a few lines more than the window counts as complete", 2480, 3508, 3511, {275, 388}},
    {"wider than the window: the thumbnail's width", 2600, 1000, 3508, {275, 105}},
    {"as wide, but more lines expected than the window holds", 2480, 1000, 3600, {275, 110}},
    {"narrower, and more lines expected: the thumbnail's height", 1240, 1000, 3600, {133, 389}},
    {"half as wide within the window", 1240, 1754, 3508, {137, 193}},
    {"an empty image", 0, 0, 3508, {0, 0}},
};

TEST(ProgressLayout, DrawsAGrowingPageAtItsShareOfTheThumbnail)
{
    const ProgressArrangement a = ArrangeProgress(pageRecord(2480, 3508, 300), kFullHd, {0, 0}, {75, 23});
    ASSERT_EQ(a.thumbWidth, 275) << "fixture: the portrait arrangement";
    for (const auto& c : kDrawCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(PageThumbnailSize(c.width, c.height, c.expectedLines, a), c.drawn);
    }
    const ProgressArrangement none = ArrangeProgress(pageRecord(0, 0, 0), kFullHd, {0, 0}, {75, 23});
    EXPECT_EQ(PageThumbnailSize(2480, 3508, 3508, none), kf::ui::Size{}) << "no thumbnails without a step";
}

TEST(ProgressLayout, TitlesJoinTheirPartsAndNeverFormatTheName)
{
    EXPECT_EQ(PageTitle("Desk", "Scanning page", 3, false), "Desk Scanning page 3");
    EXPECT_EQ(PageTitle("Desk Duplex", "Scanning page", 5, true), "Desk Duplex Scanning page 5-6");
    EXPECT_EQ(PageTitle("50%s %n", "NULL", 1, false), "50%s %n NULL 1") << "a name with format characters stays text";
    EXPECT_EQ(ActivityTitle("Desk", "Scanning", 200, 50), "Desk Scanning - 25%");
    EXPECT_EQ(ActivityTitle("Desk", "Scanning", 0x7FFFFFFF, 0x7FFFFFFF), "Desk Scanning - 100%") << "no overflow";
}

// The dialog on the offscreen application. A small letter page at 100 dpi makes a 283 x 366 thumbnail
// with a pixel step of 3 on the full-HD work area.
class ProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override { kf::shared::SetResourceModule("JobRunner"); }
    void TearDown() override
    {
        for (auto& d : m_dialogs)
            if (d->isWindow()) d->Close();
    }

    std::shared_ptr<CProgressDialog> open(bool duplex, const _KFSCANINFO& record, bool inDeviceEnhancement = false)
    {
        auto dialog = CProgressDialog::make("Desk", "Desk Duplex Scanner", duplex, inDeviceEnhancement, [] { return std::optional<Rect>(kFullHd); });
        EXPECT_TRUE(dialog->create());
        dialog->Arrange(record);
        m_dialogs.push_back(dialog);
        return dialog;
    }

    // A page file as the page writer leaves it mid-page, or the page scanned into memory: lines rows of
    // grey, the top half black.
    PageFileRecord writePage(const std::string& name, const _KFSCANINFO& record, DWORD lines, bool inMemory = false)
    {
        PageFileRecord page;
        page.path = (m_root.path() / name).string();
        page.inMemory = inMemory;
        OpenPageFile(record, page);
        // The writer pads each line to the file's row length in place, as in the device's buffer.
        const auto line = static_cast<std::size_t>(record.WidthBytes);
        std::vector<std::uint8_t> row(std::max(line, static_cast<std::size_t>(page.rowStride)));
        for (DWORD y = 0; y < lines; ++y) {
            std::fill(row.begin(), row.end(), y < static_cast<DWORD>(record.Lines / 2) ? 0 : 255);
            WritePageLines(page, record, row.data(), line, 0);
        }
        return page;
    }

    static _KFSCANINFO letterGrey(LONG duplex = 0)
    {
        _KFSCANINFO r = pageRecord(850, 1100, 100, duplex);
        r.DataType = KFSCANMODE_GREY;
        r.PixelBits = 8;
        r.WidthBytes = 850;
        return r;
    }

    // A colour page as a device's JPEG: the top half in colour, the rest white.
    std::string writeJpeg(const std::string& name, std::uint8_t blue, std::uint8_t green, std::uint8_t red)
    {
        kf::image::Bitmap page(850, 1100, 24);
        for (int y = 0; y < 1100; ++y)
            for (int x = 0; x < 850; ++x) {
                std::uint8_t* p = page.row(y) + x * 3;
                const bool top = y < 550;
                p[0] = top ? blue : 255;
                p[1] = top ? green : 255;
                p[2] = top ? red : 255;
            }
        const std::string file = (m_root.path() / name).string();
        kf::image::writeJpeg(file, page, 90);
        return file;
    }

    static std::string title(CProgressDialog& d) { return d.window().text(); }

    kf::testing::TempRoot m_root;
    std::vector<std::shared_ptr<CProgressDialog>> m_dialogs;
};

TEST_F(ProgressDialogTest, GrowingPageIsSampledFromThePageWritersFileOrItsPixelsInMemoryAndShot)
{
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "a page scanned into memory" : "a page scanned to its file");
        const _KFSCANINFO record = letterGrey();
        auto dialog = open(false, record);
        ASSERT_EQ(dialog->arrangement().pixelStep, 3) << "fixture: the 100 dpi letter arrangement";
        EXPECT_EQ(title(*dialog), "Desk Scanning");
        EXPECT_TRUE(dialog->window().isVisible());
        EXPECT_FALSE(dialog->item(kBackThumbnailId).isVisible());

        PageFileRecord front = writePage(inMemory ? "heldF.bmp" : "pageF.bmp", record, 300, inMemory);
        ASSERT_EQ(front.memoryOpen, inMemory) << "fixture: where the lines go";
        PageFileRecord back;
        EXPECT_EQ(dialog->PreviewPage(front, back, true, true, 1), 0);
        ASSERT_TRUE(ui::waitUntil([&] { return !dialog->shownThumbnail(0).isNull(); }));
        // 300 of 1100 lines: the full thumbnail width, 300 / 1100 of its height.
        EXPECT_EQ(dialog->shownThumbnail(0).width(), 283);
        EXPECT_EQ(dialog->shownThumbnail(0).height(), 283 * 300 / 850);
        EXPECT_TRUE(ui::waitUntil([&] { return title(*dialog) == "Desk Scanning page 1"; }));

        // The rest of the page: only the new rows are read, the lower half comes out white.
        const auto line = static_cast<std::size_t>(record.WidthBytes);
        std::vector<std::uint8_t> row(std::max(line, static_cast<std::size_t>(front.rowStride)));
        for (DWORD y = 300; y < 1100; ++y) {
            std::fill(row.begin(), row.end(), y < 550 ? 0 : 255);
            WritePageLines(front, record, row.data(), line, 0);
        }
        dialog->PreviewPage(front, back, true, false, 1);
        ASSERT_TRUE(ui::waitUntil([&] { return dialog->shownThumbnail(0).height() == 366; }));
        const kf::ui::Window thumb = dialog->item(kFrontThumbnailId);
        EXPECT_EQ(thumb.clientRect(), Rect::fromSize(0, 0, 283, 366));
        EXPECT_EQ(ui::pixel(thumb, {140, 20}), RGB(0, 0, 0)) << "the black top half";
        EXPECT_EQ(ui::pixel(thumb, {140, 340}), RGB(255, 255, 255)) << "the white lower half";
        EXPECT_TRUE(ui::layoutProblems(dialog->window()).empty());
        if (!inMemory) ui::saveScreenshot(dialog->window(), "scan-progress-simplex");
        DiscardPageFile(front);
        dialog->Close();
    }
}

TEST_F(ProgressDialogTest, CompressedDuplexSheetShowsBothPagesSideBySideAndShot)
{
    const _KFSCANINFO record = letterGrey(1);
    auto dialog = open(true, record);
    EXPECT_TRUE(dialog->item(kBackThumbnailId).isVisible());
    EXPECT_EQ(title(*dialog), "Desk Duplex Scanner Scanning") << "a duplex job names its friendly name";
    const std::string front = writeJpeg("pageF.JPG", 0, 0, 255);
    const std::string back = writeJpeg("pageB.JPG", 255, 0, 0);
    EXPECT_EQ(dialog->ShowSheet(front, back, 2), 0);
    ASSERT_TRUE(ui::waitUntil([&] { return !dialog->shownThumbnail(0).isNull() && !dialog->shownThumbnail(1).isNull(); }));
    EXPECT_TRUE(ui::waitUntil([&] { return title(*dialog) == "Desk Duplex Scanner Scanning page 1-2"; }));
    const auto near = [](COLORREF a, COLORREF b) {
        // JPEG at quality 90 keeps a flat area within a few levels.
        return std::abs(int(GetRValue(a)) - int(GetRValue(b))) < 8 && std::abs(int(GetGValue(a)) - int(GetGValue(b))) < 8 &&
               std::abs(int(GetBValue(a)) - int(GetBValue(b))) < 8;
    };
    EXPECT_TRUE(near(ui::pixel(dialog->item(kFrontThumbnailId), {140, 60}), RGB(255, 0, 0)));
    EXPECT_TRUE(near(ui::pixel(dialog->item(kBackThumbnailId), {140, 60}), RGB(0, 0, 255)));
    EXPECT_TRUE(near(ui::pixel(dialog->item(kBackThumbnailId), {140, 300}), RGB(255, 255, 255)));
    EXPECT_FALSE(dialog->item(kFrontThumbnailId).windowRect().intersects(dialog->item(kBackThumbnailId).windowRect()));
    EXPECT_TRUE(ui::layoutProblems(dialog->window()).empty());
    ui::saveScreenshot(dialog->window(), "scan-progress-duplex");

    // An unreadable page draws nothing and only warns: the scan goes on.
    const kf::ui::Image before = dialog->shownThumbnail(0);
    EXPECT_EQ(dialog->ShowSheet((m_root.path() / "missing.JPG").string(), "", 3), 0);
    kf::testing::writeTestFile(m_root.path() / "cut.JPG", kf::core::readFile(front).substr(0, 600));
    EXPECT_EQ(dialog->ShowSheet((m_root.path() / "cut.JPG").string(), "", 3), 0);
    ui::processEvents(50ms);
    EXPECT_EQ(dialog->shownThumbnail(0).encodePng(), before.encodePng());
}

TEST_F(ProgressDialogTest, TitlesFollowTheLowestStageUntilTheFirstPageAndMissingTextsReadNull)
{
    auto dialog = open(false, letterGrey(), true);
    IZTRActvStatus* status = dialog->activityStatus();
    ASSERT_NE(status, nullptr) << "in-device enhancement makes the activity-status object";
    EXPECT_EQ(status->ShowActivity(5, 200, 50, 0), S_OK);
    ASSERT_TRUE(ui::waitUntil([&] { return title(*dialog) == "Desk Scanning - 25%"; }));
    status->ShowActivity(7, 100, 90, 0); // a later stage than the lowest: ignored
    status->ShowActivity(5, 0, 10, 0);   // no total: no title
    ui::processEvents(50ms);
    EXPECT_EQ(title(*dialog), "Desk Scanning - 25%");
    status->ShowActivity(3, 100, 40, 0);
    EXPECT_TRUE(ui::waitUntil([&] { return title(*dialog) == "Desk Scanning - 40%"; }));
    ui::saveScreenshot(dialog->window(), "scan-progress-activity");
    EXPECT_TRUE(ui::layoutProblems(dialog->window()).empty());

    // The first page ends the processing titles.
    PageFileRecord none;
    dialog->PreviewPage(none, none, true, true, 4);
    ASSERT_TRUE(ui::waitUntil([&] { return title(*dialog) == "Desk Scanning page 4"; }));
    status->ShowActivity(1, 100, 99, 0);
    ui::processEvents(50ms);
    EXPECT_EQ(title(*dialog), "Desk Scanning page 4");

    kf::shared::SetResourceModule("NoSuchModule");
    dialog->PreviewPage(none, none, true, false, 5);
    EXPECT_TRUE(ui::waitUntil([&] { return title(*dialog) == "Desk NULL 5"; })) << title(*dialog);
}

struct CancelCase {
    const char* why;
    std::function<void(CProgressDialog&)> act;
};

// The dialog of a job started by a button press comes up while the user works in another window: it must
// not take the keyboard, or the Escape, Enter or Space typed there would cancel the scan. The offscreen
// platform activates every window it shows, so what is checked is what the window asks of a window system
// that honours it (X11 without a window manager does).
TEST_F(ProgressDialogTest, AppearsWithoutAskingForTheKeyboard)
{
    auto dialog = open(false, letterGrey(), true);
    const QWidget* widget = ui::widgetOf(dialog->window());
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(widget->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(ProgressDialogTest, CancelEscapeAndCloseSetTheFlagDisableCancelAndKeepTheWindow)
{
    const CancelCase cases[] = {
        {"the Cancel button", [](CProgressDialog& d) { ui::click(d.item(kf::ui::IDCANCEL)); }},
        {"Escape", [](CProgressDialog& d) { ui::pressKey(d.window(), kf::ui::VK_ESCAPE); }},
        {"the window manager's close", [](CProgressDialog& d) { ui::widgetOf(d.window())->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto dialog = open(false, letterGrey(), true);
        PageFileRecord none;
        EXPECT_EQ(dialog->PreviewPage(none, none, true, true, 1), 0);
        c.act(*dialog);
        EXPECT_TRUE(dialog->isCancelled());
        EXPECT_FALSE(dialog->item(kf::ui::IDCANCEL).isEnabled());
        EXPECT_TRUE(dialog->isWindow()) << "the window stays until the job closes it";
        EXPECT_TRUE(dialog->window().isVisible());
        EXPECT_EQ(dialog->PreviewPage(none, none, true, false, 1), 1);
        EXPECT_EQ(dialog->ShowSheet("", "", 1), 1);
        VARIANT_BOOL cancelled = VARIANT_FALSE;
        EXPECT_EQ(dialog->activityStatus()->IsCancelled(&cancelled), S_OK);
        EXPECT_EQ(cancelled, VARIANT_TRUE);
        dialog->Close();
        EXPECT_FALSE(dialog->isWindow());
    }
}

TEST_F(ProgressDialogTest, ActivityStatusCalledFromTheDeviceThreadAroundTheWindowsEndTouchesNothingGone)
{
    auto dialog = open(false, letterGrey(), true);
    ComPtr<IZTRActvStatus> status(dialog->activityStatus());
    ui::click(dialog->item(kf::ui::IDCANCEL));
    std::atomic<bool> stop{false};
    std::atomic<int> cancelledAnswers{0}, calls{0};
    std::thread device([&] {
        // The device reports on a thread of its own, before, during and after the end of the window.
        for (LONG i = 0; !stop; ++i) {
            EXPECT_EQ(status->ShowActivity(1, 100, i % 100, 0), S_OK);
            VARIANT_BOOL cancelled = VARIANT_FALSE;
            EXPECT_EQ(status->IsCancelled(&cancelled), S_OK);
            if (cancelled == VARIANT_TRUE) ++cancelledAnswers;
            EXPECT_EQ(status->IsCancelled(nullptr), S_OK);
            ++calls;
        }
    });
    ASSERT_TRUE(ui::waitUntil([&] { return cancelledAnswers > 0; }));
    dialog->Close(); // 3142
    m_dialogs.clear();
    dialog.reset();
    const int afterClose = calls.load();
    ASSERT_TRUE(ui::waitUntil([&] { return calls > afterClose + 100; }));
    stop = true;
    device.join();
    VARIANT_BOOL cancelled = VARIANT_TRUE;
    EXPECT_EQ(status->IsCancelled(&cancelled), S_OK);
    EXPECT_EQ(cancelled, VARIANT_FALSE) << "after 3142 the object answers for no dialog";
}

TEST_F(ProgressDialogTest, FiveHundredPreviewsFromAWorkerNeverWaitForPaintingAndTheNewestIsShown)
{
    const _KFSCANINFO record = letterGrey();
    auto dialog = open(false, record);
    PageFileRecord front = writePage("pageF.bmp", record, 0);
    PageFileRecord back;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        const auto line = static_cast<std::size_t>(record.WidthBytes);
        std::vector<std::uint8_t> row(std::max(line, static_cast<std::size_t>(front.rowStride)), 0);
        for (int i = 0; i < 500; ++i) {
            WritePageLines(front, record, row.data(), line, 0);
            EXPECT_EQ(dialog->PreviewPage(front, back, true, i == 0, 1), 0);
        }
        done = true;
    });
    // The GUI thread is not serving while the worker previews: nothing it does waits for the window.
    worker.join();
    EXPECT_TRUE(done);
    // 500 lines at a step of 3: 167 sampled rows, shown at the page's share of the thumbnail.
    ASSERT_TRUE(ui::waitUntil([&] { return dialog->shownThumbnail(0).height() == 283 * 500 / 850; }));
    DiscardPageFile(front);
}

TEST_F(ProgressDialogTest, HostMakesTheDialogOn3141ForTheJobAndEndsItOn3142)
{
    ScanJob job;
    job.shortName = "Desk";
    job.friendlyName = "Desk Scanner";
    job.inDeviceEnhancement = true;
    _KFSCANINFO record = letterGrey();
    record.ScanDirection = 7;
    std::atomic<LRESULT> made{-1};
    std::atomic<bool> ended{false};
    std::shared_ptr<CProgressDialog> seen;
    // As on the scan thread: the host's messages are sent while this GUI thread serves them.
    std::thread scan([&] {
        StartProgressHost(job);
        made = SendMessage(job.progressWindow.load(), WM_PROGRESS_CREATE, reinterpret_cast<WPARAM>(&job), reinterpret_cast<LPARAM>(&record));
        seen = job.progressDialog();
        StopProgressHost(job);
        ended = true;
    });
    ASSERT_TRUE(ui::waitUntil([&] { return ended.load(); }, 20s));
    scan.join();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(made.load(), reinterpret_cast<LRESULT>(seen.get()));
    EXPECT_NE(seen->activityStatus(), nullptr);
    EXPECT_EQ(record.ScanDirection, 7) << "the 32-bit field never carries the address";
    EXPECT_FALSE(seen->isWindow()) << "3142 destroyed the window";
    EXPECT_EQ(job.progressDialog(), nullptr);
}

} // namespace
} // namespace kf::scan::testing
