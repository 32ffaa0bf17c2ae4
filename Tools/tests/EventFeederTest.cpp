// EventFeeder as a real program on the private bus: a device table server answers as HardwareStatus, the
// recording tray of the device service's tests as TrayHandler, and the test holds "KF4Active" as a
// running tray program does.
#include "interfaces/IHardwareStatus.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "tray/tests/TrayTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int run(const std::vector<std::string>& arguments) { return kf::testing::runProgram(arguments); }

// The exit codes as the caller sees them (the process status keeps the low 8 bits).
constexpr int kTrayNotRunning = 255, kUsage = 254, kNoTrayHandler = 253, kNoHardwareStatus = 249;

// Each test starts with a registered hardware server but neither a running tray program nor a
// registered TrayHandler. A test adds these with trayRuns() and registerTray(), or takes the
// server away, to choose how far the feeder gets.
class EventFeederTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip ends SetUp here and the test body is not run, but TearDown still is; m_active is
        // then 0 and nothing is closed.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        registerHardwareStatusRemoting();
        ASSERT_TRUE(kf::testing::registerHardwareServer());
        // The number of rows matters: the delivery test expects it, negated, as the count of the
        // refresh.
        kf::testing::writeHardwareRows({"{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F01}|host|Desk|Desk|0|9",
                                        "{5E1A0C11-7B2D-4E3F-9A41-0B1C2D3E4F02}|host|Copier|Copier|0|9"});
        // The started programs inherit this environment, so the Qt ones need no display.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override
    {
        if (m_active) CloseHandle(m_active);
    }

    // A manual-reset event, set from the start: it stays set however many programs wait on it. The
    // handle has to stay open while the feeder runs, so it is closed only in TearDown.
    void trayRuns() { m_active = CreateEvent(nullptr, TRUE, TRUE, "KF4Active"); }
    // A failed ASSERT leaves only this helper; the calling test goes on and fails later for want
    // of a tray.
    static void registerTray() { ASSERT_EQ(run({RECORDING_TRAY, "-RegServer"}), 0); }
    static std::string trayLog()
    {
        // Before the first call is recorded there is no file; the empty string then gives offset
        // 0.
        const fs::path file = kf::core::keyfoldRoot() / "recording-tray.log";
        std::error_code error;
        return fs::exists(file, error) ? kf::core::readFile(file) : std::string();
    }
    // The feeder's calls among the recording tray's lines from the given offset on (the service's own
    // refreshes have a positive count), without their pid.
    static std::vector<std::string> trayCalls(std::size_t from)
    {
        std::vector<std::string> calls;
        const std::string log = trayLog();
        std::size_t at = from;
        while (at < log.size()) {
            const auto end = log.find('\n', at);
            const std::string line = log.substr(at, end - at);
            // Cuts off the pid and the blank: "4711 RefreshHardware -2" becomes "RefreshHardware
            // -2". In a line without a blank, npos + 1 is 0 and the whole line stays.
            const std::string call = line.substr(line.find(' ') + 1);
            if (call.starts_with("RefreshHardware -") || call.starts_with("EventNotification ")) calls.push_back(call);
            // A last line without a line feed is still read, and the offset then moves to the end
            // of the log so that the loop stops.
            at = end == std::string::npos ? log.size() : end + 1;
        }
        return calls;
    }

    kf::testing::TempRoot m_root;
    HANDLE m_active = 0;
};

struct FeedCase {
    const char* why;
    std::vector<std::string> arguments;  // after the program path
    std::string event;
};

// A run must make exactly two calls, the refresh first and the event second, and end with 0.
TEST_F(EventFeederTest, DeliversTheEventStringAfterAQuietRefresh)
{
    trayRuns();
    registerTray();
    // Must equal the number of rows written in SetUp.
    const LONG count = 2;
    const std::string sep(1, '\x03');
    // The expected strings show the format: the scanner after "#:", then "##" with b, n or u
    // before the button, "#<" before a job file and "#>" before images, which U+0003 separates.
    // With two -i options the first takes "/a.tif", "-i" and "/b.tif", and the second adds its own
    // "#>/b.tif".
    const FeedCase cases[] = {
        {"scanner, button name and job file", {"-s", "Scanner1", "-b", "Scan", "-f", "/jobs/1.txt"}, "EVENTFEEDER#:Scanner1##bScan#</jobs/1.txt"},
        {"neither scanner nor button", {"-f", "/jobs/1.txt"}, "EVENTFEEDER#:UNDEFINED_SCANNER##uUNDEFINED_BUTTON#</jobs/1.txt"},
        {"-b wins over -n", {"-n", "F01", "-b", "Scan", "-i", "/a.tif"}, "EVENTFEEDER#:UNDEFINED_SCANNER##bScan#>/a.tif"},
        {"-n alone", {"-n", "F01", "-i", "/a.tif"}, "EVENTFEEDER#:UNDEFINED_SCANNER##nF01#>/a.tif"},
        {"-f last counts as missing; the images are used", {"-i", "/a.tif", "/b.tif", "-f"}, "EVENTFEEDER#:UNDEFINED_SCANNER##uUNDEFINED_BUTTON#>/a.tif" + sep + "/b.tif" + sep + "-f"},
        {"capitals are no options", {"-S", "X", "-i", "/a.tif"}, "EVENTFEEDER#:UNDEFINED_SCANNER##uUNDEFINED_BUTTON#>/a.tif"},
        {"options after -i are image paths, and still options", {"-i", "/a.tif", "-s", "Name"}, "EVENTFEEDER#:Name##uUNDEFINED_BUTTON#>/a.tif" + sep + "-s" + sep + "Name"},
        {"each -i adds the rest of the line", {"-i", "/a.tif", "-i", "/b.tif"}, "EVENTFEEDER#:UNDEFINED_SCANNER##uUNDEFINED_BUTTON#>/a.tif" + sep + "-i" + sep + "/b.tif#>/b.tif"},
        {"a blank, quote and $ stay in the path", {"-i", "/my \"scans\" $HOME/a.tif"}, "EVENTFEEDER#:UNDEFINED_SCANNER##uUNDEFINED_BUTTON#>/my \"scans\" $HOME/a.tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The log grows over all cases; its size before the run keeps the calls of earlier cases
        // out.
        const std::size_t before = trayLog().size();
        std::vector<std::string> arguments{EVENT_FEEDER};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_EQ(run(arguments), 0);
        const auto calls = trayCalls(before);
        // Must be fatal, since the lines below index both calls.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], "RefreshHardware " + std::to_string(-count));
        EXPECT_EQ(calls[1], "EventNotification " + c.event + " 0x0");
    }
}

TEST_F(EventFeederTest, ExitCodesTellWhatFailed)
{
    const std::string feeder = EVENT_FEEDER;
    // No tray program: -1 whatever else is wrong, except that a help option answers first.
    EXPECT_EQ(run({feeder, "-i", "/a.tif"}), kTrayNotRunning);
    EXPECT_EQ(run({feeder, "-s"}), kTrayNotRunning);
    for (const char* help : {"-h", "/h", "-?", "/?"}) {
        SCOPED_TRACE(help);
        // The image argument is valid, so the usage status can come only from the help option,
        // here even without a tray program. This long usage goes to standard output with CR LF
        // line ends; rfind from position 0 tests for a prefix.
        const auto usage = kf::testing::runProgramCapturing({feeder, "-i", "/a.tif", help});
        EXPECT_EQ(usage.status, kUsage);
        EXPECT_EQ(usage.out.rfind("Usage:\r\nEventFeeder [-s \"Scanner Friendly Name\"]", 0), 0u) << usage.out;
        EXPECT_NE(usage.out.find("\r\n-i     Absolute path to an image on disk"), std::string::npos);
    }
    EXPECT_EQ(run({feeder, "-H"}), kTrayNotRunning) << "a help option in capitals is none";

    // From here one obstacle is changed at a time, so each code can be put down to a single cause.
    trayRuns();
    // Here no images stand in for the missing job file, unlike the delivery case that has -f last
    // and still succeeds.
    EXPECT_EQ(run({feeder, "-s", "X", "-f"}), kUsage) << "no file named";
    EXPECT_EQ(run({feeder, "-i", "/a.tif"}), kNoTrayHandler) << "no TrayHandler is registered";
    // TrayHandler is still not registered, yet the code changes from 253 to 249: a missing
    // HardwareStatus is reported ahead of a missing TrayHandler.
    ASSERT_TRUE(kf::testing::unregisterHardwareServer());
    EXPECT_EQ(run({feeder, "-i", "/a.tif"}), kNoHardwareStatus) << "the device service is not registered";
}

// Without any argument the short usage goes to standard error whether a tray program runs or not, and the
// exit code is the usage code.
TEST_F(EventFeederTest, NoArgumentPrintsTheShortUsageOnStandardError)
{
    // The run without a tray has to come first, because trayRuns() holds the event until TearDown.
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "tray program running" : "no tray program");
        if (running) trayRuns();
        const auto usage = kf::testing::runProgramCapturing({EVENT_FEEDER});
        EXPECT_EQ(usage.status, kUsage);
        EXPECT_EQ(usage.out, "");
        EXPECT_EQ(usage.err.rfind("usage: EventFeeder ", 0), 0u) << usage.err;
        for (const char* expected : {"-s SCANNER", "-b EVENT", "-n NUMBER", "-f JOBFILE", "-i IMAGE", "exit codes: 0 ",
                                 "255 no tray program", "254 usage", "253 ", "251 ", "249 ",
                                 "example: /usr/lib/keyfold4/EventFeeder -s \"Keyfold Virtual Scanner\" -b \"Scan to folder\" -i "})
            EXPECT_NE(usage.err.find(expected), std::string::npos) << expected;
    }
}

// The missing server makes the order visible: a value refused up front gives 254, while one that
// got as far as the bus would give 249, the low 8 bits of -7 (256 - 7).
TEST_F(EventFeederTest, RefusesValuesThatWouldChangeWhichEventOrFileIsMeantBeforeAnyBusCall)
{
    trayRuns();  // and no device service: a bus call would end with -7
    ASSERT_TRUE(kf::testing::unregisterHardwareServer());
    const std::string feeder = EVENT_FEEDER;
    // Each value holds a separator of the event string or a control character. The scanner
    // "Desk##bOther", for one, would give "EVENTFEEDER#:Desk##bOther##uUNDEFINED_BUTTON#>/a.tif",
    // where the first "##" is followed by a button that was never given with -b.
    const struct { const char* why; std::vector<std::string> arguments; } cases[] = {
        {"## in the scanner names another button", {"-s", "Desk##bOther", "-i", "/a.tif"}},
        {"#< in the button names a job file", {"-b", "Scan#</etc/passwd", "-i", "/a.tif"}},
        {"#> in the button number adds images", {"-n", "F01#>/x.tif", "-i", "/a.tif"}},
        {"#> in a job file path", {"-f", "/jobs/1.txt#>/x.tif"}},
        {"#< in an image path", {"-i", "/a.tif#</jobs/2.txt"}},
        {"U+0003 splits one image into two", {"-i", std::string("/a.tif\x03/b.tif")}},
        {"a line feed in the scanner", {"-s", "Desk\nOther", "-i", "/a.tif"}},
        {"a carriage return in an image", {"-i", "/a.tif\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> arguments{feeder};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(run(arguments), kUsage);
    }
    // The failure is the proof here: 249 instead of 254 means that the path passed the check and
    // the feeder went on to the absent service. "##" is refused in a scanner name but not in a
    // path, which comes after the scanner and button.
    EXPECT_EQ(run({feeder, "-i", "/scans/a##b.tif"}), kNoHardwareStatus) << "\"##\" in a path is harmless and kept";
}

} // namespace
