#pragma once
// ColorQa: the tone-table component's class. Each call probes the fixed-gamma mutex and, for calibrated
// tables, creates and releases its own settings store; nothing is kept between calls.
#include "interfaces/ITVKColorQa.h"
#include "platform/com/ComObject.h"

namespace kf::colorcheck {

class CColorQa final : public kf::com::ComObject<CColorQa, ITVKColorQa> {
public:
    HRESULT Get16BitGammaTable(const BSTR& scanner, _KFSCANINFO* pinfo, LONG size, std::int16_t* Table) override;
    HRESULT Get8BitGammaTable(const BSTR& scanner, _KFSCANINFO* pinfo, LONG size, std::uint8_t* Table) override;
    HRESULT PostProcess(_KFSCANINFO* pinfo, LONG size, std::uint8_t* pBuf, LONG* written) override;
    HRESULT SetColorCore(std::uint8_t* blob, LONG bsize) override;
    HRESULT HasColorCore() override;
    HRESULT Get16BitGammaTableFromColorCore(LONG Contrast, LONG brightness, LONG size, std::int16_t* Table) override;
    HRESULT Get8BitGammaTableFromColorCore(LONG Contrast, LONG brightness, LONG size, std::uint8_t* Table) override;
    HRESULT PostProcessFromColorCore(LONG size, std::uint8_t* pBuf, LONG* written) override;
    HRESULT CreateColorCore(LONG red, LONG green, LONG blue, LONG grey) override;
};

} // namespace kf::colorcheck
