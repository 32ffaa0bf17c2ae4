// The tone tables of an enhanced job: the default calibration as stored, the tone-table component's
// calibrated tables on it against their formula, the tables and texts a job makes for the device or asks
// of a device that makes its own, and the gamma put back at the end.
#include "interfaces/ITVKColorQa.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "scan/DeviceScanSupport.h"
#include "scan/JobSettings.h"
#include "scan/JobSupport.h"
#include "scan/PageImageOps.h"
#include "scan/ScanJob.h"
#include "scan/ToneTables.h"
#include "scan/tests/DriverTestSupport.h"
#include "settings/ProductKey.h"

#include <iterator>
#include <sstream>

namespace kf::scan::testing {
namespace {

// The default table of gamma 100 in the form "kfreg get" prints it.
constexpr const char* kDefaultCalibrationBytes =
    "21 88 84 46 92 2c e9 bf b9 01 ed aa 8b 2d a0 3f 46 52 31 37 d0 22 80 3f 9d e4 62 5d 31 10 0d bf 9f d9 01 15 "
    "bb 41 88 3e 5b 13 1f 1a 4a 25 ee 3f 45 7b 80 a2 6b 15 ce bf f8 d3 63 74 b9 d3 87 3f 71 76 fe 76 33 a9 13 bf "
    "40 4a 7c c8 e4 19 8d 3e 97 f5 39 29 c2 83 d9 3f 65 7c b4 96 90 42 c5 bf cd 1c 4c ff 1b f4 83 3f 5a 9c 9c 55 "
    "59 b7 0f bf 84 d5 98 e1 3c ec 88 3e 7c d2 25 ca 60 c6 b3 3f 93 a4 73 b8 53 aa c3 bf 36 da 51 73 b8 56 87 3f "
    "d2 6b 55 05 87 4a 14 bf 83 aa b4 ec 58 5a 8e 3e";

// The braces zero all other fields. Tests that compare with BuildBrightnessContrastTable or
// ToneCurveValue must pass the same intensity and contrast as here; 50 and 50 are the defaults.
_KFSCANINFO greyRecord(LONG intensity = 50, LONG contrast = 50)
{
    _KFSCANINFO record{};
    record.DataType = KFSCANMODE_GREY;
    record.Intensity = intensity;
    record.Contrast = contrast;
    record.RedGamma = record.GreenGamma = record.BlueGamma = 100;
    return record;
}

// Runs the registry tool as a process of its own, so a test sees what was really stored. A failing
// exit status is reported, yet the output is still returned, and the caller's comparison then
// fails as well. Trailing newlines go, which lets callers compare with plain literals.
std::string kfreg(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{KF_KFREG};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int status = -1;
    std::string out = kf::testing::programOutput(command, &status);
    EXPECT_EQ(status, 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Has a Python script work out the tables independently of the component. Each output line becomes
// one table, its numbers separated by white space. The script gets the calibration bytes as text,
// in the form kfreg prints them.
std::vector<std::vector<long>> formulaTables(int bits, LONG intensity, LONG contrast, const std::string& hexBytes)
{
    int status = -1;
    const std::string out = kf::testing::programOutput(
        {"/usr/bin/python3", KF_TONE_TABLES_SCRIPT, std::to_string(bits), std::to_string(intensity), std::to_string(contrast), hexBytes}, &status);
    // An ASSERT cannot be used in a function that returns a value, so callers check the number of
    // tables before they index into them.
    EXPECT_EQ(status, 0);
    std::vector<std::vector<long>> tables;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream items(line);
        tables.emplace_back(std::istream_iterator<long>(items), std::istream_iterator<long>());
    }
    return tables;
}

std::string scannerKey(const std::string& name) { return "HKCU\\" + kf::settings::productPath(name); }

// Registering the component is left to each test instead of a common set-up, because one test
// needs it to be absent.
class ToneTables : public DriverTest {
protected:
    void registerColorCheck() { ASSERT_EQ(kf::com::runRegistrar({KF_COLORCHECK_MODULE}), 0); }
};

TEST_F(ToneTables, DefaultCalibrationIsStoredAndTheComponentFollowsItsFormula)
{
    registerColorCheck();
    WriteDefaultCalibration("Calibrated Scanner");
    EXPECT_EQ(kfreg({"get", scannerKey("Calibrated Scanner"), "CurrentGamma"}), "100");
    const std::string bytes = kfreg({"get", scannerKey("Calibrated Scanner") + "\\CalibrationProfiles", "Gamma - 100"});
    // The formula below is fed these same bytes, so a wrong calibration has to stop the test here;
    // otherwise both sides would follow the wrong one and still agree.
    ASSERT_EQ(bytes, kDefaultCalibrationBytes);

    ComPtr<ITVKColorQa> colorQa;
    ASSERT_EQ(CoCreateInstance(CLSID_ColorQa, nullptr, CLSCTX_ALL, ITVKColorQa::iid, colorQa.putVoid()), S_OK);
    for (const auto& [intensity, contrast] : {std::pair{50, 50}, std::pair{70, 20}}) {
        SCOPED_TRACE(::testing::Message() << "intensity " << intensity << " contrast " << contrast);
        _KFSCANINFO record = greyRecord(intensity, contrast);
        // Four tables of 256 one-byte entries: 1024 bytes, the size passed in the call.
        std::vector<std::uint8_t> t8(1024);
        ASSERT_EQ(colorQa->Get8BitGammaTable("Calibrated Scanner", &record, 1024, t8.data()), S_OK);
        const auto expected8 = formulaTables(8, intensity, contrast, bytes);
        ASSERT_EQ(expected8.size(), 4u);
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 256; ++i) ASSERT_EQ(t8[t * 256 + i], expected8[t][i]) << t << " " << i;
        // Four tables of 65536 two-byte entries take 0x80000 bytes; the call gets the size in
        // bytes, not in entries. The interface wants signed items, but the buffer is unsigned so
        // that entries above 32767 compare as positive numbers with the script's.
        std::vector<std::uint16_t> t16(4 * 65536);
        ASSERT_EQ(colorQa->Get16BitGammaTable("Calibrated Scanner", &record, 0x80000, reinterpret_cast<std::int16_t*>(t16.data())), S_OK);
        const auto expected16 = formulaTables(16, intensity, contrast, bytes);
        ASSERT_EQ(expected16.size(), 4u);
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 65536; ++i) ASSERT_EQ(t16[t * 65536 + i], expected16[t][i]) << t << " " << i;
    }
}

// A shipped device's first scan makes the tone tables every later scan makes: its calibration template
// holds the default calibration that the first pass stores.
TEST_F(ToneTables, ShippedDevicesFirstTablesAreThoseOfEveryLaterScan)
{
    registerColorCheck();
    ComPtr<ITVKColorQa> colorQa;
    ASSERT_EQ(CoCreateInstance(CLSID_ColorQa, nullptr, CLSCTX_ALL, ITVKColorQa::iid, colorQa.putVoid()), S_OK);
    // Makes the tables for one scanner name from a fresh record each time, because the component
    // receives a pointer it could write through.
    auto tables = [&](const std::string& scanner) {
        _KFSCANINFO record = greyRecord(60, 40);
        std::vector<std::uint8_t> t8(1024);
        EXPECT_EQ(colorQa->Get8BitGammaTable(scanner, &record, 1024, t8.data()), S_OK);
        return t8;
    };
    // The baseline: without it, a template that was never found would give equal tables before and
    // after, and the test would pass for nothing.
    const auto uncalibrated = tables("Uncalibrated");
    for (const std::string scanner : {"Keyfold Virtual Scanner", "Noname frontend-tester #1"}) {
        SCOPED_TRACE(scanner);
        // These must be taken before WriteDefaultCalibration stores a calibration under the
        // scanner's name, or the comparison would be of the stored one with itself.
        const auto first = tables(scanner);
        EXPECT_NE(first, uncalibrated) << "the first scan's tables come from a calibration";
        WriteDefaultCalibration(scanner);
        EXPECT_EQ(tables(scanner), first);
    }
}

TEST_F(ToneTables, GreyRecordTakesTheComponentsTablesAndBothSidesTheirText)
{
    registerColorCheck();
    ScanJob job;
    KFSCANADDRESSES addresses;
    const _KFSCANINFO record = greyRecord();
    ASSERT_TRUE(MakeToneTables(job, record, addresses, false, "Uncalibrated"));
    // The tables come back as task memory that the caller owns; this pointer frees them when the
    // test ends.
    const kf::com::TaskMemPtr<std::uint8_t> tables(static_cast<std::uint8_t*>(addresses.Value));
    ASSERT_NE(tables, nullptr);
    ComPtr<ITVKColorQa> colorQa;
    ASSERT_EQ(CoCreateInstance(CLSID_ColorQa, nullptr, CLSCTX_ALL, ITVKColorQa::iid, colorQa.putVoid()), S_OK);
    // The component takes a pointer to a record it may change, and the original is const.
    _KFSCANINFO copy = record;
    std::vector<std::uint8_t> expected(1024);
    ASSERT_EQ(colorQa->Get8BitGammaTable("Uncalibrated", &copy, 1024, expected.data()), S_OK);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), tables.get()));
    EXPECT_EQ(job.gammaTexts[0], job.gammaTexts[1]);
    // The text is compared with one made from the component's own answer, so this checks the job's
    // choice of tables; the text's format has its own test.
    EXPECT_EQ(job.gammaTexts[0], GammaTableText(std::span<const std::uint8_t, 1024>(expected.data(), 1024)));
}

TEST_F(ToneTables, GammaTextIsFourTablesOfHexItemsFourthFirst)
{
    std::array<std::uint8_t, 1024> set{};
    // Each table is filled with a value of its own, 0xa0 to 0xa3, so the text shows in which order
    // the tables were written.
    for (int t = 0; t < 4; ++t) std::fill_n(set.begin() + t * 256, 256, static_cast<std::uint8_t>(0xA0 + t));
    // Index 256 is the first entry of the second table. Its value below 0x10 shows that items keep
    // two digits: "0x0b", not "0xb".
    set[256] = 0x0b;
    const std::string text = GammaTableText(set);
    const auto repeat = [](const char* item, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += item;
        return s;
    };
    // The order is table 3, 0, 1, 2 counted from zero. Each item ends in a space, the last of a
    // table too, and a colon stands between tables but not after the last.
    EXPECT_EQ(text, repeat("0xa3 ", 256) + ":" + repeat("0xa0 ", 256) + ":0x0b " + repeat("0xa1 ", 255) + ":" + repeat("0xa2 ", 256));
}

TEST_F(ToneTables, BitonalTablesAreTheBrightnessContrastCurve)
{
    registerColorCheck();
    _KFSCANINFO record = greyRecord(60);
    record.DataType = KFSCANMODE_BITONAL;
    std::vector<std::uint16_t> curve;
    // One pass makes byte tables and the other makes 16-bit tables; the job and the addresses are
    // new each time, so nothing carries over.
    for (const bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen);
        ScanJob job;
        KFSCANADDRESSES addresses;
        ASSERT_TRUE(MakeToneTables(job, record, addresses, sixteen, "Uncalibrated"));
        const kf::com::TaskMemPtr<std::uint8_t> tables(static_cast<std::uint8_t*>(addresses.Value));
        // 60 and 50 repeat the record's intensity and default contrast; the curve is the one that
        // all four tables must hold.
        ASSERT_TRUE(BuildBrightnessContrastTable(sixteen, curve, 60, 50, false));
        for (int t = 0; t < 4; ++t)
            for (std::size_t i = 0; i < curve.size(); i += sixteen ? 251 : 1) {
                // A 16-bit table takes 65536 * 2 = 0x20000 bytes, hence the byte offset before the
                // cast. The step of 251 checks 262 entries per table instead of all 65536, and
                // being odd it does not keep meeting the same low byte.
                const std::uint16_t entry = sixteen ? reinterpret_cast<const std::uint16_t*>(tables.get() + t * 0x20000)[i]
                                                    : tables.get()[t * 256 + i];
                ASSERT_EQ(entry, curve[i]) << t << " " << i;
            }
        EXPECT_FALSE(job.gammaTexts[0].empty());
    }
}

TEST_F(ToneTables, WithoutTheComponentNoTablesNoTextsAndTheTwinUnchanged)
{
    ScanJob job;
    job.gammaTexts[0] = job.gammaTexts[1] = "old";
    // Only the address of this variable matters: it shows that a failed call leaves Value alone,
    // which a null pointer could not tell from one that was reset.
    int sentinel = 0;
    KFSCANADDRESSES addresses;
    addresses.Value = &sentinel;
    for (const auto mode : {KFSCANMODE_GREY, KFSCANMODE_BITONAL}) {
        _KFSCANINFO record = greyRecord();
        record.DataType = mode;
        EXPECT_FALSE(MakeToneTables(job, record, addresses, false, "Uncalibrated"));
        EXPECT_EQ(addresses.Value, &sentinel);
        EXPECT_TRUE(job.gammaTexts[0].empty());
        EXPECT_TRUE(job.gammaTexts[1].empty());
    }
}

TEST_F(ToneTables, PreparationNotesTheGammaAndTheEndPutsItBack)
{
    registerColorCheck();
    const auto device = createDevice(addScanner(""));
    const std::string name = DeviceNameText(device.get());
    // A gamma other than the default 100, so that both the change and the later return can be
    // seen.
    kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath(name)).writeDword("CurrentGamma", 180);
    ScanJob job;
    KFSCANADDRESSES addresses;
    // The return value is the gamma found before the default calibration was written. The job has
    // to keep it, because the registry holds 100 from here on.
    EXPECT_EQ(PrepareToneTables(job, device.get(), greyRecord(), addresses), 180u);
    ASSERT_NE(addresses.Value, nullptr);
    EXPECT_FALSE(job.gammaTexts[0].empty());
    EXPECT_EQ(kfreg({"get", scannerKey(name), "CurrentGamma"}), "100");
    EXPECT_EQ(kfreg({"get", scannerKey(name) + "\\CalibrationProfiles", "Gamma - 100"}), kDefaultCalibrationBytes);
    // The end of the job: the noted 180 goes back into the registry, and the address of the tables
    // is cleared with it.
    WriteCurrentGamma(device.get(), addresses, 180);
    EXPECT_EQ(addresses.Value, nullptr);
    EXPECT_EQ(kfreg({"get", scannerKey(name), "CurrentGamma"}), "180");
}

// One call of AdjustBdrItem: the settings text and intensity that go in, and the whole text
// expected back. The reason is shown when a case fails.
struct BdrCase {
    const char* why;
    const char* settings;
    LONG intensity;
    const char* adjusted;
};
// The intensity gives c: 50 gives 127, and 60 gives 153 in the device test below, which is
// intensity * 255 / 100 cut to a whole number. At 100, c is 255, and the 253 expected for a fifth
// field of 10 equals 10 + 245 * 127 / 128, cut. Items around BDR keep their text and place, and a
// missing final semicolon is not added.
constexpr BdrCase kBdrCases[] = {
    {"no BDR item: unchanged", "AutoCrop=1:0:0:0:0;", 50, "AutoCrop=1:0:0:0:0;"},
    {"one field: not an item to complete", "BDR=5;", 50, "BDR=5;"},
    {"two fields completed, the fifth 128 becomes c", "A=1;BDR=5:7;B=2;", 50, "A=1;BDR=5:7:128:10:127:128;B=2;"},
    {"c = 127 leaves 200 (-72 / 128 is 0)", "BDR=0:20:128:10:200:128;", 50, "BDR=0:20:128:10:200:128;"},
    {"c above 128 lifts toward 255", "BDR=0:20:128:10:10:128;", 100, "BDR=0:20:128:10:253:128;"},
    {"c below 128 lowers toward 0", "BDR=0:20:128:10:100:128", 20, "BDR=0:20:128:10:84:128"},
};

TEST(ToneTablesBdr, FifthFieldFollowsTheIntensity)
{
    for (const auto& c : kBdrCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(AdjustBdrItem(c.settings, c.intensity), c.adjusted);
    }
}

TEST_F(ToneTables, DeviceTablesBecomeUpToFourTexts)
{
    // The device offers five sets, one more than the job has texts for, so the test also covers
    // the limit of four.
    const auto device = createDevice(addScanner("ToneTables=5\n"));
    ScanJob job;
    JobSettings settings;
    // The first DefaultGBC field counts in tenths: 10 is the gamma 1.0 used for the point curve
    // below. The short BDR item shows that the same call also completes the settings, with 153 for
    // intensity 60.
    settings.enhancement = "DefaultGBC=10:0;BDR=5:7;";
    // The bitonal type stands in the configuration while the record stays grey; it is the
    // configuration that brings in the point curve.
    settings.config.DataType = KFCNFGMODE_BITONAL;
    const _KFSCANINFO record = greyRecord(60, 40);
    MakeDeviceToneTables(job, settings, device.get(), record);
    EXPECT_EQ(settings.enhancement, "DefaultGBC=10:0;BDR=5:7:128:10:153:128;");
    for (int set = 0; set < 4; ++set) {
        SCOPED_TRACE(set);
        std::array<std::uint8_t, 1024> expected{};
        // The pattern expected from the test device differs for each set, table and entry, so a
        // mix-up shows. It wraps at 256: set 2, table 1, entry 200 is 200 + 64 + 2 = 266, stored
        // as 10.
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 256; ++i) expected[t * 256 + i] = static_cast<std::uint8_t>(i + 64 * t + set);
        // A bitonal configuration: the fourth table is the point curve at the DefaultGBC gamma 1.0.
        for (int i = 0; i < 256; ++i) expected[768 + i] = ToneCurveValue(i, 60, 40, 1.0);
        EXPECT_EQ(job.gammaTexts[static_cast<std::size_t>(set)], GammaTableText(expected));
    }
}

TEST_F(ToneTables, DeviceCountOutsideOneToSixtyFourIsRefused)
{
    // 65 is the first count above the range, and 1000000 is far beyond it.
    for (const char* count : {"65", "1000000"}) {
        SCOPED_TRACE(count);
        const auto device = createDevice(addScanner(std::string("ToneTables=") + count + "\n"));
        ScanJob job;
        // An old text shows that a refusal also empties what an earlier call left.
        job.gammaTexts[0] = "old";
        JobSettings settings;
        MakeDeviceToneTables(job, settings, device.get(), greyRecord());
        for (const auto& text : job.gammaTexts) EXPECT_TRUE(text.empty());
    }
}

} // namespace
} // namespace kf::scan::testing
