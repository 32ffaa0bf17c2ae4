#pragma once
// COPSDK_FormatConfig: the "Format" option page of the SDK bridge. It chooses how the engine reads the
// page layout (the page description) and how much formatting the output keeps (the output level); the
// output choices offered depend on the format code the bridge last selected. Apply writes both into the
// engine's settings in memory; the bridge saves them when its frame closes.
#include "ocr/RecogKit/pages/SdkOptionPage.h"

namespace kf::ocr {

// Control ids of dialog 500.
enum SdkFormatControl : int {
    IDC_INPUT_AUTO = 501,
    IDC_INPUT_SINGLE = 502,
    IDC_INPUT_MULTI = 503,
    IDC_INPUT_TABLE = 504,
    IDC_INPUT_SHEET = 505,
    IDC_OUTPUT_AUTO = 509,
    IDC_OUTPUT_PLAIN = 510,
    IDC_OUTPUT_RETAIN = 511,
    IDC_OUTPUT_FLOWING = 512,
    IDC_OUTPUT_TRUEPAGE = 513,
    IDC_OUTPUT_SHEET = 514,
};

template <typename Flavour> class COPSDK_FormatConfig : public SdkOptionPage<COPSDK_FormatConfig<Flavour>, Flavour> {
    using Base = SdkOptionPage<COPSDK_FormatConfig<Flavour>, Flavour>;

public:
    COPSDK_FormatConfig();

    // What the page holds; for the tests' checks.
    LONG pageDescription() const { return m_pageDescription; }
    LONG outputLevel() const { return m_outputLevel; }

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;

private:
    void store(LONG& field, LONG value);

    LONG m_settingsId = 0;
    LONG m_destinationFormat = 0;
    LONG m_pageDescription = 0;
    LONG m_outputLevel = 0;
};

using COP16SDK_FormatConfig = COPSDK_FormatConfig<Glue16Flavour>;
using COP15SDK_FormatConfig = COPSDK_FormatConfig<Glue15Flavour>;

inline constexpr CLSID CLSID_OP16SDK_FormatConfig = makeGuid("6F406FB3-5229-4CE5-97BC-F090362FF6CB");
inline constexpr CLSID CLSID_OP15SDK_FormatConfig = makeGuid("23F014FA-7656-4AED-A4B0-38EDEA3E4ABC");

} // namespace kf::ocr
