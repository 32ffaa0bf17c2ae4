#include "scan/ScanParameters.h"

#include "platform/core/Log.h"
#include "scan/DeviceScanSupport.h"
#include "scan/JobSettings.h"
#include "scan/ScanJob.h"

namespace kf::scan {
namespace {

constexpr DWORD kDeviceParametersEvent = 0xFFFF;

// Does the device have the configured paper source?
bool hasSource(const _KFSCANINFO& record, LONG source)
{
    switch (source) {
    case KFSCANHRDW_SHEETFED: return record.Sheetfed != 0;
    case KFSCANHRDW_FLATBED: return record.Flatbed != 0;
    case KFSCANHRDW_ADF: return record.ADF != 0;
    case KFSCANHRDW_TRANSPARANCY: return record.TPA != 0;
    default: return true; // other values are the device's to judge
    }
}

void choosePaperSource(_KFCONFIG& config, _KFSCANINFO& record)
{
    if (!hasSource(record, config.ScanHardware)) {
        for (LONG source : {KFSCANHRDW_SHEETFED, KFSCANHRDW_ADF, KFSCANHRDW_FLATBED}) {
            if (hasSource(record, source)) {
                config.ScanHardware = source;
                break;
            }
        }
    }
    record.ScanHardware = config.ScanHardware;
}

void copyScanValues(const _KFCONFIG& config, _KFSCANINFO& record)
{
    record.Xresolution = config.Xresolution;
    record.Yresolution = config.Yresolution;
    record.Intensity = config.Intensity;
    record.Contrast = config.Contrast;
    record.Duplex = config.Duplex;
    record.ColorDropOut = config.ColorDropOut;
    record.Negative = config.Negative;
    record.Mirror = config.Mirror;
    if (record.TPA != 0) {
        record.RedGamma = config.ToneMap.RedGamma;
        record.GreenGamma = config.ToneMap.GreenGamma;
        record.BlueGamma = config.ToneMap.BlueGamma;
        record.ToneMapParams = {config.ToneMap.Saturation, config.ToneMap.Sharpen, config.ToneMap.Hue, config.ToneMap.RedGamma,
                                config.ToneMap.GreenGamma, config.ToneMap.BlueGamma, config.ToneMap.GreyGamma};
    }
}

void setCropping(const JobSettings& settings, _KFSCANINFO& record)
{
    const LONG source = record.ScanHardware;
    if (settings.config.Crop != 0 && (source == KFSCANHRDW_SHEETFED || source == KFSCANHRDW_FLATBED || source == KFSCANHRDW_ADF))
        record.AutoBack = KFAUTOBACK_CONTENT_AREAS_FIRST;
    else if (settings.config.Crop == 0 && source == KFSCANHRDW_FLATBED)
        record.AutoBack = 0;
    if (settings.config.Autorotate90) record.AutoBack |= KFAUTOBACK_AUTOROTATE90;
    if (settings.doubleFeed & KFAUTOBACK_DOUBLE_FEED) record.AutoBack |= KFAUTOBACK_DOUBLE_FEED;
}

// The steps that come with the deskew filter and the OCR engines are not made yet; a configuration that
// asks for them scans without them, and the log says what was left out.
void warnAboutSkippedSteps(const JobSettings& settings)
{
    const _KFCONFIG& config = settings.config;
    if ((settings.event.transfer & KFTRANSFER_OCR) && (config.Xresolution < 200 || config.Xresolution > 300))
        kf::core::logWarning("scan parameters: the OCR resolution limits (200 to 300 dpi) are not applied; scanning at " +
                             std::to_string(config.Xresolution) + " dpi");
    if (config.Moire == 1) kf::core::logWarning("scan parameters: moire removal is not prepared; scanning without it");
    if (config.Deskew != 0) kf::core::logWarning("scan parameters: deskewing is not prepared; scanning without it");
}

void setLineSizeAndTones(ScanJob& job, const JobSettings& settings, _KFSCANINFO& record)
{
    const std::int64_t width = record.WidthPixels;
    const _KFCFGMAP& tone = settings.config.ToneMap;
    const LONG scanGamma = (record.RedGamma + record.GreenGamma + record.BlueGamma) / 3;
    LONG* t = job.toneValues;
    const auto rowOf = [](std::int64_t bytes) { return static_cast<LONG>((bytes + 3) / 4 * 4); };
    switch (settings.config.DataType) {
    case KFCNFGMODE_BITONAL:
        record.DataType = KFSCANMODE_BITONAL;
        record.PixelBits = 1;
        record.WidthBytes = rowOf((width + 7) / 8);
        break;
    case KFCNFGMODE_GREY:
        record.DataType = KFSCANMODE_GREY;
        record.PixelBits = 8;
        record.WidthBytes = rowOf(width);
        t[0] = 50, t[2] = 180, t[3] = tone.RedGamma, t[4] = tone.GreenGamma, t[5] = tone.BlueGamma, t[6] = tone.GreyGamma, t[7] = scanGamma;
        break;
    case KFCNFGMODE_COLOR:
        record.DataType = KFSCANMODE_COLOR;
        record.PixelBits = 24;
        record.WidthBytes = rowOf(3 * width);
        t[0] = tone.Saturation, t[2] = tone.Hue, t[3] = tone.RedGamma, t[4] = tone.GreenGamma, t[5] = tone.BlueGamma,
        t[6] = tone.GreyGamma, t[7] = scanGamma;
        break;
    case KFCNFGMODE_GREY16:
    case KFCNFGMODE_COLOR48: {
        const bool grey = settings.config.DataType == KFCNFGMODE_GREY16;
        record.DataType = grey ? KFSCANMODE_GREY16 : KFSCANMODE_COLOR48;
        record.PixelBits = grey ? 16 : 48;
        record.WidthBytes = rowOf((grey ? 2 : 6) * width);
        t[0] = 50, t[2] = 180, t[3] = t[4] = t[5] = t[6] = t[7] = scanGamma;
        break;
    }
    default: break; // other modes leave the record's line and tones as they are
    }
}

} // namespace

bool PrepareScanParameters(ScanJob& job, JobSettings& settings, IKFTDevice* device, _KFSCANINFO& record)
{
    DWORD& flags = settings.event.flags;
    flags &= ~(KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB);
    if (record.ADF != 0 || record.Sheetfed != 0) flags |= KFCNFGFLAG_USEADF;
    if (record.Flatbed != 0) flags |= KFCNFGFLAG_USEFB;
    job.straightenMode = 0;
    // A job without an event profile scans with the device's own parameters.
    if (job.eventId == kDeviceParametersEvent) return true;

    warnAboutSkippedSteps(settings);
    choosePaperSource(settings.config, record);
    copyScanValues(settings.config, record);
    setCropping(settings, record);
    ComputeScanWindow(device, settings.config, record);
    setLineSizeAndTones(job, settings, record);
    return true;
}

} // namespace kf::scan
