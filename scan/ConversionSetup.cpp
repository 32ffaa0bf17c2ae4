/*
 * Opens the conversion batch of a job and then hands the component its qualities, resolutions and
 * colour options; no option is set on a component whose batch did not open.
 */
#include "scan/ConversionSetup.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"

#include <cstdio>
#include <string>

namespace kf::scan {

namespace {

constexpr DWORD kPdfAFlag = 0x40000000;
bool hasAll(DWORD value, DWORD bits) { return (value & bits) == bits; }

bool isDriverMode(DWORD mode)
{
    return mode == KFCNFGMODE_ISIS || mode == KFCNFGMODE_WIA || mode == KFCNFGMODE_TWAIN || mode == KFCNFGMODE_ZEZIR;
}

std::string hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

} // namespace

DWORD BeginConversion(const ConversionSettings& settings, IKFConversion* conversion, bool* driverMode, bool virtualReScan)
{
    // Answered before pdfQuality is touched, so a call that ends here leaves the PDF/A request in
    // place.
    if (!conversion || !settings.config) return 7;
    DWORD flags = settings.transfer | (virtualReScan ? kBatchVirtualReScan : 0);
    // When the transfer code matches the mask, a quality of 0x4000004B adds 0x40000000 to the
    // flags and leaves 0x4B for SetPdfQuality; for other formats the bit is dropped without a
    // flag.
    if (settings.pdfQuality && (*settings.pdfQuality & kPdfAFlag)) {
        // A searchable PDF is a PDF too: the request reaches its engine like a PDF event's.
        if (settings.transfer & (KFTRANSFER_MPSUPP | 0x8 | KFTRANSFER_SPDF)) flags |= kBatchPdfA;
        *settings.pdfQuality &= ~kPdfAFlag;
    }
    if (const HRESULT hr = conversion->OpenBatch(flags, settings.userWindow, kConversionProgressMessage, settings.busyEvent);
        FAILED(hr)) {
        kf::core::logError("the conversion component did not open a batch for the format " + hex(flags) + ": " + kf::core::nameForHResult(hr));
        return 7;
    }
    const _KFCONFIG& config = *settings.config;
    if (hasAll(settings.transfer, KFTRANSFER_PDF)) conversion->SetXResolution(config.Xresolution);
    conversion->SetJpegQuality(settings.jpgQuality);
    conversion->SetPdfQuality(settings.pdfQuality ? *settings.pdfQuality : 0);
    // Comes after the X resolution set for PDF above, so with moiré removal the resolutions the
    // configuration asked for win.
    if (config.Moire == 1) {
        conversion->SetXResolution(settings.configuredXResolution);
        conversion->SetYResolution(settings.configuredYResolution);
    }
    const DWORD mode = config.DataType;
    // A DataType outside these branches passes nothing more and still answers 0.
    if (mode == KFCNFGMODE_BITONAL) {
        conversion->SetBitonalMode(1);
    } else if (mode == KFCNFGMODE_GREY || mode == KFCNFGMODE_COLOR) {
        if (settings.toneValues)
            kf::core::throwIfFailed(conversion->SetToneValues(settings.toneValues->data()), "passing the tone values");
    } else if (isDriverMode(mode)) {
        if (driverMode) *driverMode = true;
    }
    return 0;
}

} // namespace kf::scan
