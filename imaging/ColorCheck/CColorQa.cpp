/*
 * Fills a caller's buffer with four tone tables, red, green, blue and grey, in 16-bit or 8-bit
 * entries. Both public table calls run one template, which checks the arguments, copies the
 * caller's tables in, makes new ones and copies them back only on success. The source is chosen in
 * a fixed order: the default curve when a gamma does not fit in 16 bits, then the fixed gamma
 * curve while the mutex exists, else the settings store's calibration or gammas. The colour core
 * calls make no tables.
 */
#include "imaging/ColorCheck/CColorQa.h"

#include "imaging/ColorCheck/ToneCurves.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/HResult.h"
#include "platform/kobj/KernelObjects.h"

#include <array>
#include <cstring>
#include <vector>

namespace kf::colorcheck {
namespace {

// Four tables of five doubles: 4 * 5 * 8 = 160 bytes.
constexpr LONG kCalibrationBytes = 160;

// The four working tables (red, green, blue, grey) of one request, read from and written back to the
// caller's buffer so that a table the request does not make stays as passed.
struct TableSet {
    std::size_t entries;
    std::vector<std::uint16_t> values;

    explicit TableSet(std::size_t n) : entries(n), values(4 * n) {}
    // The index must be 0 to 3 and is not checked. The span points into values, so it is valid
    // only while the set lives. With 256 entries, table 3 starts at value 768.
    std::span<std::uint16_t> table(int index) { return {values.data() + index * entries, entries}; }
};

// The bits are copied as they are, so the top entry 65535 appears to the caller as -1 in its
// signed buffer.
void loadTables(TableSet& set, const std::int16_t* table) { std::memcpy(set.values.data(), table, set.values.size() * 2); }
void loadTables(TableSet& set, const std::uint8_t* table)
{
    for (std::size_t i = 0; i < set.values.size(); ++i) set.values[i] = table[i];
}
void storeTables(const TableSet& set, std::int16_t* table) { std::memcpy(table, set.values.data(), set.values.size() * 2); }
// The cast loses nothing: entries loaded from bytes and those made for a 256-entry table are at
// most 255.
void storeTables(const TableSet& set, std::uint8_t* table)
{
    for (std::size_t i = 0; i < set.values.size(); ++i) table[i] = static_cast<std::uint8_t>(set.values[i]);
}

// The probe of the fixed-gamma mutex: open while another program holds the name.
class FixedGammaProbe {
public:
    FixedGammaProbe() : m_handle(OpenMutex(MUTEX_MODIFY_STATE, FALSE, kFixedGammaMutexName)) {}
    ~FixedGammaProbe()
    {
        if (m_handle) CloseHandle(m_handle);
    }
    // A copy would close the same handle a second time.
    FixedGammaProbe(const FixedGammaProbe&) = delete;
    FixedGammaProbe& operator=(const FixedGammaProbe&) = delete;
    bool exists() const { return m_handle != 0; }

private:
    HANDLE m_handle;
};

// Going through unsigned makes negative gammas fail as well: -1 becomes 0xFFFFFFFF. The range let
// through is 0 to 65535.
bool outsideWordRange(LONG gamma) { return (static_cast<std::uint32_t>(gamma) & 0xFFFF0000u) != 0; }

HRESULT calibratedTables(const BSTR& scanner, const _KFSCANINFO& info, TableSet& set)
{
    ComPtr<IKeyfoldConfig> store;
    if (const HRESULT hr = CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IID_IKeyfoldConfig, store.putVoid());
        FAILED(hr) || !store)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    const Adjustment adjustment{.intensity = info.Intensity, .contrast = info.Contrast,
                                .bitonal = info.DataType == KFSCANMODE_BITONAL};
    std::array<std::uint8_t, kCalibrationBytes> record{};
    // A bitonal record skips the calibration query. A failed query is not an error either: the
    // tables are then made from the gammas.
    if (adjustment.bitonal || FAILED(store->GetCalibrationData(scanner, kCalibrationBytes, record.data()))) {
        // The exponent follows IEEE arithmetic: a gamma of 0 makes it infinite.
        const LONG gammas[3] = {info.RedGamma, info.GreenGamma, info.BlueGamma};
        // Gamma 100 gives exponent 1, a straight line; 200 gives 0.5, which lifts the middle
        // tones.
        for (int c = 0; c < 3; ++c) powerTable(set.table(c), 100.0 / static_cast<double>(gammas[c]), adjustment);
        // Grey is mixed from the three colour tables, so it must come after them.
        greyTable(set.table(3), set.table(0), set.table(1), set.table(2));
        return S_OK;
    }
    // With calibration, grey has its own coefficients. The records start at bytes 0, 40, 80 and
    // 120.
    for (int c = 0; c < 4; ++c) {
        std::array<double, 5> coefficients{};
        std::memcpy(coefficients.data(), record.data() + 40 * c, sizeof coefficients);
        polynomialTable(set.table(c), coefficients, adjustment);
    }
    return S_OK;
}

template <typename Entry>
HRESULT gammaTables(const BSTR& scanner, const _KFSCANINFO* info, LONG size, LONG needed, std::size_t entries, Entry* table)
{
    if (size < needed) return E_INVALIDARG;
    if (!info || !table) return E_POINTER;
    try {
        const FixedGammaProbe probe;
        TableSet set(entries);
        loadTables(set, table);
        HRESULT hr = S_OK;
        // One gamma out of range is enough to put all three colours on the default curve. This
        // branch and the next do not make grey, so it goes back as the caller passed it.
        if (outsideWordRange(info->RedGamma) || outsideWordRange(info->GreenGamma) || outsideWordRange(info->BlueGamma)) {
            for (int c = 0; c < 3; ++c) defaultCurve(set.table(c));
        } else if (probe.exists()) {
            for (int c = 0; c < 3; ++c) fixedGammaCurve(set.table(c));
        } else {
            hr = calibratedTables(scanner, *info, set);
        }
        // After a failure the caller's buffer keeps its old content.
        if (SUCCEEDED(hr)) storeTables(set, table);
        return hr;
    } catch (...) {
        // Exceptions such as a failed allocation must not cross the COM boundary, so they become
        // an HRESULT.
        return kf::core::hresultFromCurrentException("ColorQa gamma tables");
    }
}

} // namespace

HRESULT CColorQa::Get16BitGammaTable(const BSTR& scanner, _KFSCANINFO* pinfo, LONG size, std::int16_t* Table)
{
    return gammaTables(scanner, pinfo, size, kToneTables16Bytes, 65536, Table);
}

HRESULT CColorQa::Get8BitGammaTable(const BSTR& scanner, _KFSCANINFO* pinfo, LONG size, std::uint8_t* Table)
{
    return gammaTables(scanner, pinfo, size, kToneTables8Bytes, 256, Table);
}

HRESULT CColorQa::PostProcess(_KFSCANINFO*, LONG, std::uint8_t*, LONG*) { return E_NOTIMPL; }
HRESULT CColorQa::SetColorCore(std::uint8_t*, LONG) { return E_NOTIMPL; }
// S_FALSE passes SUCCEEDED, so a caller must compare with S_OK.
HRESULT CColorQa::HasColorCore() { return S_FALSE; }

HRESULT CColorQa::Get16BitGammaTableFromColorCore(LONG, LONG, LONG size, std::int16_t*)
{
    return size < kToneTables16Bytes ? E_INVALIDARG : E_NOTIMPL;
}

HRESULT CColorQa::Get8BitGammaTableFromColorCore(LONG, LONG, LONG size, std::uint8_t*)
{
    return size < kToneTables8Bytes ? E_INVALIDARG : E_NOTIMPL;
}

HRESULT CColorQa::PostProcessFromColorCore(LONG, std::uint8_t*, LONG*) { return E_NOTIMPL; }
HRESULT CColorQa::CreateColorCore(LONG, LONG, LONG, LONG) { return E_NOTIMPL; }

} // namespace kf::colorcheck
