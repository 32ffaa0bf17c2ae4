// The tone-table component as the scan process reaches it: registered with kfregsvr into a private root,
// created by class id, its tables checked at the values the curves define.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ITVKColorQa.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registrar.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/kobj/KernelObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Drives the tone-table component through its COM interface and compares the tables it fills with
// values worked out from the curves. The fixture registers the settings store and the component,
// then creates the component before each test. The helpers fill a buffer with a marker value,
// request the tables and return the buffer, so a test can check both computed entries and entries
// left alone. Calibration reaches the component only through the store, so a test saves it there
// before asking for tables. The last test stands outside the fixture because it needs the store
// unregistered.
constexpr std::size_t k16 = 65536;
constexpr std::uint16_t kUntouched = 0xBEEF;
constexpr std::uint8_t kUntouched8 = 0x5A;

// All three colours get the same gamma. Intensity 50 is the neutral brightness: the calibrated
// curve is expected without an offset at 50 and raised by 25,000 at 100, which is 500 per step.
_KFSCANINFO recordWith(LONG gamma, LONG intensity = 50, LONG contrast = 50, _KFSCANMODE mode = KFSCANMODE_GREY)
{
    _KFSCANINFO info{};
    info.DataType = mode;
    info.Intensity = intensity;
    info.Contrast = contrast;
    info.RedGamma = info.GreenGamma = info.BlueGamma = gamma;
    return info;
}

// The sum of the coefficients is 1.0047, so the curve slightly overshoots 1 at t = 1. Callers
// clamp it to 0..1 before scaling.
double curve(double t) { return 2.7113 * t - 3.2726 * t * t + 1.566 * t * t * t; }

class ColorQa : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs with an empty m_qa.
        for (const char* module : {KF_REGISTRY_MODULE, KF_COLORCHECK_MODULE})
            ASSERT_EQ(kf::com::runRegistrar({module}), 0) << module;
        ASSERT_EQ(CoCreateInstance(CLSID_ColorQa, nullptr, CLSCTX_ALL, ITVKColorQa::iid, m_qa.putVoid()), S_OK);
    }

    // Stores a calibration record for the scanner whose four groups are the given coefficients.
    void storeCalibration(const char* scanner, const std::array<double, 5>& coefficients)
    {
        // Four groups of five doubles: 5 * 8 = 40 bytes per group, 160 in all. The coefficients
        // run from the constant term upwards, so {0, 1, 0, 0, 0} is the identity.
        std::array<std::uint8_t, 160> record{};
        for (int group = 0; group < 4; ++group) std::memcpy(record.data() + 40 * group, coefficients.data(), 40);
        ComPtr<IKeyfoldConfig> store;
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IID_IKeyfoldConfig, store.putVoid()), S_OK);
        ASSERT_EQ(store->StoreCalibrationData(scanner, 100, 160, record.data()), S_OK);
    }

    // The record is taken by value, so the call gets the address of a private copy. The check is
    // an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    std::vector<std::uint16_t> tables16(const char* scanner, _KFSCANINFO info, HRESULT expected = S_OK)
    {
        std::vector<std::uint16_t> tables(4 * k16, kUntouched);
        // The size is in bytes: 4 tables * 65536 entries * 2 bytes = 0x80000.
        EXPECT_EQ(m_qa->Get16BitGammaTable(scanner, &info, 0x80000, reinterpret_cast<std::int16_t*>(tables.data())), expected);
        return tables;
    }
    std::vector<std::uint8_t> tables8(const char* scanner, _KFSCANINFO info)
    {
        std::vector<std::uint8_t> tables(1024, kUntouched8);
        EXPECT_EQ(m_qa->Get8BitGammaTable(scanner, &info, 1024, tables.data()), S_OK);
        return tables;
    }

    // Declared before m_qa so that it is destroyed after it: the component is released while the
    // root still exists.
    kf::testing::TempRoot m_root;
    ComPtr<ITVKColorQa> m_qa;
};

TEST_F(ColorQa, RegisteredUnderBothProgIdsWithItsNineSlots)
{
    for (const char* progId : {kColorQaProgId, kColorQaVersionIndependentProgId}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
        EXPECT_EQ(clsid, CLSID_ColorQa);
    }
    std::vector<std::uint8_t> buffer(1024, kUntouched8);
    LONG written = 7;
    EXPECT_EQ(m_qa->PostProcess(nullptr, 1024, buffer.data(), &written), E_NOTIMPL);
    EXPECT_EQ(m_qa->SetColorCore(buffer.data(), 1024), E_NOTIMPL);
    EXPECT_EQ(m_qa->HasColorCore(), S_FALSE);
    // One byte short of 0x80000 is rejected as a bad argument, while the exact size reaches
    // E_NOTIMPL even with a null table. The size is therefore tested first.
    EXPECT_EQ(m_qa->Get16BitGammaTableFromColorCore(50, 50, 0x7FFFF, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_qa->Get16BitGammaTableFromColorCore(50, 50, 0x80000, nullptr), E_NOTIMPL);
    EXPECT_EQ(m_qa->Get8BitGammaTableFromColorCore(50, 50, 1023, buffer.data()), E_INVALIDARG);
    EXPECT_EQ(m_qa->Get8BitGammaTableFromColorCore(50, 50, 1024, buffer.data()), E_NOTIMPL);
    EXPECT_EQ(m_qa->PostProcessFromColorCore(1024, buffer.data(), &written), E_NOTIMPL);
    EXPECT_EQ(m_qa->CreateColorCore(1, 2, 3, 4), E_NOTIMPL);
    EXPECT_EQ(written, 7);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kUntouched8), 1024);
}

TEST_F(ColorQa, SizeIsCheckedBeforeAnythingIsWritten)
{
    _KFSCANINFO info = recordWith(220);
    std::vector<std::uint16_t> tables(4 * k16, kUntouched);
    auto* table = reinterpret_cast<std::int16_t*>(tables.data());
    EXPECT_EQ(m_qa->Get16BitGammaTable("Scanner", &info, 0x7FFFF, table), E_INVALIDARG);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), kUntouched), static_cast<long>(tables.size()));
    EXPECT_EQ(m_qa->Get16BitGammaTable("Scanner", &info, 0x80000, table), S_OK);
    std::vector<std::uint8_t> small(1024, kUntouched8);
    EXPECT_EQ(m_qa->Get8BitGammaTable("Scanner", &info, 1023, small.data()), E_INVALIDARG);
    EXPECT_EQ(std::count(small.begin(), small.end(), kUntouched8), 1024);
}

TEST_F(ColorQa, GammaOutsideAWordGivesTheDefaultCurveEvenWithCalibration)
{
    storeCalibration("Calibrated", {0, 1, 0, 0, 0});
    _KFSCANINFO info = recordWith(100);
    // One more than a 16-bit word can hold. Only red is out of range, yet all three colour tables
    // are expected to take the default curve.
    info.RedGamma = 0x10000;
    const auto t16 = tables16("Calibrated", info);
    const auto t8 = tables8("Calibrated", info);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(t16[c * k16 + 16384], 32620);
        // The calibrated path would give 48054 here, since curve(0.5) = 0.73325 and 0.73325 *
        // 65536 = 48054.3. The value 48053 therefore tells the default curve from an identity
        // calibration.
        EXPECT_EQ(t16[c * k16 + 32768], 48053);
        EXPECT_EQ(t16[c * k16 + 49152], 55920);
        EXPECT_EQ(t8[c * 256 + 64], 127);
        EXPECT_EQ(t8[c * 256 + 128], 187);
        EXPECT_EQ(t8[c * 256 + 192], 217);
    }
    // The grey table stays as the caller passed it.
    EXPECT_EQ(std::count(t16.begin() + 3 * k16, t16.end(), kUntouched), static_cast<long>(k16));
    EXPECT_EQ(std::count(t8.begin() + 768, t8.end(), kUntouched8), 256);
}

TEST_F(ColorQa, HeldProbeMutexGivesTheFixedCurve)
{
    const HANDLE held = CreateMutex(nullptr, TRUE, kFixedGammaMutexName);
    ASSERT_NE(held, 0u);
    const auto t16 = tables16("Scanner", recordWith(220));
    // The handle must be closed before the last request below, which expects the mutex to be gone.
    CloseHandle(held);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(t16[c * k16], 0);
        EXPECT_EQ(t16[c * k16 + 65535], 65535);
        // Without the mutex, gamma 220 gives 423 at entry 0, so the 0 expected above already
        // separates the two curves.
        const double f = std::clamp(curve(16384.0 / 65535), 0.0, 1.0);
        EXPECT_EQ(t16[c * k16 + 16384], static_cast<std::uint16_t>(std::pow(f, 1 / 1.15) * 65535));
    }
    EXPECT_EQ(t16[3 * k16 + 100], kUntouched);
    // Without the mutex the same request is the power formula again.
    EXPECT_EQ(tables16("Scanner", recordWith(220))[0], 423);
}

TEST_F(ColorQa, WithoutCalibrationThePowerFormulaAndItsGreyTable)
{
    const auto t16 = tables16("Uncalibrated", recordWith(220));
    // The expected values fit ((i + 1) / 65536) ^ (100 / gamma) * 65536, truncated and limited to
    // 65535. For i = 0 and gamma 220 that is 2 ^ -7.27 * 65536, about 423.8, hence 423.
    EXPECT_EQ(t16[0], 423);
    EXPECT_EQ(t16[255], 5270);
    EXPECT_EQ(t16[65535], 65535);
    const auto t8 = tables8("Uncalibrated", recordWith(220));
    EXPECT_EQ(t8[0], 20);
    EXPECT_EQ(t8[255], 255);
    // Grey is the integer mean of red, green and blue weighted 3, 6 and 1.
    for (std::size_t i : {0u, 255u, 40000u})
        EXPECT_EQ(t16[3 * k16 + i], (3 * t16[i] + 6 * t16[k16 + i] + t16[2 * k16 + i]) / 10) << i;
    // A bitonal record takes exponent 1 and half the brightness step, calibration or not.
    storeCalibration("Uncalibrated", {0, 1, 0, 0, 0});
    const auto bitonal = tables16("Uncalibrated", recordWith(220, 60, 50, KFSCANMODE_BITONAL));
    // Exponent 1 turns entry 999 into 1000. Intensity 60 is 10 steps above neutral, and half of
    // 500 per step makes 2500.
    EXPECT_EQ(bitonal[999], 1000 + 2500);
}

TEST_F(ColorQa, IdentityPolynomialReproducesTheToneCurveAndBrightnessLiftsIt)
{
    storeCalibration("Calibrated", {0, 1, 0, 0, 0});
    const auto t16 = tables16("Calibrated", recordWith(220));
    // The grey table is included: with calibration it is filled too, and its group holds the same
    // identity coefficients.
    for (int c = 0; c < 4; ++c)
        for (std::size_t i : {0u, 1000u, 16384u, 40000u, 65535u}) {
            const double a = 65536 * std::clamp(curve(static_cast<double>(i) / 65536), 0.0, 1.0);
            // A value of 65536 would wrap to 0 in 16 bits, so the top is limited before the cast.
            const auto expected = a > 65535.5 ? 65535 : static_cast<std::uint16_t>(a);
            EXPECT_EQ(t16[c * k16 + i], expected) << c << " " << i;
        }
    // Brightness 100 adds 25,000 before the limit: the upper part of every table is the top value.
    const auto bright = tables16("Calibrated", recordWith(220, 100));
    EXPECT_EQ(bright[0], 25000);
    // At entry 30000 the curve gives about 46,200, and adding 25,000 already passes 65535. The
    // curve keeps rising, so later entries pass it as well.
    for (std::size_t i = 30000; i < k16; i += 997) EXPECT_EQ(bright[i], 65535) << i;
}

TEST_F(ColorQa, GammaZeroFollowsIeeeArithmetic)
{
    // 100 / 0 is an infinite exponent: every entry below the last is 0, the last is the top value.
    const auto t16 = tables16("Uncalibrated", recordWith(0));
    EXPECT_EQ(t16[0], 0);
    // 65535 / 65536 is below 1, so an infinite power makes it 0. The last entry has base exactly
    // 1, which stays 1.
    EXPECT_EQ(t16[65534], 0);
    EXPECT_EQ(t16[65535], 65535);
}

TEST(ColorQaWithoutStore, FailsAndLeavesTheTablesWhenTheStoreIsMissing)
{
    kf::testing::TempRoot root;
    // The settings store is left unregistered. Creating the component still succeeds, and the
    // failure appears only when tables are requested.
    ASSERT_EQ(kf::com::runRegistrar({KF_COLORCHECK_MODULE}), 0);
    ComPtr<ITVKColorQa> qa;
    ASSERT_EQ(CoCreateInstance(CLSID_ColorQa, nullptr, CLSCTX_ALL, ITVKColorQa::iid, qa.putVoid()), S_OK);
    _KFSCANINFO info = recordWith(220);
    std::vector<std::uint8_t> tables(1024, kUntouched8);
    EXPECT_TRUE(FAILED(qa->Get8BitGammaTable("Scanner", &info, 1024, tables.data())));
    EXPECT_EQ(std::count(tables.begin(), tables.end(), kUntouched8), 1024);
}

} // namespace
