#pragma once
// The tone-table component: the gamma tables the scan process hands to a scanner for a colour or grey
// scan, made from the scanner's calibration polynomials in the settings store, from the record's gamma,
// brightness and contrast, or as a fixed curve. Methods keep no state; any thread may call them.
#include "interfaces/ScanInfo.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/core/Types.h"

#include <cstdint>

struct ITVKColorQa : IUnknown {
    static constexpr IID iid = makeGuid("B394EF5C-B3D8-4031-A1B0-0C6700C49819");

    // Fills four tables of 65,536 16-bit entries (red, green, blue, grey; 0x80000 bytes). size counts
    // bytes: E_INVALIDARG below 0x80000 and E_POINTER for a null record or table, the table untouched.
    // The default and fixed curves leave the grey table as passed. A settings store that cannot be
    // created answers its failure and leaves the table untouched.
    virtual HRESULT Get16BitGammaTable(const BSTR& scanner, _KFSCANINFO* pinfo, LONG size, std::int16_t* Table) = 0;
    // The same on four tables of 256 bytes (1024 bytes).
    virtual HRESULT Get8BitGammaTable(const BSTR& scanner, _KFSCANINFO* pinfo, LONG size, std::uint8_t* Table) = 0;
    // E_NOTIMPL; touches none of its arguments.
    virtual HRESULT PostProcess(_KFSCANINFO* pinfo, LONG size, std::uint8_t* pBuf, LONG* written) = 0;
    // E_NOTIMPL.
    virtual HRESULT SetColorCore(std::uint8_t* blob, LONG bsize) = 0;
    // S_FALSE: no colour core is ever held.
    virtual HRESULT HasColorCore() = 0;
    // E_INVALIDARG for a size below 0x80000, else E_NOTIMPL.
    virtual HRESULT Get16BitGammaTableFromColorCore(LONG Contrast, LONG brightness, LONG size, std::int16_t* Table) = 0;
    // E_INVALIDARG for a size below 1024, else E_NOTIMPL.
    virtual HRESULT Get8BitGammaTableFromColorCore(LONG Contrast, LONG brightness, LONG size, std::uint8_t* Table) = 0;
    // E_NOTIMPL.
    virtual HRESULT PostProcessFromColorCore(LONG size, std::uint8_t* pBuf, LONG* written) = 0;
    // E_NOTIMPL.
    virtual HRESULT CreateColorCore(LONG red, LONG green, LONG blue, LONG grey) = 0;

protected:
    ~ITVKColorQa() = default;
};

constexpr CLSID CLSID_ColorQa = makeGuid("7B781C7F-37CB-4E83-895E-5DF09087BBC2");
constexpr GUID APPID_ColorCheck = makeGuid("5F0A8E2B-3C47-4D19-9B6E-7A21C4D80E53");
inline constexpr const char* kColorQaProgId = "TarvikColorQa.Client.1";
inline constexpr const char* kColorQaVersionIndependentProgId = "TarvikColorQa.Client";

// Bytes of a 16-bit and of an 8-bit table set.
constexpr LONG kToneTables16Bytes = 0x80000;
constexpr LONG kToneTables8Bytes = 1024;
// While a mutex of this name exists, the component answers the fixed gamma curve.
inline constexpr const char* kFixedGammaMutexName = "Global\\{C2AED29B-6700-407f-9A82-0CE6D24BB9EA}";
