// The store's calibration tables: stored and read through the class, and the profile-template fallback
// for a scanner the user has no table for, on the template fixtures in data/calibration.
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "settings/CalibrationData.h"
#include "settings/ProductKey.h"
#include "settings/tests/StoreTestSupport.h"

#include <array>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <numeric>

namespace fs = std::filesystem;

namespace kf::settings::testing {
namespace {

constexpr std::uint8_t kUntouched = 0xEE;

fs::path testData(std::string_view name) { return fs::path(std::getenv("KF_TEST_DATA")) / "calibration" / name; }

std::array<std::uint8_t, 160> ramp()
{
    std::array<std::uint8_t, 160> bytes{};
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

class CalibrationData : public StoreTest {
protected:
    // Reads through the class with a buffer of size bytes, all kUntouched before the call.
    HRESULT read(const std::string& name, std::vector<std::uint8_t>& data, std::size_t size = 160)
    {
        data.assign(size, kUntouched);
        return createStore()->GetCalibrationData(name, static_cast<LONG>(size), data.data());
    }
    static bool untouched(const std::vector<std::uint8_t>& data)
    {
        return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == kUntouched; });
    }
    // A template fixture placed as the scanner's template for the life of the returned object.
    static std::unique_ptr<ScopedDataFile> placeTemplate(const std::string& scanner, std::string_view fixture)
    {
        return std::make_unique<ScopedDataFile>("Profiles/" + scanner + ".kf4", kf::core::readFile(testData(fixture)));
    }
};

TEST_F(CalibrationData, StoredTableIsReadBackForTheCurrentGamma)
{
    const std::string scanner = uniqueTestName("Stored");
    auto bytes = ramp();
    ASSERT_EQ(createStore()->StoreCalibrationData(scanner, 180, 160, bytes.data()), S_OK);
    std::vector<std::uint8_t> data;
    ASSERT_EQ(read(scanner, data), S_OK);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin()));
    const auto key = kf::registry::Key::open(HKEY_CURRENT_USER, productPath(scanner));
    EXPECT_EQ(key.readDword("CurrentGamma"), 180u);
}

TEST_F(CalibrationData, TemplateImportFillsTheScannerOnceAndIsNotNeededAgain)
{
    const std::string scanner = uniqueTestName("Calibrated");
    std::vector<std::uint8_t> data;
    {
        const auto placed = placeTemplate(scanner, "calibrated.kf4");
        ASSERT_EQ(read(scanner, data), S_OK);
    }
    const auto bytes = ramp();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin())) << "the hex value continued over three lines";

    // The import as kfreg exports it, with the scanner's test name put back to the fixture's.
    const fs::path exported = m_root.path() / "export.reg";
    const auto run = kf::testing::runProgramCapturing({KFREG_PATH, "export", "HKEY_CURRENT_USER\\" + productPath(scanner), exported.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text = kf::core::readFile(exported);
    for (std::size_t at; (at = text.find(scanner)) != std::string::npos;) text.replace(at, scanner.size(), "Calibrated");
    EXPECT_EQ(text, kf::core::readFile(testData("calibrated.reg")));

    // With the template gone the table comes from the registry.
    ASSERT_EQ(read(scanner, data), S_OK);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin()));
}

TEST_F(CalibrationData, ZeroCurrentGammaGoesToTheTemplate)
{
    const std::string scanner = uniqueTestName("Zero gamma");
    kf::registry::Key::create(HKEY_CURRENT_USER, productPath(scanner)).writeDword("CurrentGamma", 0);
    const auto placed = placeTemplate(scanner, "no-token.kf4");
    std::vector<std::uint8_t> data;
    ASSERT_EQ(read(scanner, data), S_OK);
    EXPECT_EQ(data[159], 159);
    const auto key = kf::registry::Key::open(HKEY_CURRENT_USER, productPath(scanner));
    EXPECT_EQ(key.readString("Note"), "%GAMMA%") << "without a gamma token %GAMMA% stays";
}

// Every row answers E_FAIL and leaves the caller's buffer as it was.
TEST_F(CalibrationData, FailuresAnswerEFailAndLeaveTheBuffer)
{
    struct Row {
        const char* why;
        std::string scanner;
        const char* fixture;  // placed as the scanner's template; null: none
        std::size_t size;
    };
    const std::string unique = uniqueTestName("Failing");
    const Row rows[] = {
        {"no template and no settings", unique + " none", nullptr, 160},
        {"a name that leaves the Profiles folder", "../" + unique, nullptr, 160},
        {"a refused template writes nothing", unique + " refused", "refused.kf4", 160},
        {"a stored table shorter than asked", unique + " short", "short-table.kf4", 160},
        {"a stored table longer than asked", unique + " long", "no-token.kf4", 100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        std::unique_ptr<ScopedDataFile> placed;
        if (row.fixture) placed = placeTemplate(row.scanner, row.fixture);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(read(row.scanner, data, row.size), E_FAIL);
        EXPECT_TRUE(untouched(data));
    }
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_CURRENT_USER, productPath(unique + " refused")));
}

// The shipped devices' templates give a whole table at the gamma the device's defaults set, whether or not
// the tray program has made those defaults yet; made defaults keep their gamma and events.
TEST_F(CalibrationData, ShippedDevicesReadTheTableOfTheirTemplate)
{
    struct Row {
        const char* why;
        const char* scanner;
        DWORD gamma; // CurrentGamma of the device's defaults template
        bool defaultsMade;
    };
    const Row rows[] = {
        {"virtual scanner, fresh user", "Keyfold Virtual Scanner", 18, false},
        {"virtual scanner, defaults made", "Keyfold Virtual Scanner", 18, true},
        {"test backend, fresh user", "Noname frontend-tester #1", 10, false},
        {"test backend, defaults made", "Noname frontend-tester #1", 10, true},
    };
    std::vector<std::uint8_t> first;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        kf::registry::Key::create(HKEY_CURRENT_USER, productPath()).deleteTree(row.scanner);
        if (row.defaultsMade) {
            kf::registry::Key::create(HKEY_CURRENT_USER, productPath(row.scanner)).writeDword("CurrentGamma", row.gamma);
            kf::registry::Key::create(HKEY_CURRENT_USER, productPath(row.scanner, "EventProfiles\\Scan")).writeString("Name", "Mine");
        }
        std::vector<std::uint8_t> data;
        ASSERT_EQ(read(row.scanner, data), S_OK);
        // Every byte was read: five doubles of each group, none of them the untouched pattern.
        for (std::size_t at = 0; at < data.size(); at += 8) {
            double value = 0;
            std::memcpy(&value, data.data() + at, sizeof value);
            EXPECT_TRUE(std::isfinite(value) && std::abs(value) < 2) << "coefficient " << at / 8;
        }
        if (first.empty()) first = data;
        EXPECT_EQ(data, first) << "both devices ship one calibration";
        const auto key = kf::registry::Key::open(HKEY_CURRENT_USER, productPath(row.scanner));
        EXPECT_EQ(key.readDword("CurrentGamma"), row.gamma);
        const auto event = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, productPath(row.scanner, "EventProfiles\\Scan"));
        EXPECT_EQ(event.has_value(), row.defaultsMade) << "the calibration import brings no events";
        if (event) {
            EXPECT_EQ(event->readString("Name"), "Mine");
        }
    }
}

struct ExpandCase {
    const char* why;
    std::string_view text;
    std::string_view expanded;
};
const ExpandCase kExpandCases[] = {
    {"decimal format", "%GAMMA_VALUES=1,18,30<%d>%x=%GAMMA%;%GAMMA%", "x=18;18"},
    {"hex format with width", "%GAMMA_VALUES=1,18,30<%08X>%x=%GAMMA%", "x=00000012"},
    {"text conversion refused", "%GAMMA_VALUES=1,18,30<%s>%x=%GAMMA%", "x=%GAMMA%"},
    {"two conversions refused", "%GAMMA_VALUES=1,18,30<%d%d>%x=%GAMMA%", "x=%GAMMA%"},
    {"no conversion refused", "%GAMMA_VALUES=1,18,30<18>%x=%GAMMA%", "x=%GAMMA%"},
    {"two numbers only", "%GAMMA_VALUES=1,18<%d>%x=%GAMMA%", "x=%GAMMA%"},
    {"token without its end stays", "%GAMMA_VALUES=1,18,30<%d>x=%GAMMA%", "%GAMMA_VALUES=1,18,30<%d>x=%GAMMA%"},
    {"root and cut before the events", "[%ROOT%]\n[%ROOT%\\EventProfiles]\nx\n",
     "[HKEY_CURRENT_USER\\Software\\Trevalon\\Keyfold 4.0\\S]\n"},
};

TEST(CalibrationTemplate, ExpandsGammaAndRootAndCutsTheEvents)
{
    for (const auto& c : kExpandCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(expandCalibrationTemplate(std::string(c.text), "S"), c.expanded);
    }
}

} // namespace
} // namespace kf::settings::testing
