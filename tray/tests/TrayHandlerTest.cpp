// The tray handler in this process against the device table test server over the private bus.
#include "interfaces/TrayMessages.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/TrayHandler.h"
#include "tray/tests/TrayTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace kf::tray;

namespace {

// Drives CTrayHandler in this process while a test server on the private bus supplies the rows of
// the device table. A typical test writes rows, calls RefreshHardware and reads the table back
// through GetCount and GetHardwareInfo, or looks at what reached the recording notifier, panel and
// log. The test thread plays the program's main and GUI thread: the fixture makes its message
// queue and enters its id in the module before the handler exists. Posted work is seen only when a
// test pumps messages or runs the loop.
const std::string kClassA = "{A0000000-0000-0000-0000-000000000001}";
const std::string kClassB = "{A0000000-0000-0000-0000-000000000002}";
const std::string kClassC = "{A0000000-0000-0000-0000-000000000003}";
const std::string kClassD = "{A0000000-0000-0000-0000-000000000004}";
const std::string kClassE = "{A0000000-0000-0000-0000-000000000005}";

// The flags are hexadecimal text: "D" comes back from the handler as 13, and "109" means 0x109.
// The address 16777343 is 0x0100007F in decimal, and the host is the same "pc" in every row.
std::string row(const std::string& clsid, const std::string& name, const std::string& shortName, const char* flags)
{
    return clsid + "|pc|" + name + "|" + shortName + "|16777343|" + flags;
}

// Keeps the notices of all four methods in one list, so their order across methods can be checked.
// The lock is needed because the handler may be called, and so may notify, from a thread other
// than the test's.
class RecordingNotifier final : public kf::com::ComObject<RecordingNotifier, IDeviceActivity> {
public:
    HRESULT DeviceNotice(const BSTR& device, BOOL*) override { return note("notice " + device); }
    HRESULT DeviceEvent(const BSTR& device, BOOL*) override { return note("event " + device); }
    HRESULT DevicePresent(const BSTR& device, BOOL*) override { return note("present " + device); }
    HRESULT TrayEnds(BOOL*) override { return note("ends"); }
    std::vector<std::string> take()
    {
        std::lock_guard lock(m_mutex);
        // Taking the notices also empties the list, so the next take shows only what came after
        // this one.
        return std::exchange(m_notices, {});
    }

private:
    HRESULT note(std::string notice)
    {
        std::lock_guard lock(m_mutex);
        m_notices.push_back(std::move(notice));
        return S_OK;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_notices;
};

// A panel that records what the handler hands it: the table it was made with, the tables of
// WM_UPDATEHARDWARE and the configure events; IDCANCEL closes it. (The real panel needs the GUI thread.)
class RecordingPanel final : public IButtonPanel {
public:
    // Copies the records and not just the snapshot, so each entry stays as it was when the panel
    // was made.
    explicit RecordingPanel(HardwareSnapshot table) { tables.push_back(*table); }
    ~RecordingPanel() override
    {
        // Cancel may already have destroyed the window, and then there is nothing left to destroy.
        if (IsWindow(m_window)) DestroyWindow(m_window);
    }
    HWND Create(HWND) override
    {
        // The procedure captures nothing and writes to static lists, so it does not depend on the
        // panel object still being there.
        m_window = kf::msg::createWindow([](HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            // lParam points to a snapshot, which in turn points to the table, hence the two
            // dereferences. The records are copied before the message is answered.
            if (message == WM_UPDATEHARDWARE) tables.push_back(**reinterpret_cast<const HardwareSnapshot*>(lParam));
            else if (message == WM_CONFIGUREEVENT) events.emplace_back(reinterpret_cast<const char*>(lParam));
            else if (message == WM_COMMAND && wParam == kCommandCancel) DestroyWindow(hwnd);
            else if (message == WM_DESTROY) {
                // The module's entry is cleared only if it still names this window, so the entry
                // of a newer panel would survive.
                HWND expected = hwnd;
                Module().panelWindow.compare_exchange_strong(expected, nullptr);
            } else return DefWindowProc(hwnd, message, wParam, lParam);
            return 0;
        });
        Module().panelWindow = m_window;
        return m_window;
    }
    // Static because the handler owns the panel and may destroy it before the test looks. The
    // lists outlast a test, so one that uses them clears them first.
    static inline std::vector<HardwareTable> tables;
    static inline std::vector<std::string> events;

private:
    HWND m_window = nullptr;
};

// Runs a call on a plain thread, as the tray program's bus calls arrive, while this thread (the GUI
// thread) runs its loop until the call has answered.
template <typename F> auto callWhileServingTheGuiThread(F call)
{
    // launch::async forces a thread of its own. A deferred call would run inside get() on this
    // thread, and no loop would be serving the windows it waits for.
    auto answer = std::async(std::launch::async, std::move(call));
    // Waiting zero seconds only asks whether the call has answered, so the loop is never blocked
    // by the question. The loop itself gives up after 30 seconds.
    kf::ui::testing::waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                               std::chrono::seconds(30));
    // Passes on the call's result. If the time ran out, this still blocks until the call ends,
    // without serving windows.
    return answer.get();
}

// The stand-in windows, with the error boxes recorded instead of shown.
class RecordingUi final : public TrayUi {
public:
    explicit RecordingUi(std::vector<std::string>* errors) : m_errors(errors) {}
    std::unique_ptr<IStatusWindow> makeStatusWindow() override { return m_windows->makeStatusWindow(); }
    std::unique_ptr<IButtonPanel> makePanel(HardwareSnapshot table, CTrayHandler*) override
    {
        return std::make_unique<RecordingPanel>(std::move(table));
    }
    std::unique_ptr<IProgressDialog> makeProgressDialog() override { return m_windows->makeProgressDialog(); }
    std::unique_ptr<IAboutBox> makeAboutBox() override { return m_windows->makeAboutBox(); }
    void showError(const std::string& text, const std::string&) override { m_errors->push_back(text); }

private:
    // The status window, progress dialog and About box come from this inner UI; only the panel and
    // the error boxes are replaced.
    std::unique_ptr<TrayUi> m_windows = makeTrayUi();
    // Not owned: the list belongs to the fixture, which reads it after the handler has taken this
    // object.
    std::vector<std::string>* m_errors;
};

class TrayHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The rest of the setup talks to the bus, so without one the test is skipped and not
        // failed.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        kf::shared::SetResourceModule("TrayWatch");
        registerHardwareStatusRemoting();
        ASSERT_TRUE(kf::testing::registerHardwareServer());
        // Jobs for the main thread are posted to this id, which is how pumpMessages gets to see
        // them.
        module.setMainThreadId(kf::core::currentThreadId());
        MSG msg;
        // Peeking makes sure that the thread has a message queue before anything posts to it.
        // PM_NOREMOVE leaves a message that is already waiting.
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        handler = CTrayHandler::make();
        // The factory hands out the fixture's own notifier, so the test can read what the handler
        // told it.
        handler->setNotifierFactory([this] { return ComPtr<IDeviceActivity>(notifier.get()); });
        handler->setUi(std::make_unique<RecordingUi>(&errors));
    }
    void TearDown() override { kf::core::configureLogFile({}); }

    // Gives each record as its description, a space and the flags in decimal, so one comparison
    // covers host, class, names, user and flags.
    std::vector<std::string> descriptions()
    {
        std::vector<std::string> result;
        LONG count = 0;
        EXPECT_EQ(handler->GetCount(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            BSTR descr;
            LONG flags = 0;
            EXPECT_EQ(handler->GetHardwareInfo(i, &descr, &flags), S_OK);
            result.push_back(descr + " " + std::to_string(flags));
        }
        return result;
    }

    // Handles what was posted to this thread and its windows; answers the jobs queued for the main thread.
    int pumpMessages()
    {
        int jobs = 0;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A message without a window was posted to the thread itself. Dispatching it reaches
            // no window procedure, so the jobs are counted here and not carried out.
            if (!msg.hwnd && msg.message == WM_PROCESSJOB) ++jobs;
            DispatchMessage(&msg);
        }
        return jobs;
    }

    std::string logText() const
    {
        // A missing file reads as empty text, so a wait can poll the log before its first line is
        // written.
        return std::filesystem::exists(logFile) ? kf::core::readFile(logFile) : std::string();
    }
    static int occurrences(const std::string& text, const std::string& what)
    {
        int count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    }
    // Declared before the handler and therefore destroyed after it, so the module is still there
    // while the handler goes.
    CExeModule module;
    ComPtr<CTrayHandler> handler;
    ComPtr<RecordingNotifier> notifier = RecordingNotifier::make();
    std::vector<std::string> errors;
    std::filesystem::path logFile = kf::core::keyfoldRoot() / "TrayWatch.log";
};


TEST_F(TrayHandlerTest, RefreshBuildsRecordsFromTheServiceRows)
{
    // Four ways to a short name: unit 2 is appended, unit 0 and a name without a unit add nothing,
    // and unit 500 would be named by its device object. No such object exists here, so "Virtual
    // Scan" keeps even its space.
    kf::testing::writeHardwareRows({
        row(kClassA, "Scanner #2", "Fast Scan", "9"),
        row(kClassB, "Scanner #0", "Fast Scan", "9"),
        row(kClassC, "Plain", "Plain Scan", "9"),
        row(kClassD, "Virtual #500", "Virtual Scan", "9"),  // no device object answers: the name stays
    });
    ASSERT_EQ(handler->RefreshHardware(4), S_OK);
    EXPECT_EQ(descriptions(), (std::vector<std::string>{
                                  "pc\\" + kClassA + "\\Scanner #2\\FastScan#2\\Unknown User 9",
                                  "pc\\" + kClassB + "\\Scanner #0\\FastScan\\Unknown User 9",
                                  "pc\\" + kClassC + "\\Plain\\PlainScan\\Unknown User 9",
                                  "pc\\" + kClassD + "\\Virtual #500\\Virtual Scan\\Unknown User 9",
                              }));
    const auto table = handler->hardwareTable();
    ASSERT_EQ(table->size(), 4u);
    // The service sent 9 for this row as for the others, and clearing 0x1 leaves 8.
    EXPECT_EQ((*table)[3].flags & kHardwarePresent, 0u) << "units of 500 and more lose bit 0x1";
    EXPECT_EQ((*table)[3].address, 16777343);
    EXPECT_EQ(notifier->take(), (std::vector<std::string>{"present Scanner #2", "present Scanner #0", "present Plain",
                                                          "present Virtual #500"}));
    // Filled beforehand so that a refused index can be seen to leave the description as it was.
    // Index 4 is one past the last of four records.
    BSTR descr = "kept";
    LONG flags = 7;
    EXPECT_EQ(handler->GetHardwareInfo(-1, &descr, &flags), E_INVALIDARG);
    EXPECT_EQ(handler->GetHardwareInfo(4, &descr, &flags), E_INVALIDARG);
    EXPECT_EQ(descr, "kept");
    EXPECT_EQ(handler->GetHardwareInfo(0, nullptr, &flags), S_OK) << "the description may be left out";
    EXPECT_TRUE(errors.empty());
}

TEST_F(TrayHandlerTest, AUnitOf500TakesItsShortNameFromTheDeviceObject)
{
    // A virtual scanner with a local unit and a network unit 500.
    const auto folder = kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners";
    // The folder must exist before the file is written, and both must be there before the refresh
    // creates the device object that reads the unit's label.
    std::filesystem::create_directories(folder);
    kf::core::writeFileAtomically(folder / "Desk.ini", "[Device]\nClassId=" + kClassE +
                                                           "\nName=Virtual Desk\nShortName=Desk\nUnits=1,500\n"
                                                           "[Unit 500]\nLabel=Remote Desk Unit\n");
    // Registers the scanner module's class, without which the refresh could not make the device
    // object; 0 is the registrar's success.
    ASSERT_EQ(kf::com::runRegistrar({VIRTUAL_SCANNER_MODULE}), 0);
    kf::testing::writeHardwareRows({row(kClassE, "Virtual Desk #500", "Desk", "9"), row(kClassE, "Virtual Desk #1", "Desk", "9")});
    ASSERT_EQ(handler->RefreshHardware(2), S_OK);
    const auto table = handler->hardwareTable();
    ASSERT_EQ(table->size(), 2u);
    // "Remote Desk Unit" has 16 bytes and the field keeps 15 and the terminating zero. The
    // device's own name is not stripped of spaces as a row's short name is.
    EXPECT_STREQ((*table)[0].shortName, "Remote Desk Uni") << "the unit's own name, cut to the field";
    EXPECT_EQ((*table)[0].flags, 8u);
    // Unit 1 of the same class takes the usual way: the row's short name with the unit appended,
    // and flags left at 9.
    EXPECT_STREQ((*table)[1].shortName, "Desk#1");
    EXPECT_EQ((*table)[1].flags, 9u);
}

TEST_F(TrayHandlerTest, AQuietRefreshTellsNeitherTheNotifierNorTheWindows)
{
    int updates = 0;
    // Poses as the open configuration frame, one of the windows that are told about a new table,
    // and counts how often that happens.
    const HWND window = kf::msg::createWindow([&](HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_UPDATEHARDWARE) ++updates;
        return DefWindowProc(hwnd, message, wParam, lParam);
    });
    ASSERT_NE(window, nullptr);
    module.configurationWindow = window;
    kf::testing::writeHardwareRows({row(kClassA, "Scanner #2", "Fast Scan", "9"), row(kClassB, "Other", "Other", "9")});

    // A negative count asks for a quiet refresh. Its size does not matter here: -5 is passed for
    // two rows, and both arrive.
    ASSERT_EQ(handler->RefreshHardware(-5), S_OK);
    // The messages are handled before the count is read, so an update that was only posted would
    // be noticed too.
    pumpMessages();
    EXPECT_EQ(descriptions().size(), 2u) << "the table is rebuilt all the same";
    EXPECT_TRUE(notifier->take().empty());
    EXPECT_EQ(updates, 0);

    ASSERT_EQ(handler->RefreshHardware(2), S_OK);
    pumpMessages();
    EXPECT_EQ(notifier->take().size(), 2u);
    EXPECT_EQ(updates, 1);
    // The window's procedure refers to the local counter, so the window must not outlive the test.
    DestroyWindow(window);
}

TEST_F(TrayHandlerTest, OnlyANewlyLcdButtonDeviceGetsAnAttachJob)
{
    // 0x109 is 0x100 and 9, and 0x100 is what sets the device with LCD buttons apart from the
    // plain one.
    kf::testing::writeHardwareRows({row(kClassA, "Buttons", "Buttons", "109"), row(kClassB, "Plain", "Plain", "9")});
    ASSERT_EQ(handler->RefreshHardware(2), S_OK);
    EXPECT_EQ(pumpMessages(), 1) << "the device with LCD buttons, new to the table";
    ASSERT_EQ(handler->RefreshHardware(2), S_OK);
    EXPECT_EQ(pumpMessages(), 0) << "the same devices again";
    // Compared with the table before, the first device is unchanged, the second goes from 9 to
    // 0x109 and the third is new. That makes two jobs and not three.
    kf::testing::writeHardwareRows({row(kClassA, "Buttons", "Buttons", "109"), row(kClassB, "Plain", "Plain", "109"),
                                    row(kClassE, "New", "New", "109")});
    ASSERT_EQ(handler->RefreshHardware(3), S_OK);
    EXPECT_EQ(pumpMessages(), 2) << "one that gained LCD buttons and one new device";
}

TEST_F(TrayHandlerTest, WithoutTheServiceTheErrorIsAnsweredAndTheTableKept)
{
    kf::testing::writeHardwareRows({row(kClassA, "Scanner #2", "Fast Scan", "9")});
    ASSERT_EQ(handler->RefreshHardware(1), S_OK);
    const auto before = descriptions();
    ASSERT_EQ(before.size(), 1u);
    // Taken away only after a good refresh, so there is a filled table that the failing one could
    // damage.
    ASSERT_TRUE(kf::testing::unregisterHardwareServer());
    EXPECT_EQ(handler->RefreshHardware(1), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(descriptions(), before);
}

TEST_F(TrayHandlerTest, LockTextsTooLongAreRefusedAndChangeNothing)
{
    kf::testing::writeHardwareRows({row(kClassA, "Scanner #2", "Fast Scan", "9"), row(kClassC, "Plain", "Plain", "9")});
    ASSERT_EQ(handler->RefreshHardware(2), S_OK);
    const auto before = descriptions();
    // One byte over the limit: 79 bytes are accepted further down.
    const std::string longUser(80, 'u');
    // The class text has 38 bytes, so 260 - 38 - 1 = 221 bytes of host, the backslash and the
    // class make exactly 260.
    const std::string longDevice = std::string(260 - kClassA.size() - 1, 'h') + "\\" + kClassA;
    ASSERT_EQ(longDevice.size(), 260u) << "fixture: one byte over the device text's limit";
    EXPECT_EQ(handler->HardwareLock(kClassA, longUser, 7, 0), E_INVALIDARG);
    EXPECT_EQ(handler->LocalHardwareLock(kClassA, longUser), E_INVALIDARG);
    EXPECT_EQ(handler->HardwareLock(longDevice, "anna", 7, 0), E_INVALIDARG);
    EXPECT_EQ(handler->HardwareRelease(longDevice), E_INVALIDARG);
    EXPECT_EQ(descriptions(), before);

    const std::string longestUser(79, 'u');
    // The host is matched without regard to case: "PC" finds the record of "pc". A cookie other
    // than 0 only marks the device as held.
    EXPECT_EQ(handler->HardwareLock("PC\\" + kClassA, longestUser, 7, 0), S_OK);
    EXPECT_EQ(handler->runningScanJobs(), 0u) << "cookie 7 starts no job";
    auto after = descriptions();
    // The lock adds 4 to the flags, so 9 becomes 13, and the user takes the place of "Unknown
    // User".
    EXPECT_EQ(after[0], "pc\\" + kClassA + "\\Scanner #2\\FastScan#2\\" + longestUser + " 13");
    EXPECT_EQ(after[1], before[1]);

    // A refresh keeps who holds a device that the service still reports locked.
    kf::testing::writeHardwareRows({row(kClassA, "Scanner #2", "Fast Scan", "D"), row(kClassC, "Plain", "Plain", "9")});
    // The rows carry no user, so the name can only come from the table before. "D" is 13, the
    // flags of a locked device.
    ASSERT_EQ(handler->RefreshHardware(2), S_OK);
    EXPECT_EQ(descriptions()[0], after[0]);

    EXPECT_EQ(handler->LocalHardwareLock(kClassC, "TWAIN"), S_OK);
    // The same fallback as in the handler's text, so the test also passes for an account without a
    // name.
    const std::string account = kf::core::userName().empty() ? "Logged on User" : kf::core::userName();
    EXPECT_EQ(descriptions()[1], "pc\\" + kClassC + "\\Plain\\Plain\\" + account + " using Twain 13");
    // The text is searched for the interface names and not copied: both WIA and ISIS are found and
    // "and" is dropped. The new user text replaces the Twain one.
    EXPECT_EQ(handler->LocalHardwareLock(kClassC, "WIA and ISIS"), S_OK);
    EXPECT_EQ(descriptions()[1], "pc\\" + kClassC + "\\Plain\\Plain\\" + account + " using WIA using ISIS 13");

    // Release undoes both parts of the lock: the user is "Unknown User" again and the flags go
    // back to 9.
    EXPECT_EQ(handler->HardwareRelease(kClassA), S_OK);
    EXPECT_EQ(descriptions()[0], before[0]);
    EXPECT_EQ(handler->HardwareLock("other\\" + kClassA, "anna", 7, 0), S_OK) << "no such device: nothing happens";
    EXPECT_EQ(descriptions()[0], before[0]);
}

TEST_F(TrayHandlerTest, CookieZeroStartsOneScanJobThatEndsThroughTheTrayWindow)
{
    // Switched on before anything else, because the test follows the scan job only through the
    // lines it logs.
    module.configureLog({true, 1'000'000, logFile});
    kf::testing::writeHardwareRows({row(kClassA, "Scanner #2", "Fast Scan", "9")});
    ASSERT_EQ(handler->RefreshHardware(1), S_OK);
    ASSERT_EQ(handler->Initialize(0x0100007F), S_OK);
    // The tray window and its procedure live on the GUI thread (this one): the waits run its loop.
    ASSERT_TRUE(kf::ui::testing::waitUntil([&] { return handler->trayWindow() != nullptr; }, std::chrono::seconds(10)));

    // Cookie 0 is what starts a scan job; with cookie 7 the same call starts none.
    EXPECT_EQ(handler->HardwareLock(kClassA, "anna", 0, 0x0100007F), S_OK);
    EXPECT_TRUE(kf::ui::testing::waitUntil(
        [&] { return occurrences(logText(), "CTrayHandler::ScanThread() FINISHED") >= 1; }, std::chrono::seconds(10)));
    // Read once, after the ending was logged, so the checks below all look at the same text.
    const std::string text = logText();
    EXPECT_EQ(occurrences(text, "CTrayHandler::ScanThread() START"), 1);
    EXPECT_EQ(occurrences(text, "CTrayHandler::ScanThread() FINISHED"), 1);
    // No scan process is registered here: the job of that device ends with the creation error.
    EXPECT_NE(text.find("'FastScan#2': Unknown error [0x80040154]"), std::string::npos) << text;
    EXPECT_EQ(handler->runningScanJobs(), 0u) << "the job left the list when it ended";

    // The ending waits for the user thread, whose window closes on the GUI thread: as in the tray program,
    // the call comes from a plain thread while the GUI thread runs its loop.
    EXPECT_EQ(callWhileServingTheGuiThread([&] { return handler->UnInitialize(); }), S_OK);
    EXPECT_EQ(handler->trayWindow(), nullptr) << "the user thread ended with its window";
    EXPECT_EQ(notifier->take().back(), "ends");
}

TEST_F(TrayHandlerTest, RefreshRacingReadersSeeWholeTables)
{
    kf::testing::writeHardwareRows({row(kClassA, "Scanner #2", "Fast Scan", "9"), row(kClassB, "Other", "Other", "9"),
                                    row(kClassC, "Plain", "Plain", "9")});
    ASSERT_EQ(handler->RefreshHardware(3), S_OK);
    const auto expected = descriptions();
    // Each whole description with its flags is one entry, so a record mixed from two tables would
    // not be found in the set.
    const std::set<std::string> valid(expected.begin(), expected.end());
    std::atomic<bool> done{false};
    std::thread refresher([&] {
        // The negative count keeps the notifier and the windows out of it, so the race is only
        // between rebuilding the table and reading it.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(handler->RefreshHardware(-3), S_OK);
        done = true;
    });
    int reads = 0;
    int wrong = 0;
    int partial = 0;
    while (!done) {
        LONG count = 0;
        handler->GetCount(&count);
        // The rows never change, so any count but 3 would be a table caught while it was being
        // filled.
        if (count != 3) ++partial;
        for (LONG i = 0; i < count; ++i) {
            BSTR descr;
            LONG flags = 0;
            // Count and record are read in separate calls, so the table may be exchanged between
            // them. Both tables hold the same rows, so each answer must still be one of the known
            // texts.
            if (handler->GetHardwareInfo(i, &descr, &flags) == S_OK && !valid.count(descr + " " + std::to_string(flags)))
                ++wrong;
            ++reads;
        }
    }
    // Joined before the final checks, so no refresh is running when the table is read for the last
    // time.
    refresher.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(partial, 0) << "a table being rebuilt is never what readers see";
    EXPECT_EQ(descriptions(), expected);
}

TEST_F(TrayHandlerTest, ThePanelFollowsTheTableAndClosesOnCancel)
{
    RecordingPanel::tables.clear();
    RecordingPanel::events.clear();
    // This call also shows that an empty table leaves no half-made panel behind: the next call
    // below makes one and does not close one.
    handler->ShowPanel(false);
    EXPECT_EQ(module.panelWindow.load(), nullptr) << "no panel over an empty table";
    kf::testing::writeHardwareRows({row(kClassA, "Scanner #2", "Fast Scan", "9"), row(kClassB, "Other", "Other", "9")});
    ASSERT_EQ(handler->RefreshHardware(2), S_OK);
    handler->ShowPanel(false);
    const HWND panel = module.panelWindow.load();
    ASSERT_NE(panel, nullptr) << "the panel enters itself as the module's panel window";
    ASSERT_EQ(RecordingPanel::tables.size(), 1u);
    EXPECT_EQ(RecordingPanel::tables[0].size(), 2u) << "the panel is made with the table";

    // The service now reports the devices the other way round: the panel gets the new table.
    kf::testing::writeHardwareRows({row(kClassB, "Other", "Other", "9"), row(kClassA, "Scanner #2", "Fast Scan", "9")});
    ASSERT_EQ(handler->RefreshHardware(2), S_OK);
    // At least two: the table the panel was made with and the one the refresh sent. Only the last
    // is compared, so further updates would do no harm.
    ASSERT_GE(RecordingPanel::tables.size(), 2u);
    EXPECT_EQ(kf::core::fieldText(RecordingPanel::tables.back()[0].name), "Other");

    // With a panel open, the same call works as a toggle. It ends in the cancel command, whose
    // handling destroys the window and clears the module's entry.
    handler->ShowPanel(false);
    EXPECT_FALSE(IsWindow(panel)) << "a second call without the event closes the panel";
    EXPECT_EQ(module.panelWindow.load(), nullptr);
}

TEST_F(TrayHandlerTest, TheStatusWindowIsMadeOnceAndOnlyHides)
{
    handler->ShowStatus();
    const HWND status = module.statusWindow.load();
    ASSERT_NE(status, nullptr);
    // The second call finds the window that is already there, so the handle in the module stays
    // the same.
    handler->ShowStatus();
    EXPECT_EQ(module.statusWindow.load(), status);
    EXPECT_EQ(SendMessage(status, WM_STATUSUPDATE, 0x33330006, 40), 0) << "no stop asked for";
    EXPECT_EQ(handler->UnInitialize(), S_OK);  // sends it WM_CLOSE
    // The window outlives UnInitialize and the module's entry still names it, so other users of
    // that handle do not meet a dead window.
    EXPECT_TRUE(IsWindow(status)) << "hidden, not destroyed";
    EXPECT_EQ(module.statusWindow.load(), status);
}

} // namespace
