/*
 * Turns configuration values into display texts and wraps a few queries to the screen, the locale
 * and the settings class. Failures come back as a fallback text, false or an empty pointer.
 */
#include "tray/TrayHelpers.h"

#include "platform/com/Activation.h"
#include "platform/core/Locale.h"
#include "platform/ui/Screen.h"
#include "shared/ResourceStrings.h"

using kf::shared::LoadResourceString;

std::string GetTransferExtension(DWORD transfer)
{
    // With bit 20 set, 0x100000 | KFTRANSFER_PDF is masked back to KFTRANSFER_PDF and gives "PDF".
    switch (transfer & 0xFFFFF) {
    case KFTRANSFER_TXT: return "TXT";
    case KFTRANSFER_RTF: return "RTF";
    case KFTRANSFER_DOC: return "DOC";
    case KFTRANSFER_CSV: return "CSV";
    case KFTRANSFER_XLS: return "XLS";
    case KFTRANSFER_HTML: return "HTML";
    case KFTRANSFER_SPDF: return "sPDF";
    case KFTRANSFER_IPDF: return "nPDF";
    case KFTRANSFER_PDF: return "PDF";
    case KFTRANSFER_BMP: return "BMP";
    case KFTRANSFER_JPG: return "JPG";
    case KFTRANSFER_TIFF: return "TIFF";
    default: return "Unknown";
    }
}

std::string GetColourModeText(const _KFCONFIG& config)
{
    // DataType also holds the driver interface modes, so an ISIS configuration gets string 106
    // here.
    switch (config.DataType) {
    case KFCNFGMODE_BITONAL: return LoadResourceString(107);
    case KFCNFGMODE_GREY: return LoadResourceString(108);
    case KFCNFGMODE_COLOR: return LoadResourceString(109);
    default: return LoadResourceString(106);
    }
}

bool IsDriverInterfaceMode(const _KFCONFIG& config)
{
    const auto mode = config.DataType;
    return mode == KFCNFGMODE_ISIS || mode == KFCNFGMODE_WIA || mode == KFCNFGMODE_TWAIN || mode == KFCNFGMODE_ZEZIR;
}

// Its cases must stay the same four modes that IsDriverInterfaceMode tests.
std::string GetDriverInterfaceText(const _KFCONFIG& config)
{
    unsigned id = 0;
    switch (config.DataType) {
    case KFCNFGMODE_ISIS: id = 1006; break;
    case KFCNFGMODE_WIA: id = 1007; break;
    case KFCNFGMODE_TWAIN: id = 1008; break;
    case KFCNFGMODE_ZEZIR: id = 1009; break;
    default: return {};
    }
    std::string text = LoadResourceString(id);
    // The text "NULL" stands for a string that could not be loaded and must not reach the user.
    return text == "NULL" ? std::string() : text;
}

bool GetTaskbarWorkArea(kf::ui::Rect* area)
{
    const auto workArea = kf::ui::primaryWorkArea();
    // On failure *area keeps its old contents.
    if (!workArea || !area) return false;
    *area = *workArea;
    return true;
}

bool IsMetricMeasurement() { return kf::core::currentLocale().isMetric; }

char GetDecimalSeparator() { return kf::core::currentLocale().decimalSeparator; }

ComPtr<IKeyfoldConfig> CreateSettingsStore()
{
    ComPtr<IKeyfoldConfig> store;
    // CLSCTX_ALL accepts a server inside or outside this process.
    if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid())))
        return {};
    return store;
}
