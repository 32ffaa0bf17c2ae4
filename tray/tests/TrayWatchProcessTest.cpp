// TrayWatch as the device service meets it: started by activation on the private bus, driven through its
// handler's proxy, and ending by itself once no client holds a handler.
#include "interfaces/IHardwareStatus.h"
#include "interfaces/ITrayHandler.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "tray/tests/TrayTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The two classes of the rows written in SetUp. The class is the first field of a row and comes
// back as the second part of a handler's hardware description, so the expected text is built from
// the same constant.
const std::string kClassA = "{A0000000-0000-0000-0000-000000000001}";
const std::string kClassB = "{A0000000-0000-0000-0000-000000000002}";

// The TrayWatch that runs below this test's KEYFOLD_ROOT; 0 when none does.
int trayWatchPid()
{
    // Several test programs may each run a TrayWatch of their own, so the name alone does not
    // identify one. The environment it was started with tells which root it belongs to.
    const std::string root = "KEYFOLD_ROOT=" + kf::core::keyfoldRoot().string();
    for (const auto& process : kf::core::listProcesses()) {
        if (process.name != "TrayWatch") continue;
        // If the process has gone or its environment cannot be read, the text stays empty, nothing
        // matches and the search goes on.
        std::ifstream environ("/proc/" + std::to_string(process.pid) + "/environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        // Entries in /proc environ end with a NUL byte. Searching with it compares the whole
        // value, so a root /tmp/a does not match a program running below /tmp/ab.
        if (text.find(root + '\0') != std::string::npos) return process.pid;
    }
    return 0;
}

// Polls until the process has no start time any more; false when it is still there after the
// limit.
bool waitForEnd(int pid, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (kf::core::processStartTime(pid)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// OpenEvent opens an existing event and does not create one, so asking leaves no event behind. The
// handle is closed at once because an open handle would itself keep the named event alive and
// spoil the later check that it is gone.
bool eventExists(const char* name)
{
    const HANDLE event = OpenEvent(SYNCHRONIZE, FALSE, name);
    if (event) CloseHandle(event);
    return event != 0;
}

class TrayWatchProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body, so without a bus nothing is registered or
        // started.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The interfaces' remoting is set up in this process because the tests call the handler in
        // another program through its proxy.
        registerTrayHandlerRemoting();
        registerHardwareStatusRemoting();
        // Activation finds the program by its class, so the registration has to be complete before
        // the first createHandler.
        ASSERT_EQ(kf::testing::runProgram({TRAYWATCH_PATH, "-RegServer"}), 0);
        ASSERT_TRUE(kf::testing::registerHardwareServer());
        // Two rows, so a refreshed handler counts 2. In the first one the name and the short name
        // both hold a blank, which the description treats differently.
        kf::testing::writeHardwareRows({kClassA + "|pc|Scanner #2|Fast Scan|16777343|9",
                                        kClassB + "|pc|Plain|Plain|16777343|9"});
    }

    // Asks for a local server, so the handler lives in TrayWatch and the program is started if
    // none runs. A failure is only noted here, since ASSERT cannot be used in a function that
    // returns a value; callers therefore test the pointer before using it.
    ComPtr<ITrayHandler> createHandler()
    {
        ComPtr<ITrayHandler> handler;
        EXPECT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, handler.putVoid()),
                  S_OK);
        return handler;
    }
};

TEST_F(TrayWatchProcessTest, ServesTheHandlerAndEndsAfterTheLastRelease)
{
    auto handler = createHandler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->Initialize(0x0100007F), S_OK);
    EXPECT_EQ(handler->RefreshHardware(2), S_OK);
    LONG count = 0;
    EXPECT_EQ(handler->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    BSTR descr;
    LONG flags = 0;
    EXPECT_EQ(handler->GetHardwareInfo(0, &descr, &flags), S_OK);
    // Made from row 0: host, class and name are taken over as they stand, while the short name
    // "Fast Scan" loses its blank and gets "#2".
    EXPECT_EQ(descr, "pc\\" + kClassA + "\\Scanner #2\\FastScan#2\\Unknown User");
    // With two entries the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(handler->GetHardwareInfo(2, &descr, &flags), E_INVALIDARG);
    BSTR sid;
    EXPECT_EQ(handler->GetInteractiveUserSID(&sid), S_OK);
    EXPECT_EQ(sid, kf::core::userSidText());

    // The id has to be taken while the handler is held; after the release the program may be gone
    // and could no longer be found.
    const int pid = trayWatchPid();
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(eventExists("KF4Active"));
    EXPECT_TRUE(eventExists("TRAYWATCH_IS_ACTIVE"));

    // The clock is read before the release, so the measured time covers the whole idle period.
    // Read afterwards, it could come out short and fail the lower bound.
    const auto released = Clock::now();
    handler = nullptr;
    ASSERT_TRUE(waitForEnd(pid, std::chrono::seconds(20))) << "TrayWatch must end by itself";
    // The program has to linger after the last release instead of ending with it; the next test
    // relies on that pause.
    EXPECT_GE(Clock::now() - released, std::chrono::milliseconds(1200));
    EXPECT_FALSE(eventExists("KF4Active"));
    EXPECT_FALSE(eventExists("TRAYWATCH_IS_ACTIVE"));
}

TEST_F(TrayWatchProcessTest, AHandlerTakenWhileIdleKeepsTheProgram)
{
    auto handler = createHandler();
    ASSERT_TRUE(handler);
    const int pid = trayWatchPid();
    ASSERT_NE(pid, 0);
    // Released first and created in a separate statement, so that the program really has no client
    // for a moment. Assigning the new handler directly would keep the old one alive until the new
    // one exists.
    handler = nullptr;
    handler = createHandler();  // well inside the idle time
    ASSERT_TRUE(handler);
    EXPECT_EQ(trayWatchPid(), pid) << "the same program serves the new handler";
    // Long enough for an idle period begun at the first release to run out; the new handler must
    // have called it off.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // longer than the idle time
    // Starts at -1 so that the expected 0 can only come from the call. The table is empty because
    // nothing refreshed it in this program.
    LONG count = -1;
    EXPECT_EQ(handler->GetCount(&count), S_OK) << "still served after the idle time";
    EXPECT_EQ(count, 0);

    // The idle period starts afresh with this release; what passed after the earlier one does not
    // count.
    const auto released = Clock::now();
    handler = nullptr;
    ASSERT_TRUE(waitForEnd(pid, std::chrono::seconds(20)));
    EXPECT_GE(Clock::now() - released, std::chrono::milliseconds(1200));
}

TEST_F(TrayWatchProcessTest, SimulateRefreshesTheTableAndStandAloneDoesNot)
{
    const auto log = kf::core::keyfoldRoot() / "switches.log";
    // The log settings are written before the program starts, since the test follows the program's
    // progress through its log alone.
    auto key = kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\TrayWatch");
    key.writeDword("LogEnabled", 1);
    key.writeString("LogFile", log.string());
    const struct {
        const char* option;
        bool refreshes;
    } cases[] = {
        {"-Simulate", true},     // Initialize and RefreshHardware with 0x9999
        {"/standalone", false},  // Initialize with 0x7777 only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // A log left by the previous case would already hold the awaited lines and end the waits
        // too early.
        std::filesystem::remove(log);
        const int pid = kf::testing::startProgram({TRAYWATCH_PATH, c.option});
        ASSERT_GT(pid, 0);
        // The user thread runs once Initialize has run, and the class was registered before that.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        // The log does not exist until the program has written to it, which counts as empty text.
        auto text = [&] { return std::filesystem::exists(log) ? kf::core::readFile(log) : std::string(); };
        while (text().find("GenerateDefaults END") == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The wait above also ends at the deadline, so the line is checked again to tell the two
        // apart.
        ASSERT_NE(text().find("GenerateDefaults END"), std::string::npos);
        // The refresh's own call out serves incoming calls meanwhile, so it is waited for by its last line;
        // without a refresh, an answered call means the steps before the message loop are all done.
        while (c.refreshes && text().find("RefreshHardware FINISHED") == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto handler = createHandler();
        ASSERT_TRUE(handler);
        LONG count = -1;
        EXPECT_EQ(handler->GetCount(&count), S_OK);
        EXPECT_EQ(trayWatchPid(), pid) << "the running program serves the client";
        const std::string written = text();
        // 39321 is 0x9999 in decimal. The line end in the search text makes the whole number
        // match, not just its first digits.
        EXPECT_EQ(written.find("CTrayHandler::RefreshHardware 39321\r\n") != std::string::npos, c.refreshes);
        EXPECT_EQ(written.find("CTrayHandler::RefreshHardware FINISHED") != std::string::npos, c.refreshes);
        // Released while the program still runs, as the release has to reach the handler there.
        handler = nullptr;
        ::kill(pid, SIGKILL);  // the in-process handler keeps the program running
        // Collects the killed child before the next case starts its own program, so that
        // trayWatchPid cannot meet two of them.
        kf::testing::waitProgram(pid);
    }
}

TEST_F(TrayWatchProcessTest, ALaterStartFromTheDesktopHandsOverToTheRunningTrayAndEnds)
{
    auto handler = createHandler();  // the tray program as the device service starts it, by activation
    ASSERT_TRUE(handler);
    ASSERT_EQ(handler->Initialize(0x0100007F), S_OK);
    const int pid = trayWatchPid();
    ASSERT_NE(pid, 0);
    // timeout ends a command that still runs after 60 seconds and then answers 124, so a later
    // start that hangs fails the status check instead of blocking the test.
    const struct {
        const char* why;
        std::vector<std::string> command;
    } cases[] = {
        {"a second autostart", {"timeout", "60", TRAYWATCH_PATH}},
        {"the menu entry", {"timeout", "60", TRAYWATCH_PATH, "-Configure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto start = Clock::now();
        const auto run = kf::testing::runProgramCapturing(c.command);
        EXPECT_EQ(run.status, 0) << "the later start ends by itself, not by the time-out (124): " << run.err;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
        // The handler is held throughout, so the first program cannot have ended by idling between
        // the two starts.
        EXPECT_EQ(trayWatchPid(), pid) << "the running tray program stays the only one";
    }
    handler = nullptr;
    // The hand-overs must leave nothing behind that keeps the running program alive once its
    // client is gone.
    ASSERT_TRUE(waitForEnd(pid, std::chrono::seconds(20)));
}

// The tray's start removes documents handed to desktop programs days ago from the private temporary
// folder, and leaves those of the last days there.
TEST_F(TrayWatchProcessTest, ItsStartRemovesOldHandedDocumentsAndSaysHowMany)
{
    namespace fs = std::filesystem;
    const fs::path temp = kf::core::ensureFolder(kf::core::Folder::Temp);
    const auto now = fs::file_time_type::clock::now();
    // The limit is 3 days, which is 72 hours: 100 hours lie beyond it and 2 hours well within.
    for (const auto& [name, age] : {std::pair{"old scan.pdf", std::chrono::hours(100)}, std::pair{"new scan.pdf", std::chrono::hours(2)}}) {
        kf::core::writeFileAtomically(temp / name, "document");
        // Set after the write, because writing the file gives it the current time.
        fs::last_write_time(temp / name, now - age);
    }
    const fs::path log = kf::core::keyfoldRoot() / "tray.log";
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\TrayWatch").writeString("LogFile", log.string());
    // This activation starts the program, so the aged files and the log setting must be in place
    // by now.
    auto handler = createHandler();
    ASSERT_TRUE(handler);
    const int pid = trayWatchPid();
    ASSERT_NE(pid, 0);
    // The count is part of the expected text: 1 means that the new document was not counted as
    // removed.
    const std::string said = "TrayWatch: 1 document(s) older than 3 days removed from " + temp.string();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The handler can be in use before the clean-up has written its line, so the line is waited
    // for before the folder is looked at.
    while (!(fs::exists(log) && kf::core::readFile(log).find(said) != std::string::npos) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE((fs::exists(log) ? kf::core::readFile(log) : std::string()).find(said), std::string::npos);
    EXPECT_FALSE(fs::exists(temp / "old scan.pdf"));
    EXPECT_TRUE(fs::exists(temp / "new scan.pdf"));
    handler = nullptr;
    ASSERT_TRUE(waitForEnd(pid, std::chrono::seconds(20)));
}

} // namespace
