// The tray window on the GUI thread, offscreen: its timers (fired by sending WM_TIMER, with the tick
// count injected), the progress and OCR relays, the icon's menu and Quick Reference pages, and the start
// and end of scan jobs under the device's hardware mutex.
#include "interfaces/ScanInfo.h"
#include "interfaces/TrayMessages.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/DataFile.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/service/testing/HeldPackageLock.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/PageDialog.h"
#include "platform/ui/testing/RecordingTrayIcon.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldProgress.h"
#include "tray/TrayHandler.h"
#include "tray/TrayWindow.h"
#include "tray/tests/TrayTestSupport.h"

#include <QTextBrowser>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace kf::tray;
using kf::ui::testing::scripted;
using kf::ui::testing::waitUntil;

namespace {

// A colour letter page at 100 dpi, as a scan's record describes it.
_KFSCANINFO pageInfo()
{
    // Fields not set below stay zero. The width is 8.5 inches at 100 dpi, and a line takes 3 bytes
    // a pixel, 2550 bytes in all.
    _KFSCANINFO info{};
    info.WidthPixels = 850;
    info.WidthBytes = 850 * 3;
    info.DataType = KFSCANMODE_COLOR;
    info.Xresolution = 100;
    info.Window = {0, 0, 850, 1100};
    return info;
}

// The status window stand-in, recording what the tray window sends it.
class RecordingStatusWindow final : public IStatusWindow {
public:
    // One recorded message. The comparison lets the tests check whole sequences with EXPECT_EQ.
    struct Update {
        WPARAM code;
        LPARAM value;
        friend bool operator==(const Update&, const Update&) = default;
    };
    // The list and the reply belong to the fixture, which drops the handler in TearDown, before
    // its own members go.
    RecordingStatusWindow(std::vector<Update>* updates, LRESULT* ocrReply) : m_updates(updates), m_ocrReply(ocrReply) {}
    // The window's procedure holds a pointer to this object, so the window must not outlive it.
    ~RecordingStatusWindow() override
    {
        HWND expected = m_window;
        // Clears the module's window only if it is still this one, so a window published later
        // stays. The exchange overwrites its first argument when it fails, hence the local copy of
        // the handle.
        Module().statusWindow.compare_exchange_strong(expected, nullptr);
        if (IsWindow(m_window)) DestroyWindow(m_window);
    }
    HWND Create(HWND) override
    {
        m_window = kf::msg::createWindow([this](HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message != WM_STATUSUPDATE) return DefWindowProc(hwnd, message, wParam, lParam);
            // Codes recorded for the tests: 0x88 shows (1) or hides (0) the window, 0x99 carries
            // the share of the countdown still left, and the 0x3333.... range includes the OCR
            // relays. Other codes are answered with 0 and leave no trace.
            if (wParam == 0x88 || wParam == 0x99 || (wParam >= 0x33330003 && wParam <= 0x33330006))
                m_updates->push_back({wParam, lParam});
            // Read through the pointer for each message, so a test can change the answer between
            // two sends. Only this code gets it.
            return wParam == 0x33330006 ? *m_ocrReply : 0;
        });
        // Publishes the window to the module, where the tests look for it after ShowStatus.
        Module().statusWindow = m_window;
        return m_window;
    }
    bool isVisible() const override { return true; }

private:
    HWND m_window = nullptr;
    std::vector<Update>* m_updates;
    LRESULT* m_ocrReply;
};

// Swaps the status window for the recording one and swallows error messages; panel, progress
// dialog and about box come from the program's own TrayUi.
class RecordingUi final : public TrayUi {
public:
    RecordingUi(std::vector<RecordingStatusWindow::Update>* updates, LRESULT* ocrReply)
        : m_updates(updates), m_ocrReply(ocrReply)
    {
    }
    std::unique_ptr<IStatusWindow> makeStatusWindow() override
    {
        return std::make_unique<RecordingStatusWindow>(m_updates, m_ocrReply);
    }
    std::unique_ptr<IButtonPanel> makePanel(HardwareSnapshot table, CTrayHandler* handler) override
    {
        return m_windows->makePanel(std::move(table), handler);
    }
    std::unique_ptr<IProgressDialog> makeProgressDialog() override { return m_windows->makeProgressDialog(); }
    std::unique_ptr<IAboutBox> makeAboutBox() override { return m_windows->makeAboutBox(); }
    void showError(const std::string&, const std::string&) override {}

private:
    std::unique_ptr<TrayUi> m_windows = makeTrayUi();
    std::vector<RecordingStatusWindow::Update>* m_updates;
    LRESULT* m_ocrReply;
};

// Runs the real tray window with its surroundings replaced. Printer count, tick count and
// fingerprint are read from the fields below at each call, so a test steers the window by
// assigning them. What the window did is read from the recorded updates, the status queue and the
// log.
class TrayWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kf::shared::SetResourceModule("TrayWatch");
        // Logging has to be on, because several checks, such as regenerations(), count lines in
        // the log.
        module.configureLog({true, 10'000'000, logFile});
        // Starts from the program's own environment, so whatever is not replaced below behaves as
        // it does in the program.
        TrayWindowEnvironment env = defaultTrayWindowEnvironment();
        env.countPrinters = [this] { return printers; };
        // Time stands still unless a test moves it, which makes limits such as 5000 against 5001
        // ms exact.
        env.tickCount = [this] { return now; };
        env.settingsFingerprint = [this](CTrayHandler&) { return fingerprint; };
        // The watch timer's own rules are counted through the window's regeneration on its thread; the
        // upgrade thread that replaces it in the program is tested on its own.
        env.startUpgradeThread = {};
        // The window owns the icon and the fixture keeps only a plain pointer. It stays null until
        // the window makes its icon.
        env.makeIcon = [this] {
            auto made = std::make_unique<kf::ui::testing::RecordingTrayIcon>();
            icon = made.get();
            return made;
        };
        // The scan thread is the scan thread's own business: here a started job is recorded, and the
        // test ends it with WM_SCANJOBDONE as the thread would.
        env.startScanThread = [this](CTrayHandler&, ScanJobRecord& job) {
            // Answers as if the thread could not be started, and records no job.
            if (failThreadStart) return false;
            started.push_back(job);
            return true;
        };
        // The handler gets its replacements before start() calls Initialize, as that is where the
        // window comes into being.
        handler = CTrayHandler::make();
        handler->setNotifierFactory({});
        handler->setUi(std::make_unique<RecordingUi>(&updates, &ocrReply));
        handler->setTrayWindowEnvironment(env);
    }
    // Also runs when a derived SetUp has skipped the test; the handler is then null and there is
    // no window to close.
    void TearDown() override
    {
        // The window lives on this (the GUI) thread: closing it here ends the user thread's loop.
        if (const HWND window = handler ? handler->trayWindow() : nullptr) SendMessage(window, WM_CLOSE, 0, 0);
        // Dropped only after the window is closed, and with the module still alive.
        handler = nullptr;
        // Messages left by one test must not hold back or add to the countdown of another.
        module.statusQueue().update([](std::deque<StatusMessage>& queue) { queue.clear(); });
        kf::core::configureLogFile({});
    }

    // The window is made on this thread, so the wait has to keep handling events; simply blocking
    // would keep the window from ever appearing.
    HWND start()
    {
        EXPECT_EQ(handler->Initialize(0x7777), S_OK);
        EXPECT_TRUE(waitUntil([this] { return handler->trayWindow() != nullptr; }));
        return handler->trayWindow();
    }
    // SendMessage returns when the window has dealt with the message, so a test can check the
    // effect on the next line.
    LRESULT send(std::uint32_t message, WPARAM wParam, LPARAM lParam = 0)
    {
        return SendMessage(handler->trayWindow(), message, wParam, lParam);
    }
    void tick(UINT_PTR timer) { send(WM_TIMER, timer); }
    // The countdown shares in the order they were sent, without the show and hide messages between
    // them.
    std::vector<LPARAM> shares() const
    {
        std::vector<LPARAM> result;
        for (const auto& update : updates)
            if (update.code == 0x99) result.push_back(update.value);
        return result;
    }
    std::string logText() const { return std::filesystem::exists(logFile) ? kf::core::readFile(logFile) : std::string(); }
    // Moves on by one character after each hit, so overlapping hits count too. A missing log gives
    // 0.
    int occurrences(const std::string& what) const
    {
        const std::string text = logText();
        int count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    }
    // Counts starts of a regeneration by the line the window's own thread logs.
    int regenerations() const { return occurrences("UserThreadMessageQueue() GenerateDefaults START"); }
    std::vector<std::string> statusTexts()
    {
        std::vector<std::string> texts;
        for (const auto& message : module.statusQueue().messages()) texts.push_back(message.text);
        return texts;
    }
    void emptyStatusQueue()
    {
        module.statusQueue().update([](std::deque<StatusMessage>& queue) { queue.clear(); });
    }

    // Declared before the handler and therefore destroyed after it, should a handler still be held
    // at that point.
    CExeModule module;
    ComPtr<CTrayHandler> handler;
    // One log for each test, so the line counts do not include what another test wrote.
    std::filesystem::path logFile = kf::core::keyfoldRoot() / (kf::testing::uniqueTestName("TrayWindow") + ".log");
    std::vector<RecordingStatusWindow::Update> updates;
    LRESULT ocrReply = 0;
    // No value stands for a print system that lists no printers, which is not the same as a
    // changed count.
    std::optional<int> printers;
    DWORD now = 100'000;
    DWORD fingerprint = 0;
    kf::ui::testing::RecordingTrayIcon* icon = nullptr;
    bool failThreadStart = false;
    std::vector<ScanJobRecord> started;
};

// ---------------------------------------------------------------- status timer

TEST_F(TrayWindowTest, AStatusMessageCountsDownFrom100AndIsThenHidden)
{
    start();
    // Shown for 10 ticks. The timer is fired by hand, so the countdown does not depend on real
    // time.
    module.PrivateAddStatus(false, kStatusProgress, 10, "one", {});
    for (int i = 0; i < 10; ++i) tick(kStatusTimer);
    // Ten ticks give only nine shares: the first shows 10 of 10, the ninth 2 of 10, and the tenth
    // takes the message off the queue and hides the window instead of sending 10.
    EXPECT_EQ(shares(), (std::vector<LPARAM>{100, 90, 80, 70, 60, 50, 40, 30, 20}));
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back(), (RecordingStatusWindow::Update{0x88, 0})) << "hidden once the queue is empty";
    EXPECT_TRUE(statusTexts().empty());

    // The total was cleared with the queue: the next message starts at 100 again.
    updates.clear();
    module.PrivateAddStatus(false, kStatusProgress, 4, "two", {});
    tick(kStatusTimer);
    // 4 of 4 ticks left. Had the old total of 10 been kept, this would not be 100.
    EXPECT_EQ(shares(), (std::vector<LPARAM>{100}));
    EXPECT_EQ(updates.front(), (RecordingStatusWindow::Update{0x88, 1})) << "an open status window is shown";
}

TEST_F(TrayWindowTest, TheStatusTimerRunsOnlyWhileMessagesAreQueued)
{
    start();
    const TrayWindow& state = *handler->trayWindowState();
    EXPECT_FALSE(state.statusTimerRuns()) << "nothing is queued at the start";
    // Only two ticks long, so the real timer may have finished it before the wait first looks; the
    // wait therefore accepts a running timer or an already empty queue.
    module.PrivateAddStatus(false, kStatusProgress, 2, "one", {});
    // The window's own timer counts the message down here: the waits pump its messages.
    EXPECT_TRUE(kf::ui::testing::waitUntil([&] { return state.statusTimerRuns() || statusTexts().empty(); }))
        << "a queued message starts the timer";
    // Both conditions are needed: the queue must be empty and the timer must have stopped as well,
    // so an idle tray is not woken for nothing.
    EXPECT_TRUE(kf::ui::testing::waitUntil([&] { return statusTexts().empty() && !state.statusTimerRuns(); }))
        << "the tick that finds the queue empty ends it";
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back(), (RecordingStatusWindow::Update{0x88, 0})) << "the message was shown and hidden";
    module.PrivateAddStatus(false, kStatusProgress, 2, "two", {});
    EXPECT_TRUE(kf::ui::testing::waitUntil([&] { return statusTexts().empty() && !state.statusTimerRuns(); }))
        << "a later message starts it again";
    EXPECT_EQ(updates.back(), (RecordingStatusWindow::Update{0x88, 0}));
}

TEST_F(TrayWindowTest, TwoMessagesQueuedTogetherShareOneCountdown)
{
    start();
    module.PrivateAddStatus(false, kStatusProgress, 10, "first", {});
    module.PrivateAddStatus(false, kStatusProgress, 10, "second", {});
    for (int i = 0; i < 20; ++i) tick(kStatusTimer);
    // The total is 20, so each tick takes 5 off. 55 is missing because the tenth tick removes the
    // first message and sends no share; the eleventh goes on with 10 of 20. The twentieth removes
    // the second message and hides the window, hence 18 shares for 20 ticks.
    EXPECT_EQ(shares(), (std::vector<LPARAM>{100, 95, 90, 85, 80, 75, 70, 65, 60, 50, 45, 40, 35, 30, 25, 20, 15, 10}));
    EXPECT_EQ(updates.back(), (RecordingStatusWindow::Update{0x88, 0}));
}

TEST_F(TrayWindowTest, AMessageAddedNowKeepsTheDisplayTimeAlreadyCounted)
{
    start();
    module.PrivateAddStatus(false, kStatusProgress, 10, "first", {});
    for (int i = 0; i < 3; ++i) tick(kStatusTimer);
    // Added after three ticks, with seven of the first message's still to run.
    module.AddStatusNow(kStatusProgress, 10, "now");
    tick(kStatusTimer);
    // The total grows from 10 to 20, and only the new message's 10 ticks count as left, giving 50.
    // Counting the first message's seven as well would give 85, and a fresh total 100.
    EXPECT_EQ(shares(), (std::vector<LPARAM>{100, 90, 80, 50})) << "R 10 of a total of 20";
}

// ---------------------------------------------------------------- watch timer

TEST_F(TrayWindowTest, ANewPrinterRegeneratesAtOnceAndLosingTheLastChangesNothing)
{
    start();
    // There is nothing to compare the first count with, so it cannot be a change.
    printers = 1;
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 0) << "the first count is only stored";
    printers = 2;
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 1);
    // The regeneration queues a status message of its own. As queued messages hold back the next
    // regeneration, the tests empty the queue after each one.
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Updating Keyfold Links..."}));

    emptyStatusQueue();
    // If this were stored as a count, the return to 2 below would look like a new printer and
    // regenerate again.
    printers = std::nullopt;  // the last printer went: the print system lists none
    tick(kWatchTimer);
    printers = 2;
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 1) << "no count is no change, and the stored count stayed 2";

    // A real change that meets a busy queue. The new count must not be stored while the work is
    // put off, or the change would be forgotten.
    printers = 3;
    module.PrivateAddStatus(false, kStatusProgress, 10, "busy", {});
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 1) << "waits while status messages are queued";
    emptyStatusQueue();
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 2) << "the change is seen again once the queue is empty";
}

TEST_F(TrayWindowTest, InstallerActivityRegeneratesOnlyAfterFiveQuietSecondsWithNothingOpen)
{
    start();
    // Holding the package lock is what the window takes for a running installer; resetting the
    // pointer releases it.
    auto installer = std::make_unique<kf::service::testing::HeldPackageLock>();
    tick(kWatchTimer);
    // More than the quiet period passes, but with the lock still held it does not count as quiet.
    now += 10'000;
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 0) << "nothing while the installer runs";
    installer.reset();
    // The tick just above was the last to see the lock, so the quiet period is measured from this
    // time.
    const DWORD lastSeen = now;

    now = lastSeen + 5'000;
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 0) << "5000 ms are not more than 5000 ms";

    // Time stays here until the regeneration, so from now on only the open window, the open dialog
    // or the queued message can be what holds it back.
    now = lastSeen + 5'001;
    // A plain window is enough, because the test only needs a handle for the module to hold.
    const HWND configuration = kf::msg::createWindow(DefWindowProc);
    module.configurationWindow = configuration;
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 0) << "not while the configuration window is open";
    // Cleared before the window is destroyed, so the module does not point at a window that is
    // gone.
    module.configurationWindow = nullptr;
    DestroyWindow(configuration);

    const _KFSCANINFO info = pageInfo();
    // Code 0 with a record opens the progress dialog; a positive answer is its factor.
    ASSERT_GT(send(WM_PROGRESSDIALOG, 0, reinterpret_cast<LPARAM>(&info)), 0);
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 0) << "not while the progress dialog is open";
    // Code -1 closes the dialog again, which removes this obstacle before the next one is tried.
    send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-1));

    module.PrivateAddStatus(false, kStatusProgress, 10, "busy", {});
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 0) << "not while status messages wait";
    emptyStatusQueue();
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 1);
    emptyStatusQueue();
    // A later tick with nothing new must not regenerate again.
    now += 1'000;
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 1) << "the change was cleared";
}

TEST_F(TrayWindowTest, AChangedFingerprintRegeneratesOnTheTenthTickAfterTheQuietPeriod)
{
    start();
    // Noted at tick count 100000, which starts the 15000 ms until the next one is taken.
    fingerprint = 0x1234;
    tick(kWatchTimer);  // the first fingerprint is only noted
    fingerprint = 0x5678;
    now += 1'000;
    tick(kWatchTimer);  // taken at most every 15000 ms
    // 1000 and 14000 ms make exactly 15000, so this tick takes the new fingerprint and sees the
    // change.
    now += 14'000;
    tick(kWatchTimer);
    const DWORD changed = now;
    // Ticks at 1 to 5 seconds after the change. The last is at exactly 5000 ms, which still
    // belongs to the quiet period, so none of them counts towards the ten.
    for (int second = 1; second <= 5; ++second) {
        now = changed + 1'000 * static_cast<DWORD>(second);
        tick(kWatchTimer);
    }
    // Nine ticks, at 6 to 14 seconds after the change.
    for (int i = 1; i <= 9; ++i) {
        now += 1'000;
        tick(kWatchTimer);
    }
    EXPECT_EQ(regenerations(), 0) << "nine ticks after the quiet period";
    // The tenth counted tick, 15 seconds after the change.
    now += 1'000;
    tick(kWatchTimer);
    EXPECT_EQ(regenerations(), 1) << "the tenth";
    // The regeneration also ran to its end.
    EXPECT_EQ(occurrences("UserThreadMessageQueue() GenerateDefaults END"), 1);
}

TEST_F(TrayWindowTest, TheWatchTimerTicksEverySecondOnlyWhileAChangeIsPending)
{
    start();
    const TrayWindow& state = *handler->trayWindowState();
    // Under 0.2 wakes a second: a tick costs a few (its fingerprint starts a program), so at rest it comes at
    // most every other fingerprint period.
    const auto atRest = [&] { return state.watchPeriodMs() >= 30'000; };
    // The icon timer brings the icon and also sets the watch timer going.
    tick(kIconTimer);
    EXPECT_EQ(state.watchPeriodMs(), 1000u) << "the first tick comes a second after the icon";
    tick(kWatchTimer);
    EXPECT_TRUE(atRest()) << state.watchPeriodMs();

    {
        // The lock is held for this one tick and released at the end of the block, so the quiet
        // period can begin.
        kf::service::testing::HeldPackageLock installer;
        tick(kWatchTimer);
        EXPECT_EQ(state.watchPeriodMs(), 1000u) << "installer activity";
    }
    // One more than 5000 ms after the lock was last seen, so the next tick regenerates.
    now += 5'001;
    tick(kWatchTimer);
    ASSERT_EQ(regenerations(), 1);
    EXPECT_EQ(state.watchPeriodMs(), 1000u) << "the regeneration restarts the timer at a second";
    // Without this the regeneration's own message would still be waiting and the timer could not
    // be judged at rest.
    emptyStatusQueue();
    tick(kWatchTimer);
    EXPECT_TRUE(atRest()) << state.watchPeriodMs();

    printers = 1;
    tick(kWatchTimer);
    // A change of the printer count needs no quiet time; only the queued message below keeps it
    // pending.
    printers = 2;
    module.PrivateAddStatus(false, kStatusProgress, 10, "busy", {});
    tick(kWatchTimer);
    EXPECT_EQ(state.watchPeriodMs(), 1000u) << "a printer change held back by queued status messages";
    emptyStatusQueue();
    tick(kWatchTimer);
    ASSERT_EQ(regenerations(), 2);
    emptyStatusQueue();
    tick(kWatchTimer);
    EXPECT_TRUE(atRest()) << state.watchPeriodMs();

    // The ticks so far got 0 from the fixture, and that does not count as a noted fingerprint, so
    // this value is still the first.
    fingerprint = 0x1234;
    now += 15'000;
    tick(kWatchTimer);
    EXPECT_TRUE(atRest()) << "the first fingerprint is only noted";
    fingerprint = 0x5678;
    // A full period later the fingerprint is taken again and differs, so the ten-tick countdown
    // starts and needs the fast timer.
    now += 15'000;
    tick(kWatchTimer);
    EXPECT_EQ(state.watchPeriodMs(), 1000u) << "a fingerprint change counts down a tick a second";
}

// ---------------------------------------------------------------- progress and OCR relays

TEST_F(TrayWindowTest, OneProgressDialogAtATime)
{
    start();
    const _KFSCANINFO info = pageInfo();
    // Code 0 asks for a dialog and carries the address of the scan's record, which only has to
    // stay valid for the length of the send.
    const auto create = [&] { return send(WM_PROGRESSDIALOG, 0, reinterpret_cast<LPARAM>(&info)); };
    // Code -2 asks for the current dialog and is answered with 0 when there is none.
    EXPECT_EQ(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-2)), 0) << "no dialog yet";
    // Code -3 passes a text to the dialog; without one it has to do nothing.
    EXPECT_EQ(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-3), reinterpret_cast<LPARAM>("ignored")), 0);
    EXPECT_EQ(send(WM_PROGRESSDIALOG, 0), 0) << "no record, no dialog";
    EXPECT_EQ(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-2)), 0);
    // Kept for comparison: later dialogs for the same record must come to the same factor.
    const LRESULT factor = create();
    EXPECT_GT(factor, 0) << "the dialog's factor";
    EXPECT_EQ(create(), -1) << "a second dialog is refused";
    // The refused request must leave the first dialog in place.
    EXPECT_NE(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-2)), 0);
    EXPECT_EQ(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-1)), 0);
    EXPECT_EQ(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-2)), 0) << "forgotten";
    EXPECT_EQ(create(), factor) << "a new one can be made";

    // The dialog's own OK command ends it: the tray window's handle then answers that there is none.
    auto* dialog = reinterpret_cast<kf::ui::Dialog*>(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-2)));
    // The answer to -2 is the dialog's address, valid only until the dialog ends.
    ASSERT_NE(dialog, nullptr);
    kf::ui::onGuiThread([&] { dialog->sendMessage(WM_COMMAND, kf::ui::IDOK, 0); });
    // The window must notice that the dialog ended by itself. If it kept the old address, this
    // would answer with a dialog that is gone, and the text below would be sent to it.
    EXPECT_EQ(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-2)), 0);
    EXPECT_EQ(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-3), reinterpret_cast<LPARAM>("after the end")), 0);
    EXPECT_EQ(create(), factor) << "and a new one can be made";
    send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-1));
}

TEST_F(TrayWindowTest, ProgressCodeMinusNineTurnsThePreviewBottomUpAndCancelsNothing)
{
    start();
    const _KFSCANINFO info = pageInfo();
    const LRESULT factor = send(WM_PROGRESSDIALOG, 0, reinterpret_cast<LPARAM>(&info));
    ASSERT_GT(factor, 0);
    auto* dialog = reinterpret_cast<CKeyfoldProgress*>(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-2)));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-9)), 0);
    kf::ui::testing::processEvents(); // the dialog takes it on its own thread's queue

    // One pane line of black: drawn bottom-up, it lands on the pane's last row.
    const std::size_t paneLine = static_cast<std::size_t>(info.WidthBytes) * static_cast<std::size_t>(factor);
    // The block is handed over from another thread. It holds as many scan lines as the factor,
    // which come to one line of the pane, and its zero bytes are black.
    std::thread([&] { dialog->AddBlock(std::vector<std::uint8_t>(paneLine, 0), 1, CKeyfoldProgress::Side::Front); }).join();
    // AddBlock can return before the block is drawn, so the picture is read only once the dialog
    // is idle.
    ASSERT_TRUE(waitUntil([&] { return dialog->isIdle(); }));
    const kf::ui::Image pane = dialog->pane(CKeyfoldProgress::Side::Front);
    // Turned bottom-up, the first line received goes to the last row; without code -9 it would be
    // at the top.
    EXPECT_EQ(pane.pixel(0, dialog->layout().paneLines - 1), kf::ui::RGB(0, 0, 0));
    EXPECT_EQ(pane.pixel(0, 0), kf::ui::RGB(255, 255, 255)) << "the top row is still empty";
    EXPECT_FALSE(dialog->isCancelled()) << "cancelling is the user's answer alone";
    // The button must stay usable, since code -9 shares its message with the code that closes the
    // dialog.
    EXPECT_TRUE(dialog->item(kf::ui::IDCANCEL).isEnabled());
    send(WM_PROGRESSDIALOG, static_cast<WPARAM>(-1));
}

TEST_F(TrayWindowTest, OcrProgressReachesTheStatusWindowAndItsStopAnswerComesBack)
{
    start();
    ocrReply = 1;
    // The reply is already 1 here, so the 0 shows that nobody was asked.
    EXPECT_EQ(send(WM_OCRPROGRESS, 2, 7), 0) << "no status window: nothing to ask";
    EXPECT_EQ(occurrences("-- ABORTING"), 0);

    // Makes the recording status window, which puts its handle into the module.
    handler->ShowStatus();
    ASSERT_NE(module.statusWindow.load(), nullptr);
    // Code 2 goes on as 0x33330006 with its value. The status window's answer 1 comes back to the
    // sender and is logged as an abort.
    EXPECT_EQ(send(WM_OCRPROGRESS, 2, 7), 1);
    EXPECT_EQ(occurrences("-- ABORTING"), 1);
    EXPECT_EQ(send(WM_OCRPROGRESS, 1, 40), 0);
    EXPECT_EQ(send(WM_OCRPROGRESS, 5, 41), 0) << "other codes forward nothing";
    // Two updates for four sends: the one before the window existed and the one with code 5 left
    // nothing.
    EXPECT_EQ(updates, (std::vector<RecordingStatusWindow::Update>{{0x33330006, 7}, {0x33330005, 40}}));
    ocrReply = 0;
    EXPECT_EQ(send(WM_OCRPROGRESS, 2, 8), 0);
    EXPECT_EQ(occurrences("-- ABORTING"), 1);
}

// ---------------------------------------------------------------- icon

TEST_F(TrayWindowTest, TheIconComesWithTheIconTimerAndALeftClickOpensThePanel)
{
    start();
    // The window is there but has no icon until the icon timer has fired.
    EXPECT_EQ(icon, nullptr);
    tick(kIconTimer);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->visible);
    EXPECT_EQ(icon->toolTip, "Keyfold 4.6");
    EXPECT_FALSE(icon->icon.isNull()) << "the program's picture 102";
    icon->activate(kf::ui::TrayIcon::Activation::Click);
    // The click is checked by the log line of the message it is turned into.
    EXPECT_EQ(occurrences("received WM_TRAY_INTERACTION + WM_LBUTTONDOWN"), 1);
}

// ---------------------------------------------------------------- scan jobs

ScanJobRecord jobFor(const std::string& device, const std::string& event)
{
    // Starts zeroed, so fields not filled here are empty. The texts go into fields of fixed size
    // and are cut if they are too long.
    ScanJobRecord job{};
    kf::core::copyToFieldTruncated(job.hardware.name, sizeof job.hardware.name, device);
    kf::core::copyToFieldTruncated(job.hardware.shortName, sizeof job.hardware.shortName, "Desk");
    kf::core::copyToFieldTruncated(job.eventName, sizeof job.eventName, event);
    // Says that the event is given by its name and not by an index.
    job.eventIndex = kEventNamed;
    return job;
}

// Whether another thread can take the device's mutex now (it releases it at once).
bool deviceIsFree(const std::string& device)
{
    // A thread that owns a mutex can take it again, and the tray window holds it on the test's own
    // thread. Asked from here the device would look free, so a new thread tries.
    return std::async(std::launch::async, [device] {
               const HANDLE mutex = CreateMutex(nullptr, FALSE, ("Global\\" + device).c_str());
               if (!mutex) return false;
               // A time-out of 0 only asks and does not wait for a running job.
               const DWORD wait = WaitForSingleObject(mutex, 0);
               // An abandoned mutex also passes to the waiter, so it counts as taken and has to be
               // released too.
               const bool taken = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
               // Only the owning thread can release it, so this happens before the helper thread
               // ends.
               if (taken) ReleaseMutex(mutex);
               CloseHandle(mutex);
               return taken;
           }).get();
}

class TrayJobTest : public TrayWindowTest {
protected:
    // Posts a button press as the program does and waits until the window has taken it. A lock
    // word other than 0 asks for the device's mutex; 0 starts the job without it.
    void press(WPARAM lockWord, const ScanJobRecord& job)
    {
        // Counted beforehand because a test may press more than once; only a further line proves
        // that this press arrived.
        const int before = occurrences("UserThread received WM_MANUALBUTTONPRESS");
        // The message owns its copy of the record, so the caller's job may change or go
        // afterwards.
        ASSERT_TRUE(kf::msg::postMessage(handler->trayWindow(), WM_MANUALBUTTONPRESS, lockWord,
                                         std::make_unique<ScanJobRecord>(job)));
        ASSERT_TRUE(waitUntil([&] { return occurrences("UserThread received WM_MANUALBUTTONPRESS") > before; }));
    }
    // Plays the part of the finished scan thread and waits until the window has let go of the
    // device. The device is found by the name in the record, so it must be the name the press
    // used.
    void jobDone(const ScanJobRecord& job)
    {
        ASSERT_TRUE(kf::msg::postMessage(handler->trayWindow(), WM_SCANJOBDONE, kf::core::currentThreadId(),
                                         std::make_unique<ScanJobRecord>(job)));
        ASSERT_TRUE(waitUntil([&] { return !handler->trayWindowState()->holdsDevice(kf::core::fieldText(job.hardware.name)); }));
    }
    // Device names fit the record's 32-byte field; the process id keeps parallel test programs apart.
    std::string device = "Desk " + std::to_string(kf::core::currentProcessId());
};

TEST_F(TrayJobTest, ABusyDeviceDropsTheSecondPressUntilItsJobEnds)
{
    start();
    const ScanJobRecord job = jobFor(device, "Scan");
    press(0x9999, job);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].state, kJobQueued);
    // The job gets the handler's own stop event, so stopping the handler can reach the scan.
    EXPECT_EQ(started[0].stopEvent, handler->stopEvent());
    EXPECT_STREQ(started[0].eventName, "Scan");
    EXPECT_TRUE(handler->trayWindowState()->holdsDevice(device));
    // Checked from outside as well: the window's own note of the device would not prove that the
    // mutex is really held.
    EXPECT_FALSE(deviceIsFree(device)) << "the device's mutex is held for the job";
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"starting scan on 'Desk' .."}));
    const std::string firstLines = logText();
    const std::vector<std::string> order = {"hw.shortname: Desk", "eventname:    Scan", "--> Obtain a Lock",
                                            "--> Creating a new HAL Mutex and Lock", "--> HAL Mutex is locked",
                                            "--> Scan thread created for the job"};
    // Each line is searched for from the place of the one before, so the lines must be present and
    // also in this order.
    std::size_t at = 0;
    for (const auto& line : order) {
        const auto found = firstLines.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }

    // The same job again while the first still runs. It must be dropped and not queued, or it
    // would start by itself later.
    press(0x9999, job);
    EXPECT_EQ(started.size(), 1u) << "the second press is dropped";
    EXPECT_EQ(occurrences("--> This HAL Mutex is locked by someone else"), 1);

    // No scan thread runs here, so without this message the device would stay busy.
    jobDone(job);
    EXPECT_TRUE(deviceIsFree(device));
    press(0x9999, job);
    EXPECT_EQ(started.size(), 2u) << "accepted after the job ended";
    // Ends the second job too, so the test leaves no mutex held.
    jobDone(job);
}

TEST_F(TrayJobTest, APressWithoutALockWordTouchesNoMutex)
{
    start();
    press(0, jobFor(device, "Scan"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_FALSE(handler->trayWindowState()->holdsDevice(device));
    EXPECT_TRUE(deviceIsFree(device));
    EXPECT_EQ(occurrences("--> Obtain a Lock"), 0);
    // This line is written even though no mutex was taken, so it alone does not prove a lock; the
    // checks above do.
    EXPECT_EQ(occurrences("--> HAL Mutex is locked"), 1);
}

TEST_F(TrayJobTest, AScanThreadThatCannotStartLeavesTheDeviceFree)
{
    start();
    // The press still takes the mutex first and only then fails to start the thread, so the window
    // has to undo the lock.
    failThreadStart = true;
    press(0x9999, jobFor(device, "Scan"));
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(handler->trayWindowState()->holdsDevice(device));
    EXPECT_TRUE(deviceIsFree(device)) << "the dropped job does not keep the device busy";
    failThreadStart = false;
    // The device is usable again at once, without any message that a job is done.
    press(0x9999, jobFor(device, "Scan"));
    EXPECT_EQ(started.size(), 1u);
}

// ---------------------------------------------------------------- link jobs

TEST_F(TrayWindowTest, ALinkJobRunsOnItsOwnThreadAndLeavesItsDocumentsAlone)
{
    start();
    const auto document = kf::core::keyfoldRoot() / "page-1.pdf";
    kf::core::writeFileAtomically(document, "%PDF-1.4");
    LinkJobRecord record;
    record.deviceName = "Desk";
    record.eventName = "Mail";
    record.documents = {document.string()};
    // The posted message carries no data. The window takes the record from this queue, so it must
    // be there before the message is posted.
    module.linkJobs.push(record);
    ASSERT_TRUE(PostMessage(handler->trayWindow(), WM_LINKJOB, 0, 0));
    // The line comes from the job's own thread, so it can appear some time after the message was
    // handled.
    ASSERT_TRUE(waitUntil([&] { return occurrences("LinkThread() device Desk, event Mail, 1 documents") == 1; }));
    EXPECT_EQ(module.linkJobs.size(), 0u) << "taken from the queue";
    // The thread's entry goes only when the thread has finished, so this also makes sure that the
    // document is no longer being worked on when it is read below.
    EXPECT_TRUE(waitUntil([&] { return handler->trayWindowState()->linkThreads().size() == 0; })) << "and from the map";
    EXPECT_EQ(kf::core::readFile(document), "%PDF-1.4");

    // Nothing was pushed this time; the message has to be harmless on an empty queue.
    ASSERT_TRUE(PostMessage(handler->trayWindow(), WM_LINKJOB, 0, 0));
    kf::ui::testing::processEvents();
    // Still the one line from the first job.
    EXPECT_EQ(occurrences("LinkThread()"), 1) << "an empty queue starts nothing";
}

// ---------------------------------------------------------------- menu and Quick Reference (bus)

const std::string kPagedClass = "{B1800000-0000-0000-0000-000000000001}";
// The class of the scanner without pages of its own, which has to fall back to the installation's
// page.
const std::string kBareClass = "{B1800000-0000-0000-0000-000000000002}";

// Adds to the window tests what the menu needs from the bus: the device table server and virtual
// scanners.
class TrayMenuTest : public TrayWindowTest {
protected:
    void SetUp() override
    {
        // Checked before the base SetUp, so a skipped test has made no handler; TearDown allows
        // for that.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        TrayWindowTest::SetUp();
        registerHardwareStatusRemoting();
        ASSERT_TRUE(kf::testing::registerHardwareServer());
    }
    // Two virtual scanners, one with Quick Reference pages below its device name, and the table listing them.
    void addScanners()
    {
        // Each scanner is described by an ini file in this folder. The class and name there must
        // match the rows below, since the table and the device are brought together by them.
        const auto folder = kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners";
        std::filesystem::create_directories(folder);
        kf::core::writeFileAtomically(folder / "Paged.ini", "[Device]\nClassId=" + kPagedClass + "\nName=" + paged +
                                                                "\nShortName=Paged\n");
        kf::core::writeFileAtomically(folder / "Bare.ini", "[Device]\nClassId=" + kBareClass + "\nName=" + bare +
                                                               "\nShortName=Bare\n");
        ASSERT_EQ(kf::com::runRegistrar({VIRTUAL_SCANNER_MODULE}), 0);
        // The order matters: the paged scanner gets index 0 and the bare one index 1, and the
        // tests choose the active device by these numbers.
        kf::testing::writeHardwareRows({kPagedClass + "|pc|" + paged + "|Paged|16777343|9",
                                        kBareClass + "|pc|" + bare + "|Bare|16777343|9"});
        // Without a refresh the handler would go on with the empty table it started with.
        ASSERT_EQ(handler->RefreshHardware(-2), S_OK);
    }
    // The icon's context menu, dismissed; answers the Quick Reference item's flags.
    unsigned quickReferenceFlags()
    {
        // Choice 0 dismisses the menu, so that it can be looked at without running a command. It
        // must be set before the icon opens the menu.
        scripted().menus.choose(0);
        icon->activate(kf::ui::TrayIcon::Activation::ContextMenu, {40, 30});
        const auto& shown = scripted().menus.shown();
        if (shown.empty()) return kf::ui::kNoMenuItem;
        // Looks at the menu shown last, as the recorder also keeps those from earlier calls.
        for (const auto& item : shown.back().items)
            if (item.id == kCommandQuickReference) return item.flags;
        return kf::ui::kNoMenuItem;
    }
    // The name is also the name of the folder for the scanner's pages. The process id keeps test
    // programs that run side by side apart.
    std::string paged = "Paged " + std::to_string(kf::core::currentProcessId());
    std::string bare = "Bare " + std::to_string(kf::core::currentProcessId());
};

TEST_F(TrayMenuTest, QuickReferenceShowsTheDevicesOwnPageElseTheInstallations)
{
    start();
    tick(kIconTimer);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(quickReferenceFlags() & kf::ui::MF_GRAYED, 0u) << "no devices: the item stays enabled";
    const auto& menu = scripted().menus.shown().back();
    ASSERT_EQ(menu.items.size(), 5u);
    EXPECT_EQ(menu.items[0].text, "Show &Hardware...");
    EXPECT_EQ(menu.screenPoint, (kf::ui::Point{40, 30}));

    addScanners();
    // Puts a page into the folder named after the paged scanner for the length of this test.
    const kf::testing::ScopedDataFile page(paged + "/QuickReference.htm", "<p>Quick</p>");
    const struct {
        const char* why;
        // Index into the rows of addScanners; with -1 the last row is used, which is the bare
        // scanner, so the installation's page is expected.
        LONG activeDevice;
        const char* shownFirst; // how the page shown begins
    } cases[] = {
        {"the bare scanner has the installation's page", 1, "Keyfold Quick Reference"},
        {"the paged scanner has its own", 0, "Quick"},
        {"without an active device the last one counts", -1, "Keyfold Quick Reference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        module.activeDeviceIndex = c.activeDevice;
        // The item must be enabled whichever page it leads to. This call opens and dismisses a
        // menu of its own.
        EXPECT_EQ(quickReferenceFlags() & kf::ui::MF_GRAYED, 0u);
        std::string shown;
        // Prepared before the menu is opened, because the page is modal and only this function can
        // read it and end it.
        scripted().modal.onNextRun([&](kf::ui::ModalSession& session) {
            auto* browser = kf::ui::testing::widgetOf(session.window())->findChild<QTextBrowser*>();
            ASSERT_NE(browser, nullptr);
            shown = browser->toPlainText().toStdString();
            // Without this the modal page would stay open and the case would never finish.
            session.dialog()->endDialog(kf::ui::IDCANCEL);
        });
        scripted().menus.choose(kCommandQuickReference);
        icon->activate(kf::ui::TrayIcon::Activation::ContextMenu);
        ASSERT_TRUE(waitUntil([] { return scripted().modal.allRun(); }));
        // Compared at the start and not anywhere in the text, because "Quick" also occurs inside
        // "Keyfold Quick Reference".
        EXPECT_TRUE(shown.starts_with(c.shownFirst)) << shown;
    }
}

TEST_F(TrayMenuTest, QuickReferencePagesChainByTheirLinksAndNeverLeaveTheHelpFolder)
{
    start();
    tick(kIconTimer);
    ASSERT_NE(icon, nullptr);
    addScanners();
    // The paged scanner, whose folder holds the two pages below.
    module.activeDeviceIndex = 0;
    // The chain under test: the first page links to the second in the same folder, and the second
    // to a file one folder up.
    const kf::testing::ScopedDataFile first(paged + "/QuickReference.htm",
                                            "<html><body><p>First page</p><a href=\"Buttons.htm\">buttons</a></body></html>");
    const kf::testing::ScopedDataFile second(paged + "/Buttons.htm",
                                             "<html><body><p>Second page</p><a href=\"../Secret.htm\">up</a></body></html>");
    // The file outside really exists, so if its link shows nothing, that is because the name was
    // refused and not because the file is missing.
    const kf::testing::ScopedDataFile secret("Secret.htm", "<p>outside</p>");

    std::vector<std::string> seen;
    // Used for both pages: keeps the text and then follows the page's link, which leads on to the
    // next page or to the refusal.
    auto readAndFollow = [&](kf::ui::ModalSession& session) {
        auto* browser = kf::ui::testing::widgetOf(session.window())->findChild<QTextBrowser*>();
        ASSERT_NE(browser, nullptr);
        seen.push_back(browser->toPlainText().toStdString());
        EXPECT_TRUE(kf::ui::testing::clickPageLink(session.window()));
    };
    // Set twice, once for each page expected. A third page would find nothing prepared.
    scripted().modal.onNextRun(readAndFollow);
    scripted().modal.onNextRun(readAndFollow);
    scripted().menus.choose(kCommandQuickReference);
    icon->activate(kf::ui::TrayIcon::Activation::ContextMenu);
    ASSERT_TRUE(waitUntil([] { return scripted().modal.allRun(); }));
    // Waits for the refusal itself, so the number of pages is counted after the last link has been
    // dealt with and not while it is still pending.
    ASSERT_TRUE(waitUntil([&] { return occurrences("refused the page name") == 1; }));
    EXPECT_EQ(scripted().modal.runs(), 2) << "the link with \"..\" shows nothing";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("First page"), std::string::npos);
    EXPECT_NE(seen[1].find("Second page"), std::string::npos);
}

} // namespace
