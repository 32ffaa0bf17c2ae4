/*
 * Tests the scanner engine directly, without COM, and the button poller on its own with scripted
 * readings. What one SaneScanner learns reaches the next through the unit table, an ini file that
 * the tests also read and write between objects to play the part of another process.
 * MultiUnitQuery is what reads the devices, so buttons are known after it, and monitoring is
 * started after that. A device can be open once at a time within the process; the tests use this
 * to make it busy and to see whether the poller holds it.
 */
#include "outside/sane/SaneScanner.h"

#include "interfaces/IKFTDevice.h"
#include "outside/devicekit/testing/ScanJobDriver.h"
#include "outside/sane/ButtonPoller.h"
#include "platform/core/HResult.h"
#include "platform/core/IniFile.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/sane/testing/SaneCalls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace kf::sanedevice;
using kf::sane::SaneDevice;
using kf::sane::SaneLibrary;
using namespace kf::device;
using kf::devicekit::testing::runScanJob;
namespace fs = std::filesystem;

namespace {

class SaneScannerTest : public ::testing::Test {
protected:
    kf::testing::TempRoot root;
};

// Readings of one button at 100 ms steps and the presses they must give.
struct PollCase { const char* why; std::vector<std::optional<bool>> readings; std::vector<int> pressedAt; };
// pressedAt holds indexes into readings, with the debounce time at 500 ms. In the bounce case the
// second rise comes at 300 ms, 200 ms after the press, and is dropped; in the next case it comes
// at 700 ms, 600 ms after the press, and counts. In the last case the failed reading at step 3
// does not stand for a release, so the pressed reading at step 4 is no new edge.
const PollCase kPollCases[] = {
    {"a press is the edge from released to pressed", {false, false, true, true, false}, {2}},
    {"held while polling starts: no press", {true, true, false}, {}},
    {"bounce within the debounce time is one press", {false, true, false, true, false}, {1}},
    {"a second press after the debounce time counts", {false, true, false, false, false, false, false, true}, {1, 7}},
    {"an unreadable poll changes nothing", {false, std::nullopt, true, std::nullopt, true}, {2}},
};

TEST(ButtonPoller, PressesAreEdgesWithDebounce)
{
    for (const auto& c : kPollCases) {
        SCOPED_TRACE(c.why);
        // Shared by the loop and both callbacks: it picks the reading to return and dates the
        // press, so the loop must count with this very variable.
        std::size_t step = 0;
        std::vector<int> presses;
        ButtonPoller poller(
            1,
            [&]() -> std::optional<std::vector<bool>> {
                const auto reading = c.readings[step];
                // No value at all stands for a poll that failed, unlike a vector that says the
                // button is released.
                if (!reading) return std::nullopt;
                return std::vector<bool>{*reading};
            },
            [&](std::size_t button) {
                EXPECT_EQ(button, 0u);
                presses.push_back(static_cast<int>(step));
            },
            std::chrono::milliseconds(500));
        const auto start = ButtonPoller::Clock::now();
        // The time is handed in, so 100 ms steps pass without waiting and the results do not
        // depend on the machine's speed.
        for (step = 0; step < c.readings.size(); ++step) poller.poll(start + std::chrono::milliseconds(100 * step));
        EXPECT_EQ(presses, c.pressedAt);
    }
}

TEST_F(SaneScannerTest, EverySaneDeviceIsAUnitThatKeepsItsNumber)
{
    {
        SaneScanner scanner;
        EXPECT_EQ(scanner.nameText(), "Noname frontend-tester #1:Noname frontend-tester #2");
        // Position 0, not merely found: the capabilities must begin with this word.
        EXPECT_EQ(scanner.capabilities().find("MULTISCANNER"), 0u);
        EXPECT_EQ(scanner.presence(), 1);
        EXPECT_EQ(scanner.modelName(), "Noname frontend-tester");
        _KFSCANINFO info{};
        info.Value = 2;
        ASSERT_EQ(scanner.command(SelectUnit, &info, nullptr), 0);
        char name[kUnitNameBufferSize] = {};
        KFSCANADDRESSES addresses;
        // The caller supplies the buffer, and the command writes the unit's name into it.
        addresses.Value = name;
        ASSERT_EQ(scanner.command(ReadUnitName, &info, &addresses), 0);
        EXPECT_EQ(std::string(name), "Noname frontend-tester #2");
        EXPECT_EQ(scanner.nameText(), "Noname frontend-tester #2")
            << "a selected unit is the scanner its callers keep settings under";
        info.Value = 3;
        EXPECT_EQ(scanner.command(SelectUnit, &info, nullptr), Status::NotFound);
    }
    // Another process finds the numbers in the table, whatever order SANE lists the devices in.
    const fs::path table = SaneUnitTable::file();
    EXPECT_EQ(kf::core::IniFile::read(table, "test:0", "Unit"), "1");
    // The first scanner is gone, so the new number can reach the next one through the table alone.
    kf::core::IniFile::write(table, "test:0", "Unit", "5");
    SaneScanner other;
    // The names follow the unit numbers: test:0, now unit 5, comes after unit 2.
    EXPECT_EQ(other.nameText(), "Noname frontend-tester #2:Noname frontend-tester #5");
}

TEST_F(SaneScannerTest, NamesButtonsAndParametersAnswerWithoutOpeningTheDevice)
{
    auto library = SaneLibrary::acquire();
    {
        // Both devices are open elsewhere: a second open would fail.
        auto first = SaneDevice::open(library, "test:0");
        auto second = SaneDevice::open(library, "test:1");
        SaneScanner scanner;
        EXPECT_EQ(scanner.presence(), 1);
        EXPECT_EQ(scanner.buttonCount(), 0) << "nothing known before the device was read once";
        // The device has not been read, so these are the values assumed until then: 300 dpi in
        // colour, three bytes a pixel.
        const _KFSCANINFO info = scanner.scanInfo();
        EXPECT_EQ(info.Xresolution, 300);
        EXPECT_EQ(info.WidthBytes, info.WidthPixels * 3);
        _KFSCANINFO query{};
        query.Value = kMultiUnitMarker;
        // The query succeeds although neither device can be opened, and still counts both.
        ASSERT_EQ(scanner.command(MultiUnitQuery, &query, nullptr), 0);
        EXPECT_EQ(query.Value, 2);
        EXPECT_EQ(scanner.buttonCount(), 0) << "busy devices are read at a later refresh";
    }
    // Both devices were closed at the end of the block, so this refresh can open and read them.
    SaneScanner scanner;
    _KFSCANINFO query{};
    query.Value = kMultiUnitMarker;
    ASSERT_EQ(scanner.command(MultiUnitQuery, &query, nullptr), 0);
    EXPECT_EQ(scanner.buttonCount(), 1);
    EXPECT_EQ(scanner.buttonNames(), "bool-hard-select-soft-detect") << "the readable hardware sensor";
    EXPECT_EQ(scanner.resolutions(), "50,75,100,150,200,240,300,400,600,1200");
    // The bed is given in thousandths of an inch: 300 / 25.4 = 11.811 inches.
    EXPECT_EQ(scanner.scanInfo().BedWidth, 11811) << "300 mm";
    SaneScanner fresh; // the next process knows it from the table
    EXPECT_EQ(fresh.buttonCount(), 1);
}

TEST_F(SaneScannerTest, ARefreshReadsADeviceReadBeforeAgain)
{
    // The table as a reading before the device had its button left it (the test options off then).
    const fs::path table = SaneUnitTable::file();
    // Probed=1 marks the device as read before. The refresh must read it again all the same, or
    // the empty button list would stay for good.
    kf::testing::writeTestFile(table, "[test:0]\nUnit=1\nVendor=Noname\nModel=frontend-tester\nProbed=1\n"
                                      "Resolutions=300\nFlatbed=1\nFeeder=0\nDuplex=0\nModes=LineArt,Grey\nButtons=\n");
    // Limits the comparisons to these three modes, whatever other bits SupportedDataTypes carries.
    constexpr LONG kModes = KFSCANMODE_BITONAL | KFSCANMODE_GREY | KFSCANMODE_COLOR;
    SaneScanner scanner;
    EXPECT_EQ(scanner.buttonCount(), 0) << "what the table keeps, without opening the device";
    EXPECT_EQ(scanner.scanInfo().SupportedDataTypes & kModes, KFSCANMODE_BITONAL | KFSCANMODE_GREY);
    EXPECT_EQ(scanner.scanInfo().DataType, KFSCANMODE_GREY) << "the richest mode the table names";
    _KFSCANINFO query{};
    query.Value = kMultiUnitMarker;
    ASSERT_EQ(scanner.command(MultiUnitQuery, &query, nullptr), 0);
    EXPECT_EQ(scanner.buttonNames(), "bool-hard-select-soft-detect");
    EXPECT_EQ(scanner.scanInfo().ADF, 1) << "the feeder that came with it";
    EXPECT_EQ(scanner.scanInfo().SupportedDataTypes & kModes, kModes) << "Gray and Color; line art is grey at depth 1";
    EXPECT_EQ(scanner.scanInfo().DataType, KFSCANMODE_COLOR);
    EXPECT_EQ(kf::core::IniFile::read(table, "test:0", "Buttons"), "bool-hard-select-soft-detect");
    EXPECT_EQ(SaneScanner().buttonCount(), 1) << "the next process knows it from the table";
}

TEST_F(SaneScannerTest, FeederScansSheetsUntilItIsEmpty)
{
    SaneScanner scanner;
    _KFSCANINFO info = scanner.scanInfo();
    info.Xresolution = info.Yresolution = 50;
    info.Window = {0, 0, 100, 100};
    // The feeder is chosen in the record for the scanner and once more in the options of the job
    // driver.
    info.ScanHardware = KFSCANHRDW_ADF;
    const auto job = runScanJob(scanner, info, {.fromFeeder = true});
    // Running out of sheets ends the job normally, not with an error.
    EXPECT_EQ(job.status, 0);
    EXPECT_EQ(job.sides.size(), 10u) << "the test backend's feeder holds ten sheets";
    EXPECT_EQ(job.record.PagesScanned, 10);
}

// Starts the button poller of monitor on test:0 and waits until it holds the device open between its
// readings (another open of it is refused then); false when it never does.
bool startPolling(SaneScanner& monitor)
{
    _KFSCANINFO info{};
    info.Value = kMultiUnitMarker;
    // The refresh has to come first, since the button is not known before the device has been
    // read.
    if (monitor.command(MultiUnitQuery, &info, nullptr) != 0 || monitor.buttonCount() != 1) return false;
    // Set again because the query has replaced the marker with the number of units; 1 is the unit
    // of test:0.
    info.Value = 1;
    if (monitor.command(MonitoringStarts, &info, nullptr) != 0) return false;
    const auto library = SaneLibrary::acquire();
    // Bounds the wait, so a poller that does not open the device gives false instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            SaneDevice::open(library, "test:0"); // closed again at once
            // The open succeeded, so the poller did not hold the device. The pause leaves it free
            // for the poller to take.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } catch (const kf::core::HResultError&) {
            // Any refused open counts as the poller's hold.
            return true;
        }
    }
    return false;
}

TEST_F(SaneScannerTest, ButtonPollerLetsAScanOpenTheDevice)
{
    SaneScanner monitor;
    ASSERT_TRUE(startPolling(monitor)) << "the poller never opened the device";

    // A second object scans the device that the first one's poller holds open. Status 0 is
    // possible only if the poller lets go of it for the job.
    SaneScanner scanner;
    _KFSCANINFO scan = scanner.scanInfo();
    scan.Xresolution = scan.Yresolution = 50;
    scan.Window = {0, 0, 100, 100};
    const auto job = runScanJob(scanner, scan, {});
    EXPECT_EQ(job.status, 0);
    EXPECT_EQ(job.sides.size(), 1u);
    EXPECT_EQ(monitor.command(MonitoringStops, nullptr, nullptr), 0);
}

// The test backend refuses a second open of a device within the process as a USB backend refuses an open
// from a second process: an open here without the device's lock is another scan program at work.
TEST_F(SaneScannerTest, KnowsADeviceHeldByAnotherProgramFromOneItsOwnPollerHolds)
{
    SaneScanner scanner;
    const auto heldElsewhere = [&scanner] {
        _KFSCANINFO info{};
        // Neither possible answer is -1, so a command that leaves Value untouched is noticed.
        info.Value = -1;
        EXPECT_EQ(scanner.command(HeldElsewhere, &info, nullptr), 0);
        return info.Value;
    };
    EXPECT_EQ(heldElsewhere(), 0) << "nobody has the device open";
    {
        const auto other = SaneDevice::open(SaneLibrary::acquire(), "test:0");
        EXPECT_EQ(heldElsewhere(), 1) << "another program has it open";
    }
    EXPECT_EQ(heldElsewhere(), 0) << "the other program let it go";
    SaneScanner monitor;
    ASSERT_TRUE(startPolling(monitor)) << "the poller never opened the device";
    // Taken after startPolling, whose own trial opens are counted too.
    const int opens = kf::sane::testing::saneOpenCalls();
    EXPECT_EQ(heldElsewhere(), 0) << "our own button poller is no other program";
    EXPECT_EQ(kf::sane::testing::saneOpenCalls(), opens)
        << "the poller's open device answers: no open of its own, which would first wait for the poller";
    EXPECT_EQ(monitor.command(MonitoringStops, nullptr, nullptr), 0);
}

} // namespace
