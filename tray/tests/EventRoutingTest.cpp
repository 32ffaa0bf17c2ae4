// Event routing in the handler of this process: the hardware table comes from the device table test
// server over the private bus, the profiles from the real settings store, the device objects from the
// virtual scanner; a recording window stands in for the module's tray window and the panel.
#include "interfaces/TrayMessages.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ipc/testing/RoundTrip.h"
#include "platform/registry/Registry.h"
#include "platform/sane/SaneDevice.h"
#include "shared/ResourceStrings.h"
#include "tray/EventRouting.h"
#include "tray/ExeModule.h"
#include "tray/TrayHandler.h"
#include "tray/tests/TrayTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace kf::tray;
namespace fs = std::filesystem;

namespace {

// SANE reads its configuration once, when the first device object of the process starts it.
const bool kSaneConfigured = [] { return ::setenv("SANE_CONFIG_DIR", KF_SANE_CONFIG_DIR, 1) == 0; }();

const std::string kDesk = "{B0000000-0000-0000-0000-0000000000D1}";   // a virtual scanner: Scan, Copy, Email
const std::string kGhost = "{B0000000-0000-0000-0000-0000000000E9}";  // in no table, no device object
const std::string kSane = "{3F1C7B52-8E4D-4A69-9C0B-2D5E7A1F6B34}";   // the SANE device object's class
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";
// 0x0100007F is 16777343 in decimal, the same number that row() writes as text into the fifth
// field. The two must change together, or the table's records would no longer carry this host's
// address.
constexpr LONG kHost = 0x0100007F;
// Neither the undefined link nor the STI client's internal one, so an event with this link takes
// the ordinary way and starts a scan job.
const std::string kFolderLink = "{A1B2C3D4-0000-0000-0000-000000000001}{A1B2C3D4-0000-0000-0000-000000000002}{Folder}";

// One line of the hardware table, its six fields parted by "|". The name fills the third and the
// fourth field: for "Route Desk" with flags "9" the line ends in "|pc|Route Desk|Route
// Desk|16777343|9".
std::string row(const std::string& clsid, const std::string& name, const char* flags)
{
    return clsid + "|pc|" + name + "|" + name + "|16777343|" + flags;
}

// What reached the recording window.
struct Seen {
    std::uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::optional<ScanJobRecord> job;  // the record posted with WM_MANUALBUTTONPRESS
    // Copied while the message is being handled, because the sender's pointer need not stay valid
    // after the call returns.
    std::string text;                  // the text a reply message points to
};

// Answers S_OK to every call and leaves the BOOL results untouched. Only DeviceEvent is recorded,
// so a test can tell a button event from the other notices, which would pass here without a trace.
class RecordingNotifier final : public kf::com::ComObject<RecordingNotifier, IDeviceActivity> {
public:
    HRESULT DeviceNotice(const BSTR&, BOOL*) override { return S_OK; }
    HRESULT DeviceEvent(const BSTR& device, BOOL*) override
    {
        events.push_back(device);
        return S_OK;
    }
    HRESULT DevicePresent(const BSTR&, BOOL*) override { return S_OK; }
    HRESULT TrayEnds(BOOL*) override { return S_OK; }
    std::vector<std::string> events;
};

// Each test gets its own module, handler and recording window, a table of three records and three
// event profiles for "Route Desk". The profiles cover the three kinds of link: a folder, the STI
// client and none.
class EventRoutingTest : public ::testing::Test {
protected:
    // Lies above WM_USER, so the window's filter records it like the messages of the tray itself.
    static constexpr std::uint32_t kReply = 0x8123;

    void SetUp() override
    {
        // The skip returns from SetUp before the window exists, and TearDown still runs
        // afterwards. That is why TearDown checks the window first.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        kf::shared::SetResourceModule("TrayWatch");
        registerHardwareStatusRemoting();
        ASSERT_TRUE(kf::testing::registerHardwareServer());
        const fs::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
        fs::create_directories(scanners);
        kf::core::writeFileAtomically(scanners / "Desk.ini",
                                      "[Device]\nClassId=" + kDesk + "\nName=Route Desk\nButtons=Scan,Copy,Email\n");
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, VIRTUAL_SCANNER_MODULE}), 0);
        // The test thread plays the main thread: it creates the window below and empties its
        // message queue in take().
        module.setMainThreadId(kf::core::currentThreadId());
        // The profiles are the test's own: the refresh below makes no defaults for the fixture's scanners.
        module.setProfilesFolder(kf::core::ensureFolder(kf::core::Folder::UserAppData) / "No profiles");
        // The window procedure turns each message into a Seen. It runs inside DispatchMessage for
        // posted messages and directly inside the call for messages sent from this thread.
        window = kf::msg::createWindow([this](HWND, std::uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            Seen seen{message, wParam, lParam, std::nullopt, {}};
            if (message == WM_MANUALBUTTONPRESS)
                if (auto job = kf::msg::takePayload<ScanJobRecord>(lParam)) seen.job = *job;
            // Only for kReply is lParam known to point to text; with other messages it may be a
            // plain number or a record, and reading it as a string would crash.
            if (message == kReply && lParam) seen.text = reinterpret_cast<const char*>(lParam);
            // A queued status line announces itself to the tray window; what the routing posts is recorded.
            if (message >= WM_USER && message != WM_STATUSQUEUED) this->seen.push_back(std::move(seen));
            return 0;
        });
        ASSERT_NE(window, nullptr);
        // From here on, whatever the handler posts to the tray window lands in the recorder.
        module.trayWindow = window;
        module.hostAddress = kHost;
        handler = CTrayHandler::make();
        // The factory hands out the same object at each request, so all button events end up in
        // the one list the tests read.
        handler->setNotifierFactory([this] { return ComPtr<IDeviceActivity>(notifier.get()); });
        // The order matters: index 0 is "Route Desk", 1 is "Route Desk Copy" and 2 is "Other". The
        // first two share a class, so tests can tell a lookup by class from one by name, and
        // activeDeviceIndex below refers to these positions.
        kf::testing::writeHardwareRows({row(kDesk, "Route Desk", "9"), row(kDesk, "Route Desk Copy", "9"),
                                        row("{B0000000-0000-0000-0000-0000000000F2}", "Other", "9")});
        ASSERT_EQ(handler->RefreshHardware(-3), S_OK);
        ASSERT_EQ(handler->hardwareTable()->size(), 3u) << "fixture: the table";
        // The key is what an event string names; the second argument is the display name, which
        // injected strings may use instead. "Scan" starts a job, "Copy" sets the STI client's
        // event, and "Email" has no destination and leads to the configure path.
        writeEvent("Scan", "Scan to folder", kFolderLink);
        writeEvent("Copy", "Copy for the STI client", "keyfold4_internal:sticlient");
        writeEvent("Email", "Not set", "<UNDEFINED>");
    }
    void TearDown() override
    {
        if (window) DestroyWindow(window);
    }

    // Writes the profile where the routing looks for it: under the current user, by device name,
    // then "EventProfiles", then the event key. A second call with the same key replaces the
    // values, which a later test uses to turn "Copy" into a folder event.
    static void writeEvent(const std::string& key, const std::string& name, const std::string& link,
                           const std::string& device = "Route Desk")
    {
        auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + device + "\\EventProfiles\\" + key);
        event.writeString("Name", name);
        event.writeString("Link", link);
        event.writeDword("Flags", 0);
    }
    // Everything posted to the window so far, handled.
    std::vector<Seen> take()
    {
        // The loop ends when the queue is empty, so nothing posted before the call is left for the
        // next one. Messages sent rather than posted were recorded earlier and therefore come
        // first in the result.
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        // Hands the list over and leaves an empty one, so each take() returns only what arrived
        // since the last.
        return std::exchange(seen, {});
    }
    // The handled argument works both ways: its value on entry can ask for configuration, and a
    // routed button event comes back with 1 in it.
    HRESULT notify(const std::string& text, LONG* handled) { return handler->EventNotification(text, handled); }

    // Members are destroyed in reverse order, so the module declared first outlives the handler.
    CExeModule module;
    HWND window = nullptr;
    std::vector<Seen> seen;
    ComPtr<CTrayHandler> handler;
    ComPtr<RecordingNotifier> notifier = RecordingNotifier::make();
};

TEST_F(EventRoutingTest, AnOrdinaryProfileStartsOneJobForTheFirstRecordOfTheClass)
{
    LONG handled = 0;
    // Without a unit part only the class selects the record. Two records have this class, and the
    // first in table order must win.
    ASSERT_EQ(notify(kDesk + "!Scan!0", &handled), S_OK);
    EXPECT_EQ(handled, 1);
    const auto posted = take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_MANUALBUTTONPRESS);
    EXPECT_EQ(posted[0].wParam, 0x9999u);
    ASSERT_TRUE(posted[0].job) << "the scan job record travels with the message";
    EXPECT_EQ(kf::core::fieldText(posted[0].job->hardware.name), "Route Desk") << "the first record of the class";
    EXPECT_EQ(kf::core::fieldText(posted[0].job->eventName), "Scan");
    // Marks a job started by an event string; a calibration scan carries 0xFFFF in the same field.
    EXPECT_EQ(posted[0].job->eventIndex, 0xFFFEu);
    EXPECT_EQ(posted[0].job->peerAddress, kHost);
    EXPECT_EQ(posted[0].job->deviceAddress, kHost);

    // With a unit part, the record of that name (with case) is copied.
    handled = 0;
    // The unit part comes between the class and the event. It picks the second record here, which
    // the class alone could never reach.
    ASSERT_EQ(notify(kDesk + "!Route Desk Copy!Scan!0", &handled), S_OK);
    auto unit = take();
    ASSERT_EQ(unit.size(), 1u);
    ASSERT_TRUE(unit[0].job);
    EXPECT_EQ(kf::core::fieldText(unit[0].job->hardware.name), "Route Desk Copy");
    EXPECT_TRUE(notifier->events.empty()) << "a job is no button event for the notifier";
}

TEST_F(EventRoutingTest, AConfigureRequestShowsThePanelForTheDevicesEvent)
{
    // The event string is the same as in the test before, and its profile would start a job. Only
    // the value passed in through handled makes the routing show the panel instead.
    LONG handled = kConfigureRequest;
    ASSERT_EQ(notify(kDesk + "!Scan!0", &handled), S_OK);
    EXPECT_EQ(handled, 1);
    const auto posted = take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_TRAY_INTERACTION);
    EXPECT_EQ(posted[0].wParam, 0x7777u);
    EXPECT_EQ(posted[0].lParam, 0x201);
    const auto [clsid, name] = handler->currentEvent();
    EXPECT_EQ(clsid.toString(), kDesk);
    // The handler keeps the device name and the event key joined by "!", so the panel can tell
    // which event to open.
    EXPECT_EQ(name, "Route Desk!Scan");
    // The notifier gets the device name alone, without the event key, and exactly once.
    EXPECT_EQ(notifier->events, (std::vector<std::string>{"Route Desk"}));
}

// Each row: an event string and handled code, and what must follow.
struct RouteCase {
    const char* why;
    std::string text;
    // The value passed in: 0 for a plain press, 0x7777 to ask for configuration.
    LONG handled;
    std::uint32_t message;     // 0: nothing is posted
    std::string currentName;   // after a configure path
    // Empty in the rows that end at the panel, where it isn't checked.
    std::string jobClass;      // the class of a posted job record
};

TEST_F(EventRoutingTest, EventsRouteAsTheirProfilesSay)
{
    // The first three rows reach the panel because no usable link is found, the last because it
    // was asked for, though its link names the STI client. The unknown class has no profile
    // either, yet starts a job, so the lookup of the device is decided before that of the profile.
    const RouteCase cases[] = {
        {"no profile for the key: configure path", kDesk + "!Missing!3", 0, WM_TRAY_INTERACTION, "Route Desk!Missing", ""},
        {"an <undefined> link: configure path", kDesk + "!Email!2", 0, WM_TRAY_INTERACTION, "Route Desk!Email", ""},
        {"with a unit part the name is the unit's", kDesk + "!Some Unit #2!Email!2", 0, WM_TRAY_INTERACTION,
         "Some Unit #2!Email", ""},
        {"a class nobody knows starts a job holding only the class", kGhost + "!Scan!0", 0, WM_MANUALBUTTONPRESS, "",
         kGhost},
        {"the STI client's event, asked for configuration: the panel", kDesk + "!Copy!1", 0x7777, WM_TRAY_INTERACTION,
         "Route Desk!Copy", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A copy, because the call overwrites it and the table is const.
        LONG handled = c.handled;
        ASSERT_EQ(notify(c.text, &handled), S_OK);
        EXPECT_EQ(handled, 1);
        const auto posted = take();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].message, c.message);
        if (c.message == WM_TRAY_INTERACTION) {
            EXPECT_EQ(handler->currentEvent().second, c.currentName);
        }
        if (c.message == WM_MANUALBUTTONPRESS) {
            ASSERT_TRUE(posted[0].job);
            EXPECT_EQ(posted[0].job->hardware.clsid.toString(), c.jobClass);
            // No table record matched, so nothing but the class could be filled in.
            EXPECT_EQ(kf::core::fieldText(posted[0].job->hardware.name), "");
        }
    }
}

TEST_F(EventRoutingTest, TheStiClientsEventIsSetAndNoJobStarts)
{
    // The name is built from the device class, so the STI client and the routing can meet on it
    // without exchanging a handle.
    const std::string name = "Local\\" + kDesk + "KeyfoldEvent";
    LONG handled = 0;
    // A missing event counts as handled too: the call succeeds, and neither a job nor the panel
    // takes its place.
    ASSERT_EQ(notify(kDesk + "!Copy!1", &handled), S_OK) << "without the event nothing is set";
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(take().empty());

    // Manual reset and not set at first. It must exist before the next notification, since the
    // first half of the test shows that the routing doesn't make up for a missing one. Manual
    // reset also keeps it set whoever waits on it.
    const HANDLE event = CreateEvent(nullptr, TRUE, FALSE, name.c_str());  // as the STI client makes it
    ASSERT_NE(event, 0u);
    handled = 0;
    ASSERT_EQ(notify(kDesk + "!Copy!1", &handled), S_OK);
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(take().empty()) << "no job, no panel";
    // Exit code 0 is the proof that the event was set, seen by name from outside this process.
    EXPECT_EQ(kf::testing::runProgram({KF_KFOBJ_PROGRAM, "wait", name, "0"}), 0) << "another process sees it set";
    CloseHandle(event);
}

// The SANE device object over the test backend, which refuses a second open of a device within the
// process as a USB backend refuses an open from another process.
TEST_F(EventRoutingTest, APressOnAScannerThatAnotherScanProgramHoldsStartsNothingAndSaysSo)
{
    // Only this test needs the SANE device object, so it is registered here and not in SetUp.
    ASSERT_EQ(kf::com::runRegistrar({SANE_SCANNER_MODULE}), 0);
    const std::string scanner = "Noname frontend-tester #1";
    writeEvent("Scan", "Scan to folder", kFolderLink, scanner);
    // The scanner has no row in the hardware table. Its name travels as the unit part and also
    // finds the profile written just above.
    const std::string press = kSane + "!" + scanner + "!Scan!0";
    // Counts the matching status lines without removing them. The count therefore adds up over the
    // test: 1 after the refused press, and still 1 at the end if the second press added none.
    const auto inUse = [this] {
        int lines = 0;
        for (const auto& message : module.statusQueue().messages())
            if (std::string(message.text).find("is in use") != std::string::npos) ++lines;
        return lines;
    };
    {
        // Holds the device until the enclosing block ends; its destructor then lets the scanner
        // go. The second press has to come after that block.
        const auto other = kf::sane::SaneDevice::open(kf::sane::SaneLibrary::acquire(), "test:0");  // another scan program
        LONG handled = 0;
        // The press is still reported as handled, although it starts no job; the reason goes to
        // the status queue, not into the result.
        ASSERT_EQ(notify(press, &handled), S_OK);
        EXPECT_EQ(handled, 1);
        EXPECT_TRUE(take().empty()) << "no job while another program holds the scanner";
        EXPECT_EQ(inUse(), 1) << "the user is told why";
    }
    LONG handled = 0;
    ASSERT_EQ(notify(press, &handled), S_OK);
    const auto posted = take();
    ASSERT_EQ(posted.size(), 1u) << "once the other program let the scanner go, the press starts its job";
    EXPECT_EQ(posted[0].message, WM_MANUALBUTTONPRESS);
    // The press that started a job must not add another line.
    EXPECT_EQ(inUse(), 1);
}

TEST_F(EventRoutingTest, OverLongEventStringsAreRefusedWhole)
{
    const std::string event64(64, 'e');
    const std::string unit64(64, 'u');
    const std::string counter32(32, '7');
    // The first three rows have one part just over its limit: 64 characters where 63 fit, or 32
    // where 31 fit. The last is 38+1+63+1+63+1+31+1+60 = 259 characters, which is still allowed as
    // a whole. Split from the right, however, its 60 "x" become the counter, and that is too long.
    const std::string cases[] = {
        kDesk + "!" + event64 + "!0",
        kDesk + "!" + unit64 + "!Scan!0",
        kDesk + "!Scan!" + counter32,
        kDesk + "!" + std::string(63, 'u') + "!" + std::string(63, 'e') + "!" + std::string(31, '1') + "!" +
            std::string(60, 'x'),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        // An arbitrary mark that the routing would not write itself, so any change shows.
        LONG handled = 0x1234;
        EXPECT_EQ(notify(text, &handled), E_INVALIDARG);
        EXPECT_EQ(handled, 0x1234) << "handled is left as it was";
        EXPECT_TRUE(take().empty());
    }
    // The refusal comes before the handler stores an event, so a cut-off name can never reach the
    // panel.
    EXPECT_EQ(handler->currentEvent().second, "");
}

// Calls the splitter directly and needs neither the bus nor the fixture, so it also runs where the
// routing tests are skipped.
TEST(EventTexts, DeviceEventStringsSplitFromTheRight)
{
    struct Case {
        const char* why;
        std::string text;
        bool valid;
        // What the split must give; left empty and not compared when the string is invalid.
        DeviceEventParts parts;
    };
    // The last "!" cuts off the counter, the one before it the event, the next the unit, and the
    // rest is the class. So "a!b!c!d!e" gives counter "e", event "d", unit "c" and class "a!b".
    // The last row is 256+1+1+1+1 = 260 characters, refused for its total length alone, since its
    // event and counter are short.
    const Case cases[] = {
        {"class, event and counter", "{C}!Scan!0", true, {"{C}", "", "Scan", "0"}},
        {"class, unit, event and counter", "{C}!Desk #2!SIMPLEX:F4!4", true, {"{C}", "Desk #2", "SIMPLEX:F4", "4"}},
        {"a single \"!\": empty event part", "{C}!0", true, {"{C}", "", "", "0"}},
        {"more \"!\" stay in the class", "a!b!c!d!e", true, {"a!b", "c", "d", "e"}},
        {"longest parts", "{C}!" + std::string(63, 'u') + "!" + std::string(63, 'e') + "!" + std::string(31, 'n'), true,
         {"{C}", std::string(63, 'u'), std::string(63, 'e'), std::string(31, 'n')}},
        {"event part one over", "{C}!" + std::string(64, 'e') + "!0", false, {}},
        {"string one over 259", std::string(256, 'c') + "!e!0", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto parts = splitDeviceEvent(c.text);
        // Stops the test on a mismatch, so the comparisons below never read parts that aren't
        // there.
        ASSERT_EQ(parts.has_value(), c.valid);
        if (!parts) continue;
        EXPECT_EQ(parts->classText, c.parts.classText);
        EXPECT_EQ(parts->unit, c.parts.unit);
        EXPECT_EQ(parts->event, c.parts.event);
        EXPECT_EQ(parts->counter, c.parts.counter);
    }
}

// ---------------------------------------------------------------- injected events

struct InjectCase {
    const char* why;
    std::string text;
    HRESULT result;
    std::string button;                  // of the queued job
    // The registry key of the event, also when the string named the event by its display name.
    std::string eventKey;
    std::vector<std::string> documents;
};

TEST_F(EventRoutingTest, InjectedStringsQueueOneLinkJobOrChangeNothing)
{
    const fs::path list = kf::core::keyfoldRoot() / "job list.txt";
    // 310 characters, longer than the 259 allowed for a device event string, to show that this
    // limit and any fixed line buffer of that size do not apply to lines of a list file.
    const std::string longPath = "/data/" + std::string(300, 'p') + ".tif";
    // The three lines end in CR LF, in LF alone and in nothing, so each ending is met once and the
    // last line must not be lost.
    kf::core::writeFileAtomically(list, "/data/one.tif\r\n" + longPath + "\n/data/three.tif");
    const std::string listFile = list.string();
    // The file name itself contains "#>", the mark for inline file names. A reader that looked for
    // that mark first would take "list.txt" for a document.
    const fs::path markedList = kf::core::keyfoldRoot() / "job#>list.txt";
    kf::core::writeFileAtomically(markedList, "/data/x.tif\n");
    const std::string e = "EVENTFEEDER";
    // After the prefix, "#:" starts the scanner name, "##" with a letter starts the button, and
    // then comes "#<" with a list file or "#>" with file names. The letter "b" looks the button up
    // by display name and "n" by key. Scanner names are compared with case, so "Route desk" finds
    // nothing.
    const InjectCase cases[] = {
        {"no scanner mark", e + "Route Desk##bScan to folder#>/a.tif", E_INVALIDARG, "", "", {}},
        {"no button mark", e + "#:Route Desk#>/a.tif", E_INVALIDARG, "", "", {}},
        {"neither list file nor file names", e + "#:Route Desk##bScan to folder", E_INVALIDARG, "", "", {}},
        {"a scanner not in the table", e + "#:Route desk##bScan to folder#>/a.tif", E_INVALIDARG, "", "", {}},
        {"no event of that name", e + "#:Route Desk##bScan to nowhere#>/a.tif", E_INVALIDARG, "", "", {}},
        {"\"n\" takes a key, not a name", e + "#:Route Desk##nScan to folder#>/a.tif", E_INVALIDARG, "", "", {}},
        {"the STI client's event is no destination", e + "#:Route Desk##nCopy#>/a.tif", E_INVALIDARG, "", "", {}},
        {"only separators: an empty list", e + "#:Route Desk##nScan#>\x03\x03", E_INVALIDARG, "", "", {}},
        {"a list file that cannot be opened", e + "#:Route Desk##nScan#</no/such/list.txt", E_INVALIDARG, "", "", {}},
        {"a name gives its key; U+0003 separates the files", e + "#:Route Desk##bScan to folder#>/a.tif\x03\x03/b c.tif",
         S_OK, "Scan to folder", "Scan", {"/a.tif", "/b c.tif"}},
        {"\"n\" with the key", e + "#:Route Desk##nScan#>/a.tif", S_OK, "Scan", "Scan", {"/a.tif"}},
        {"both marks: all after \"#<\" names the list file", e + "#:Route Desk##nScan#<" + markedList.string(), S_OK,
         "Scan", "Scan", {"/data/x.tif"}},
        {"the list file, lines whole and without CR LF", e + "#:Route Desk##nScan#<" + listFile, S_OK, "Scan", "Scan",
         {"/data/one.tif", longPath, "/data/three.tif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LONG handled = 0x55;
        EXPECT_EQ(notify(c.text, &handled), c.result);
        EXPECT_EQ(handled, 0x55) << "an injected string leaves handled alone";
        const auto posted = take();
        // Taken from the queue in each row, including the refused ones, so a job left over could
        // not be mistaken for the next row's.
        auto job = module.linkJobs.pop();
        EXPECT_FALSE(module.linkJobs.pop()) << "one job at most";
        if (c.result != S_OK) {
            EXPECT_TRUE(posted.empty());
            EXPECT_FALSE(job);
            continue;
        }
        ASSERT_EQ(posted.size(), 1u);
        // The message carries no data: it only wakes the tray window, and the job itself waits in
        // module.linkJobs.
        EXPECT_EQ(posted[0].message, WM_LINKJOB);
        EXPECT_EQ(posted[0].wParam, 0u);
        EXPECT_EQ(posted[0].lParam, 0);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->deviceName, "Route Desk");
        EXPECT_EQ(job->deviceClass.toString(), kDesk);
        EXPECT_EQ(job->documents, c.documents);
        // The button text is kept as the string gave it: "Scan to folder" with "b", "Scan" with
        // "n". The event name is the key "Scan" in both cases.
        EXPECT_EQ(job->button, c.button);
        EXPECT_EQ(job->eventName, c.eventKey);
    }
    EXPECT_EQ(handler->currentEvent().second, "") << "no injected string touches the handler's event";
}

TEST_F(EventRoutingTest, UndefinedScannerAndButtonTakeTheFirstDeviceAndItsFirstEvent)
{
    writeEvent("Copy", "Copy to folder", kFolderLink);  // no event of the device is the STI client's now
    // The two records change places, so "Route Desk Copy" becomes the first device. A lookup that
    // still preferred "Route Desk" would be noticed.
    kf::testing::writeHardwareRows({row(kDesk, "Route Desk Copy", "9"), row(kDesk, "Route Desk", "9")});
    // The handler works from its own copy of the table, so the new rows count only after a
    // refresh.
    ASSERT_EQ(handler->RefreshHardware(-2), S_OK);
    // The one profile of that device, which makes it the first event whatever order the store
    // lists keys in.
    writeEvent("Email", "Mail it", kFolderLink, "Route Desk Copy");
    LONG handled = 0;
    ASSERT_EQ(notify("EVENTFEEDER#:UNDEFINED_SCANNER##uUNDEFINED_BUTTON#>/a.tif", &handled), S_OK);
    const auto job = module.linkJobs.pop();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->deviceName, "Route Desk Copy");
    EXPECT_EQ(job->eventName, "Email") << "the only event of that device";
    EXPECT_EQ(job->button, "Mail it") << "the button is the event's name";
    EXPECT_EQ(take().size(), 1u);

    // With no rows left, the same string that just queued a job must now be refused.
    kf::testing::writeHardwareRows({});
    ASSERT_EQ(handler->RefreshHardware(0), S_OK);
    EXPECT_EQ(notify("EVENTFEEDER#:UNDEFINED_SCANNER##uUNDEFINED_BUTTON#>/a.tif", &handled), E_INVALIDARG)
        << "an empty table has no first device";
}

TEST_F(EventRoutingTest, AStoreThatCannotAnswerFailsTheInjectedString)
{
    // Takes the settings store's class out of the registration, so its profiles can't be read. The
    // next test's SetUp registers it again.
    ASSERT_EQ(kf::com::runRegistrar({"-u", KF_REGISTRY_MODULE}), 0);
    LONG handled = 0;
    // E_FAIL tells a store that didn't answer from a string that is wrong, which gives
    // E_INVALIDARG.
    EXPECT_EQ(notify("EVENTFEEDER#:Route Desk##nScan#>/a.tif", &handled), E_FAIL);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(module.linkJobs.pop());
    EXPECT_EQ(notify("EVENTFEEDER#:Nobody##nScan#>/a.tif", &handled), E_INVALIDARG)
        << "an unknown scanner is refused before the store is asked";
}

// ---------------------------------------------------------------- requests of the configuration pages

TEST_F(EventRoutingTest, CalibrationScansAnswerTheirWindowAndGoToTheTrayWindow)
{
    // No test code has chosen an active device yet, so there is no record to scan with; the window
    // gets no reply either.
    EXPECT_EQ(handler->ScanQ60Target(window, kReply, 300, 850, 1100), E_INVALIDARG) << "no active device";
    EXPECT_TRUE(take().empty());

    module.activeDeviceIndex = 1;
    ASSERT_EQ(handler->ScanQ60Target(window, kReply, 300, 850, 1100), S_OK);
    auto posted = take();
    // The reply is sent and the job posted, so the reply is first in the list. The page thus knows
    // the outcome before the tray window begins the job.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, kReply) << "sent at once";
    // 2 goes with a scheduled job; a device in use is answered with 1 further down.
    EXPECT_EQ(posted[0].wParam, 2u);
    EXPECT_EQ(posted[0].text, "ScanJob scheduled");
    EXPECT_EQ(posted[1].message, WM_MANUALBUTTONPRESS);
    ASSERT_TRUE(posted[1].job);
    const ScanJobRecord& job = *posted[1].job;
    EXPECT_EQ(kf::core::fieldText(job.hardware.name), "Route Desk Copy");
    // Sets a calibration scan apart from a job started by a button event, which has 0xFFFE here.
    EXPECT_EQ(job.eventIndex, 0xFFFFu);
    EXPECT_EQ(job.replyWindow, window);
    EXPECT_EQ(job.replyMessage, kReply);
    EXPECT_EQ(job.resolution, 300);
    EXPECT_EQ(job.xSize, 850);
    EXPECT_EQ(job.ySize, 1100);
    EXPECT_EQ(job.peerAddress, kHost);

    ASSERT_EQ(handler->LocalHardwareLock(kDesk, "TWAIN"), S_OK);  // locks the first record of the class
    // The lock took the record at index 0, so that one must be active to meet it. Index 1 has the
    // same class but stays free, as the last part of the test shows.
    module.activeDeviceIndex = 0;
    // A locked device is no failure of the call: it returns S_OK, and only the reply tells the
    // page that nothing was scheduled.
    ASSERT_EQ(handler->ScanQ60Target(window, kReply, 300, 850, 1100), S_OK);
    posted = take();
    ASSERT_EQ(posted.size(), 1u) << "a locked device gets no job";
    EXPECT_EQ(posted[0].wParam, 1u);
    EXPECT_EQ(posted[0].text, "Hardware is in Use");

    // Without a window no answer is sent; the job still goes to the tray window.
    module.activeDeviceIndex = 1;
    ASSERT_EQ(handler->ScanQ60Target(nullptr, kReply, 300, 850, 1100), S_OK);
    posted = take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_MANUALBUTTONPRESS);
}

TEST_F(EventRoutingTest, ThePanelHearsOfTheActiveAndTheChangedEvent)
{
    EXPECT_EQ(handler->SetActiveEvent(4), S_OK);
    EXPECT_EQ(handler->RefreshEventConfig(4), S_OK);
    EXPECT_TRUE(take().empty()) << "no panel: nothing to tell";

    // The recording window now serves as the panel too, so the messages meant for the panel can be
    // read with take().
    module.panelWindow = window;
    module.activeDeviceIndex = 0;
    EXPECT_EQ(handler->SetActiveEvent(4), S_OK);
    EXPECT_EQ(handler->RefreshEventConfig(4), S_OK);
    EXPECT_EQ(handler->RefreshEventConfig(0xFFFF), S_OK);
    EXPECT_EQ(handler->RefreshEventConfig(0xFFFE), S_OK);
    const auto posted = take();
    ASSERT_EQ(posted.size(), 4u);
    // The event index travels in wParam and the kind of news in lParam: 0 for a newly active
    // event, 1 for a changed one. The two special values 0xFFFF and 0xFFFE come with 2 instead.
    const std::pair<WPARAM, LPARAM> expected[] = {{4, 0}, {4, 1}, {0xFFFF, 2}, {0xFFFE, 2}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(posted[i].message, WM_EVENTCONFIG);
        EXPECT_EQ(posted[i].wParam, expected[i].first);
        EXPECT_EQ(posted[i].lParam, expected[i].second);
    }
    module.panelWindow = nullptr;
}

// The requests of a configuration page in another process, as they arrive over the bus: the page's window
// cannot be reached from here, so nothing is sent to it and the module's own record of its configuration
// window stays as it was.
TEST_F(EventRoutingTest, RequestsFromAnotherProcessNeitherLoseTheOpenFrameNorScheduleAnUnanswerableScan)
{
    // Has to come before the round trips below, which pass their arguments through the bus
    // marshalling of ITrayHandler.
    registerTrayHandlerRemoting();
    ITrayHandler* remote = handler.get();
    const HWND frame = window;  // the tray's own open configuration frame
    module.configurationWindow = frame;
    module.activeDeviceIndex = 1;
    // A number that belongs to no window here, as a handle from another process would look on this
    // side.
    const auto pageWindow = reinterpret_cast<HWND>(std::uintptr_t{0x4321});  // a window of the calling process
    for (const HWND given : {pageWindow, HWND{}}) {
        SCOPED_TRACE(given ? "with the page's window" : "without a window");
        // A value the call would not return, so the check for 1 proves that the result was
        // written.
        LONG index = -5;
        EXPECT_EQ(kf::ipc::testing::roundTrip<&ITrayHandler::GetActiveHardware>("GetActiveHardware", remote, given, &index), S_OK);
        EXPECT_EQ(index, 1) << "the active device is answered";
        // Both a foreign handle and a null one must leave the record alone; overwriting it would
        // make the tray forget its own open frame.
        EXPECT_EQ(module.configurationWindow.load(), frame) << "the open frame is still known, so profiles are not regenerated under it";
    }

    EXPECT_EQ(kf::ipc::testing::roundTrip<&ITrayHandler::ScanQ60Target>("ScanQ60Target", remote, pageWindow, LONG{kReply},
                                                                        LONG{300}, LONG{850}, LONG{1100}),
              E_HANDLE)
        << "refused: its answers could not reach the page";
    EXPECT_TRUE(take().empty()) << "no job is scheduled for a page that would never hear of it";
    // A null window differs from an unreachable one: the caller gave up the answer on purpose, so
    // the scan goes ahead.
    EXPECT_EQ(kf::ipc::testing::roundTrip<&ITrayHandler::ScanQ60Target>("ScanQ60Target", remote, HWND{}, LONG{kReply},
                                                                        LONG{300}, LONG{850}, LONG{1100}),
              S_OK)
        << "a request without a window wants no answer";
    const auto posted = take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, WM_MANUALBUTTONPRESS);
}


} // namespace
