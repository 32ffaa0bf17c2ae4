// The status window offscreen: the start position on each side of the taskbar and beside the open panel,
// the updates as a table, the OCR abort from another thread, the slide in and back (timers fired by the
// test) and the pictures.
#include "interfaces/TrayMessages.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldStatus.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace kf::tray;
using kf::ui::Point;
using kf::ui::Rect;
using kf::ui::testing::fireTimer;

namespace {

// Each test drives one CKeyfoldStatus through window messages and hand-fired timers, then reads
// back its text, percentage, image, visibility and rectangle. The window asks for the desktop
// through three callbacks that answer from the fixture's Desktop, so a test sets the work area,
// taskbar and panel before open() and may change them while the window is up. Codes with a number
// go in through update(), typed lines through line(). The scan count and the window handle are
// shared through Module(), and TearDown puts the count back to 0.
const Rect kWorkArea{0, 0, 1280, 1000};
const Rect kTaskbar{0, 1000, 1280, 1040};

// What the window is told about the screen. An empty optional stands for a missing work area,
// taskbar or panel.
struct Desktop {
    std::optional<Rect> workArea = kWorkArea;
    std::optional<Rect> taskbar = kTaskbar;
    std::optional<Rect> panel;
};

class KeyfoldStatusTest : public ::testing::Test {
protected:
    void SetUp() override { kf::shared::SetResourceModule("TrayWatch"); }
    void TearDown() override
    {
        // status is still null when a test ended before open() made the window.
        if (status) status->destroyWindow(); // deletes itself
        // Resets the count even when a test stopped at an ASSERT while a scan was set as running.
        Module().localScans = 0;
    }
    void open()
    {
        StatusEnvironment env;
        // The callbacks capture the fixture, not the rectangles, so a later desktop.panel.reset()
        // is seen the next time the window asks.
        env.workArea = [this] { return desktop.workArea; };
        env.taskbar = [this] { return desktop.taskbar; };
        env.openPanel = [this] { return desktop.panel; };
        status = new CKeyfoldStatus(env);
        ASSERT_TRUE(status->Show(kf::ui::Window()));
    }
    // Fires the timer until it stops; answers the ticks.
    int run(std::uint32_t timer)
    {
        int ticks = 0;
        // The limit of 2000 ticks keeps a timer that never stops from hanging the test. A timer
        // that is not running gives 0 ticks.
        while (status->isTimerRunning(timer) && ticks < 2000) {
            fireTimer(*status, timer);
            ++ticks;
        }
        return ticks;
    }
    std::string text() { return status->staticControl(CKeyfoldStatus::kText).text(); }
    std::string percent() { return status->staticControl(CKeyfoldStatus::kPercent).text(); }
    // Hands back the window's own answer. For an OCR percentage it matters: 0 lets the engine go
    // on, 1 tells it to stop.
    LRESULT update(WPARAM code, LPARAM value) { return status->sendMessage(WM_STATUSUPDATE, code, value); }
    LRESULT line(WPARAM code, const std::string& words)
    {
        // typed lives on this stack frame, so the pointer sent in LPARAM is good only until
        // sendMessage returns.
        const StatusUpdate typed{code, 0, words};
        return status->sendMessage(WM_STATUSTEXT, 0, reinterpret_cast<LPARAM>(&typed));
    }

    // Built before SetUp and destroyed after TearDown, so it is there for the window's whole life.
    CExeModule module;
    Desktop desktop;
    // Not owned by the fixture: destroyWindow() frees the object, and a delete here would free it
    // twice.
    CKeyfoldStatus* status = nullptr;
};

// Calls StatusStart directly, without a window. The left edge is the chosen right edge less the
// width of 300: 1280 - 300 = 980 for the bottom taskbar, 1200 - 300 = 900 when the taskbar takes
// the right side. The top is where the window is just out of sight, or the panel's top.
TEST(StatusStartTest, StartsBehindTheTaskbarOnEachSideOrBesideThePanel)
{
    const kf::ui::Size size{300, 24};
    struct Row {
        const char* why;
        std::optional<Rect> panel;
        Rect taskbar;
        Rect workArea;
        Point start;
    };
    const Row rows[] = {
        {"taskbar at the bottom: behind it, right-aligned", {}, {0, 1000, 1280, 1040}, {0, 0, 1280, 1000}, {980, 1000}},
        {"taskbar at the right: below the screen left of it", {}, {1200, 0, 1280, 1040}, {0, 0, 1200, 1040}, {900, 1040}},
        {"taskbar at the left: below the screen at the right edge", {}, {0, 0, 80, 1040}, {80, 0, 1280, 1040}, {980, 1040}},
        {"taskbar at the top: below the screen, right-aligned with the taskbar", {}, {0, 0, 1280, 40}, {0, 40, 1280, 1040}, {980, 1040}},
        {"no taskbar beside the work area: below its bottom right corner", {}, {0, 0, 1280, 1040}, {0, 0, 1280, 1040}, {980, 1040}},
        {"the open panel wins: its top right corner", Rect{900, 800, 1280, 1000}, {0, 1000, 1280, 1040}, {0, 0, 1280, 1000}, {980, 800}},
    };
    for (const Row& row : rows) EXPECT_EQ(StatusStart(size, row.panel, row.taskbar, row.workArea), row.start) << row.why;
}

TEST_F(KeyfoldStatusTest, UpdatesAsTheyShow)
{
    open();
    using kf::shared::LoadResourceString;
    struct Row {
        const char* why;
        WPARAM code;
        LPARAM value;
        std::string percent;  // empty: not checked
        std::string text;     // empty: not checked
        int image;            // -2: not checked
    };
    // Code 0x99 shows what is left, 100 less the share, held between 00 and 99: share 0 gives 99,
    // share 120 gives 00. Code 0x33330006 shows its value within the same range. The casts through
    // DWORD leave -5 as 0xFFFFFFFB in a 64-bit LPARAM, so the window has to read the low 32 bits
    // as signed; read as unsigned, the value would be cut to 99 instead of 00.
    const Row rows[] = {
        {"share 0 leaves 99 to go", 0x99, 0, "99%", "", -2},
        {"share 100 leaves nothing", 0x99, 100, "00%", "", -2},
        {"share past 100 is cut at 00", 0x99, 120, "00%", "", -2},
        {"OCR percentage past 99 is cut", 0x33330006, 150, "99%", "", -2},
        {"a negative OCR percentage is 00", 0x33330006, static_cast<LPARAM>(static_cast<DWORD>(-5)), "00%", "", -2},
        {"a progress kind with a number keeps the text", 0x33330000, 0xDEADBEEF, "", "before", 11},
        {"an attention kind with a number keeps the text", 0x33330001, 0xDEADBEEF, "", "before", 10},
        {"a failure kind with a number keeps the text", 0x33330002, 0xDEADBEEF, "", "before", 12},
        {"an unknown kind with a number keeps the text", 0x12345, 0xDEADBEEF, "", "before", 0},
        {"all pages", 0x33330005, static_cast<LPARAM>(static_cast<DWORD>(-1)), "", LoadResourceString(1036), 11},
        {"one page", 0x33330005, 3, "", "Recognizing page 3 ...", 11},
        {"page 0 changes nothing", 0x33330005, 0, "", "before", -2},
    };
    for (const Row& row : rows) {
        // Gives every row the same known text, so a row that keeps the text can be told from one
        // that writes its own.
        line(0x33330000, "before");
        EXPECT_EQ(update(row.code, row.value), 0) << row.why;
        if (!row.percent.empty()) { EXPECT_EQ(percent(), row.percent) << row.why; }
        if (!row.text.empty()) { EXPECT_EQ(text(), row.text) << row.why; }
        if (row.image != -2) { EXPECT_EQ(status->currentImage(), row.image) << row.why; }
    }
    EXPECT_EQ(line(0x33330002, "Scanner jammed"), 0);
    EXPECT_EQ(text(), "Scanner jammed") << "a typed line shows";
}

// Follows one OCR job from start to abort. Code 0x33330003 with 2 turns OCR mode on, the click
// records the request, and the worker's next percentage collects the answer 1 and ends the mode.
TEST_F(KeyfoldStatusTest, OcrModeShowsAbortAndAnAbortClickStopsTheWorkersNextPercentage)
{
    open();
    line(0x33330000, "Scanning");
    update(0x33330003, 2);
    EXPECT_TRUE(status->isOcrMode());
    EXPECT_EQ(text(), kf::shared::LoadResourceString(1034));
    const kf::ui::Window abort = status->item(CKeyfoldStatus::kAbort);
    EXPECT_TRUE(abort.isVisible());
    line(0x33330000, "ignored in OCR mode");
    EXPECT_EQ(text(), kf::shared::LoadResourceString(1034));
    // Outside OCR mode a share of 10 would show 100 - 10 = 90%, so 90% is the value that must not
    // appear.
    update(0x99, 10);
    EXPECT_NE(percent(), "90%") << "the queue's share does not replace the OCR percentage";
    kf::ui::testing::saveScreenshot(status->window(), "status-ocr");
    EXPECT_EQ(kf::ui::testing::layoutProblems(status->window()), std::vector<std::string>{});

    // The OCR engine's thread asks through the tray program's sink: SendMessage from another thread.
    const HWND window = status->hwnd();
    // Only the bare handle goes to the worker, so the other thread never touches the status object
    // itself.
    auto ask = [window] {
        return std::async(std::launch::async, [window] { return SendMessage(window, WM_STATUSUPDATE, 0x33330006, 40); });
    };
    // SendMessage from another thread returns only after this thread has handled the message. The
    // loop therefore polls without waiting and processes events in between; calling get() straight
    // away would leave both threads waiting for each other.
    auto first = ask();
    while (first.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) kf::ui::testing::processEvents();
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(percent(), "40%");

    kf::ui::testing::click(abort);
    EXPECT_TRUE(status->isAbortRequested());
    update(0x33330005, 2);
    EXPECT_EQ(text(), kf::shared::LoadResourceString(1034)) << "no page line once abort was asked";
    auto second = ask();
    while (second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) kf::ui::testing::processEvents();
    EXPECT_EQ(second.get(), 1) << "the engine is told to stop";
    EXPECT_EQ(text(), kf::shared::LoadResourceString(1038));
    EXPECT_FALSE(abort.isVisible());
    EXPECT_FALSE(status->isOcrMode());
    // The answer 1 used up the request, so a later percentage is answered with 0 again.
    EXPECT_EQ(update(0x33330006, 50), 0) << "the abort is answered once";
}

TEST_F(KeyfoldStatusTest, OcrModeEndsOnAttentionFailureOrTheEndCode)
{
    open();
    // Code 0x33330004 ends the mode only with the value 3, and 0x33330003 starts it with 2 but
    // leaves it running with 3.
    const struct {
        const char* why;
        WPARAM code;
        LPARAM value;
        bool ends;
    } rows[] = {
        {"end code with 3", 0x33330004, 3, true},
        {"end code with another value", 0x33330004, 2, false},
        {"attention", 0x33330001, 0, true},
        {"failure", 0x33330002, 0, true},
        {"saving keeps OCR mode", 0x33330003, 3, false},
    };
    for (const auto& row : rows) {
        update(0x33330003, 2);
        // Without OCR mode on, a row that expects it to end would pass without testing anything.
        ASSERT_TRUE(status->isOcrMode());
        update(row.code, row.value);
        EXPECT_EQ(status->isOcrMode(), !row.ends) << row.why;
        EXPECT_EQ(status->item(CKeyfoldStatus::kAbort).isVisible(), !row.ends) << row.why;
        // Ends the mode for rows that kept it, so the next row does not start in a leftover one.
        update(0x33330004, 3);
    }
}

TEST_F(KeyfoldStatusTest, SlidesInFromBehindTheTaskbarAndBackOnCloseWithoutGoing)
{
    open();
    EXPECT_EQ(Module().statusWindow.load(), status->hwnd());
    const Rect start = status->window().windowRect();
    EXPECT_EQ(start.top, kTaskbar.top);
    EXPECT_EQ(start.right, kTaskbar.right);
    EXPECT_GT(run(CKeyfoldStatus::TIMER_FIRST_SLIDE_IN), 1);
    const Rect shown = status->window().windowRect();
    // The slide moves in steps and may stop slightly off the limit, so a bottom edge from 999 to
    // 1002 is accepted around 1000.
    EXPECT_LE(shown.bottom, kWorkArea.bottom + 2);
    EXPECT_GT(shown.bottom, kWorkArea.bottom - 2);
    line(0x33330000, "'FastScan#2' scanning done");
    kf::ui::testing::saveScreenshot(status->window(), "status-normal");
    EXPECT_EQ(kf::ui::testing::layoutProblems(status->window()), std::vector<std::string>{});

    // A running scan holds the window out; the timer keeps ticking until the scan ends.
    Module().localScans = 1;
    // WM_CLOSE starts the slide back even while a scan runs; the ticks then move nothing until the
    // count is 0.
    status->sendMessage(WM_CLOSE);
    fireTimer(*status, CKeyfoldStatus::TIMER_SLIDE_BACK);
    EXPECT_EQ(status->window().windowRect(), shown);
    EXPECT_TRUE(status->isTimerRunning(CKeyfoldStatus::TIMER_SLIDE_BACK));
    Module().localScans = 0;
    fireTimer(*status, CKeyfoldStatus::TIMER_SLIDE_BACK);
    // One tick moves the window down by 4 pixels.
    EXPECT_EQ(status->window().windowRect().top, shown.top + 4);
    run(CKeyfoldStatus::TIMER_SLIDE_BACK);
    EXPECT_FALSE(status->window().isVisible());
    EXPECT_TRUE(status->isWindow()) << "WM_CLOSE hides; the window stays for the next job";
    EXPECT_EQ(Module().statusWindow.load(), status->hwnd());

    // Code 0x88 with 1 brings the same window back, this time on TIMER_SLIDE_IN instead of the
    // first slide's timer.
    update(0x88, 1);
    EXPECT_TRUE(status->window().isVisible());
    run(CKeyfoldStatus::TIMER_SLIDE_IN);
    EXPECT_LE(status->window().windowRect().bottom, kWorkArea.bottom + 2);
}

TEST_F(KeyfoldStatusTest, HideWhileAScanRunsLeavesTheWindowAndThePanelIsTheLimit)
{
    // Set before open(), because the start position already depends on the panel.
    desktop.panel = Rect{880, 700, 1280, 1000};
    open();
    EXPECT_EQ(status->window().windowRect().top, 700) << "starts at the panel's top";
    EXPECT_EQ(status->window().windowRect().right, 1280);
    run(CKeyfoldStatus::TIMER_FIRST_SLIDE_IN);
    EXPECT_LE(status->window().windowRect().bottom, 702) << "slides to the panel's top";
    EXPECT_GT(status->window().windowRect().bottom, 698);

    Module().localScans = 1;
    const Rect before = status->window().windowRect();
    // Code 0x88 with 0 is refused during a scan and starts no timer, unlike WM_CLOSE, whose timer
    // runs and waits.
    update(0x88, 0);
    EXPECT_FALSE(status->isTimerRunning(CKeyfoldStatus::TIMER_HIDE));
    EXPECT_EQ(status->window().windowRect(), before);
    Module().localScans = 0;
    update(0x88, 0);
    EXPECT_TRUE(status->isTimerRunning(CKeyfoldStatus::TIMER_HIDE));
    desktop.panel.reset(); // the panel closed meanwhile: the work area's bottom is the limit again
    run(CKeyfoldStatus::TIMER_HIDE);
    EXPECT_FALSE(status->window().isVisible());
    // The window went on past the panel's old top at 700 and was below 1000 when it was hidden.
    EXPECT_GT(status->window().windowRect().top, kWorkArea.bottom);
}

TEST_F(KeyfoldStatusTest, WithoutAWorkAreaTheWindowIsHiddenAtOnceAndTheRightIconFollowsItsCode)
{
    // Must come before open(): with no work area there is no place to slide to, and the first
    // slide never starts.
    desktop.workArea.reset();
    open();
    EXPECT_FALSE(status->window().isVisible());
    EXPECT_FALSE(status->isTimerRunning(CKeyfoldStatus::TIMER_FIRST_SLIDE_IN));
    const auto& images = status->images();
    // Image 15 needs at least 16 images, so the icon checks are left out when fewer were loaded.
    if (images.count() > 15) {
        update(0x77, 0);
        // Compares the encoded pictures, so two separate icon objects with the same image count as
        // equal. Value 0 selects image 15, value 1 image 7.
        EXPECT_EQ(status->staticControl(CKeyfoldStatus::kRightIcon).icon().encodePng(), images.image(15).encodePng());
        update(0x77, 1);
        EXPECT_EQ(status->staticControl(CKeyfoldStatus::kRightIcon).icon().encodePng(), images.image(7).encodePng());
    }
}

} // namespace
