#include "outside/sane/SaneScanner.h"

#include "outside/devicekit/testing/ScanJobDriver.h"
#include "outside/sane/ButtonPoller.h"
#include "service/IKFTDevice.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/IniFile.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace kf::sanedevice;
using namespace kf::device;
using kf::devicekit::testing::runScanJob;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Every SANE call of this program sees only the test backend, set up as data/sane says.
const bool kSaneConfigured = [] {
    const char* data = std::getenv("KF_TEST_DATA"); // unset while ctest only lists the tests
    if (data) ::setenv("SANE_CONFIG_DIR", (fs::path(data) / "sane").c_str(), 1);
    return data != nullptr;
}();

// Runs a program with arguments and answers its exit code.
int runProgram(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Pnm {
    char kind = 0; // '4' bitmap (1 = black), '5' grey, '6' colour
    int width = 0, height = 0;
    std::string pixels;
};

Pnm readPnm(const fs::path& file)
{
    const std::string bytes = kf::core::readFile(file);
    Pnm pnm;
    std::size_t at = 0;
    auto token = [&] {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
                continue;
            }
            break;
        }
        const std::size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    pnm.kind = token()[1];
    pnm.width = std::stoi(token());
    pnm.height = std::stoi(token());
    if (pnm.kind != '4') token(); // maximum value
    pnm.pixels = bytes.substr(at + 1);
    return pnm;
}

// scanimage's picture of the same scan, in a file of the test's root.
Pnm scanimage(const fs::path& folder, const std::vector<std::string>& options)
{
    const fs::path out = folder / "scanimage.pnm";
    std::vector<std::string> args = {"scanimage", "-d", "test:0", "--format=pnm", "-o", out.string()};
    args.insert(args.end(), options.begin(), options.end());
    if (runProgram(args) != 0) throw std::runtime_error("scanimage failed");
    return readPnm(out);
}

class SaneScannerTest : public ::testing::Test {
protected:
    kf::testing::TempRoot root;
};

// Readings of one button at 100 ms steps and the presses they must give.
struct PollCase { const char* why; std::vector<std::optional<bool>> readings; std::vector<int> pressedAt; };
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
        std::size_t step = 0;
        std::vector<int> presses;
        ButtonPoller poller(
            1,
            [&]() -> std::optional<std::vector<bool>> {
                const auto reading = c.readings[step];
                if (!reading) return std::nullopt;
                return std::vector<bool>{*reading};
            },
            [&](std::size_t button) {
                EXPECT_EQ(button, 0u);
                presses.push_back(static_cast<int>(step));
            },
            std::chrono::milliseconds(500));
        const auto start = ButtonPoller::Clock::now();
        for (step = 0; step < c.readings.size(); ++step) poller.poll(start + std::chrono::milliseconds(100 * step));
        EXPECT_EQ(presses, c.pressedAt);
    }
}

TEST_F(SaneScannerTest, EverySaneDeviceIsAUnitThatKeepsItsNumber)
{
    {
        SaneScanner scanner;
        EXPECT_EQ(scanner.nameText(), "Noname frontend-tester #1:Noname frontend-tester #2");
        EXPECT_EQ(scanner.capabilities().find("MULTISCANNER"), 0u);
        EXPECT_EQ(scanner.presence(), 1);
        EXPECT_EQ(scanner.modelName(), "Noname frontend-tester");
        _KFSCANINFO info{};
        info.Value = 2;
        ASSERT_EQ(scanner.command(SelectUnit, &info, nullptr), 0);
        char name[kUnitNameBufferSize] = {};
        KFSCANADDRESSES addresses;
        addresses.Value = name;
        ASSERT_EQ(scanner.command(ReadUnitName, &info, &addresses), 0);
        EXPECT_EQ(std::string(name), "Noname frontend-tester #2");
        info.Value = 3;
        EXPECT_EQ(scanner.command(SelectUnit, &info, nullptr), Status::NotFound);
    }
    // Another process finds the numbers in the table, whatever order SANE lists the devices in.
    const fs::path table = SaneUnitTable::file();
    EXPECT_EQ(kf::core::IniFile::read(table, "test:0", "Unit"), "1");
    kf::core::IniFile::write(table, "test:0", "Unit", "5");
    SaneScanner other;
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
        const _KFSCANINFO info = scanner.scanInfo();
        EXPECT_EQ(info.Xresolution, 300);
        EXPECT_EQ(info.WidthBytes, info.WidthPixels * 3);
        _KFSCANINFO query{};
        query.Value = kMultiUnitMarker;
        ASSERT_EQ(scanner.command(MultiUnitQuery, &query, nullptr), 0);
        EXPECT_EQ(query.Value, 2);
        EXPECT_EQ(scanner.buttonCount(), 0) << "busy devices are read at a later refresh";
    }
    SaneScanner scanner;
    _KFSCANINFO query{};
    query.Value = kMultiUnitMarker;
    ASSERT_EQ(scanner.command(MultiUnitQuery, &query, nullptr), 0);
    EXPECT_EQ(scanner.buttonCount(), 1);
    EXPECT_EQ(scanner.buttonNames(), "bool-hard-select-soft-detect") << "the readable hardware sensor";
    EXPECT_EQ(scanner.resolutions(), "50,75,100,150,200,240,300,400,600,1200");
    EXPECT_EQ(scanner.scanInfo().BedWidth, 11811) << "300 mm";
    SaneScanner fresh; // the next process knows it from the table
    EXPECT_EQ(fresh.buttonCount(), 1);
}

TEST_F(SaneScannerTest, ScansAnA4ColourPageAt300DpiAsScanimageDoes)
{
    SaneScanner scanner;
    _KFSCANINFO info = scanner.scanInfo();
    info.DataType = KFSCANMODE_COLOR;
    info.Xresolution = info.Yresolution = 300;
    info.Window = {0, 0, 2480, 3508};
    const auto job = runScanJob(scanner, info, {});
    ASSERT_EQ(job.status, 0);
    ASSERT_EQ(job.sides.size(), 1u);
    const auto& side = job.sides[0];
    EXPECT_EQ(job.record.WidthPixels, 2480);
    EXPECT_EQ(job.record.WidthBytes, 2480 * 3);
    EXPECT_NEAR(job.record.Lines, 3508, 1) << "the test backend keeps the area in whole millimetres";
    EXPECT_EQ(job.record.PagesScanned, 1);
    EXPECT_TRUE(side.wholeLines) << "reads of 4099 bytes are assembled into whole lines";
    ASSERT_EQ(side.data.size(), std::size_t{7440} * static_cast<std::size_t>(job.record.Lines));

    const Pnm reference = scanimage(root.path(), {"--mode", "Color", "--resolution", "300", "-x", "210", "-y", "297"});
    ASSERT_EQ(reference.kind, '6');
    ASSERT_EQ(reference.width, 2480);
    ASSERT_EQ(reference.height, job.record.Lines);
    std::size_t differences = 0;
    for (std::size_t p = 0; p < side.data.size(); p += 3)
        if (side.data[p] != static_cast<std::uint8_t>(reference.pixels[p + 2]) || side.data[p + 1] != static_cast<std::uint8_t>(reference.pixels[p + 1]) ||
            side.data[p + 2] != static_cast<std::uint8_t>(reference.pixels[p]))
            ++differences;
    EXPECT_EQ(differences, 0u) << "our blue-green-red pixels are scanimage's red-green-blue ones";
}

TEST_F(SaneScannerTest, GreyAndLineArtMatchScanimage)
{
    struct ModeCase { LONG dataType; std::vector<std::string> options; char kind; };
    const ModeCase cases[] = {
        {KFSCANMODE_GREY, {"--mode", "Gray", "--depth", "8"}, '5'},
        {KFSCANMODE_BITONAL, {"--mode", "Gray", "--depth", "1"}, '4'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataType);
        SaneScanner scanner;
        _KFSCANINFO info = scanner.scanInfo();
        info.DataType = c.dataType;
        info.Xresolution = info.Yresolution = 100;
        info.Window = {0, 0, 787, 394}; // 200 x 100 mm; an odd width leaves unused bits in line art
        const auto job = runScanJob(scanner, info, {});
        ASSERT_EQ(job.status, 0);
        const auto& data = job.sides.at(0).data;
        auto options = c.options;
        options.insert(options.end(), {"--resolution", "100", "-x", "200", "-y", "100"});
        const Pnm reference = scanimage(root.path(), options);
        ASSERT_EQ(reference.kind, c.kind);
        ASSERT_EQ(reference.width, job.record.WidthPixels);
        ASSERT_EQ(reference.pixels.size(), data.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            auto expected = static_cast<std::uint8_t>(reference.pixels[i]);
            if (c.kind == '4') {
                expected = static_cast<std::uint8_t>(~expected); // PBM has 1 = black, the page 1 = white
                if ((i + 1) % static_cast<std::size_t>(job.record.WidthBytes) == 0) expected |= 0xFF >> (787 % 8);
            }
            ASSERT_EQ(data[i], expected) << "byte " << i;
        }
    }
}

TEST_F(SaneScannerTest, FeederScansSheetsUntilItIsEmpty)
{
    SaneScanner scanner;
    _KFSCANINFO info = scanner.scanInfo();
    info.Xresolution = info.Yresolution = 50;
    info.Window = {0, 0, 100, 100};
    info.ScanHardware = KFSCANHRDW_ADF;
    const auto job = runScanJob(scanner, info, {.fromFeeder = true});
    EXPECT_EQ(job.status, 0);
    EXPECT_EQ(job.sides.size(), 10u) << "the test backend's feeder holds ten sheets";
    EXPECT_EQ(job.record.PagesScanned, 10);
}

TEST_F(SaneScannerTest, ButtonPollerLetsAScanOpenTheDevice)
{
    SaneScanner monitor;
    _KFSCANINFO info{};
    info.Value = kMultiUnitMarker;
    ASSERT_EQ(monitor.command(MultiUnitQuery, &info, nullptr), 0);
    ASSERT_EQ(monitor.buttonCount(), 1) << "fixture must have a sensor to poll";
    info.Value = 1;
    ASSERT_EQ(monitor.command(MonitoringStarts, &info, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // the poller has the device open now

    SaneScanner scanner;
    _KFSCANINFO scan = scanner.scanInfo();
    scan.Xresolution = scan.Yresolution = 50;
    scan.Window = {0, 0, 100, 100};
    const auto job = runScanJob(scanner, scan, {});
    EXPECT_EQ(job.status, 0);
    EXPECT_EQ(job.sides.size(), 1u);
    EXPECT_EQ(monitor.command(MonitoringStops, nullptr, nullptr), 0);
}

} // namespace
