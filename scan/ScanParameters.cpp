/*
 * Turns a job's settings into the scan record a device works from, and adjusts the settings to
 * what the device offers. The steps run in a fixed order over the same two structures, and later
 * ones read what earlier ones wrote: paper source, resolution, cropping, scan window,
 * straightening, then line size and tones. What the page steps need afterwards, such as the
 * straighten mode, the configured resolution and the tone values, is left in the job. A job
 * without an event profile gets only its feeder flags and a cleared straighten mode.
 */
#include "scan/ScanParameters.h"

#include "interfaces/IKFImgFilter.h"
#include "platform/com/Activation.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "scan/DeviceScanSupport.h"
#include "scan/JobSettings.h"
#include "scan/PageImageOps.h"
#include "scan/ScanJob.h"

#include <string_view>

namespace kf::scan {
namespace {

constexpr DWORD kDeviceParametersEvent = 0xFFFF;
// The straighten mode of a device that straightens its pages itself.
constexpr DWORD kDeviceStraightens = 4;
// SupportedDataTypes bit of a device that straightens what it scans without being asked for areas.
constexpr LONG kStraightensInDevice = 0x800;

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

// Keeps the configured source if the device has it, otherwise takes the first one present in the
// order sheet-fed, feeder, flatbed. A flatbed setting on a device with only a feeder thus becomes
// the feeder. The transparency unit is never a substitute, and if none of the three is present the
// setting stays. The choice is written to both structures because later steps read it from the
// record.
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
    // Without a transparency unit the record keeps the gammas it came with, and
    // setLineSizeAndTones later averages those.
    if (record.TPA != 0) {
        record.RedGamma = config.ToneMap.RedGamma;
        record.GreenGamma = config.ToneMap.GreenGamma;
        record.BlueGamma = config.ToneMap.BlueGamma;
        record.ToneMapParams = {config.ToneMap.Saturation, config.ToneMap.Sharpen, config.ToneMap.Hue, config.ToneMap.RedGamma,
                                config.ToneMap.GreenGamma, config.ToneMap.BlueGamma, config.ToneMap.GreyGamma};
    }
}

// Cropping on one of the three named sources assigns AutoBack and so drops the bits the device
// reported; no cropping on a flatbed clears them as well. In the other cases they stay. The
// rotation and double-feed bits are added afterwards because an assignment would wipe them out.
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

bool isCommonMode(std::int64_t mode)
{
    return mode == KFCNFGMODE_BITONAL || mode == KFCNFGMODE_GREY || mode == KFCNFGMODE_COLOR;
}

bool hasEngine(const JobSettings& settings) { return settings.virtualReScan || !settings.enhancement.empty(); }

// OCR reads pages best between 200 and 300 dpi; the OmniPage engines choose their own resolution.
void limitForOcr(JobSettings& settings)
{
    if (!(settings.event.transfer & KFTRANSFER_OCR)) return;
    _KFCONFIG& config = settings.config;
    // Clearing Moire here keeps raiseForMoire, which runs next, from lifting an OCR job to 400
    // dpi.
    config.Moire = 0;
    config.Mirror = 0;
    if (settings.omniPage15 || settings.omniPage16) return;
    // The horizontal value decides for both directions: 150 becomes 200 by 200, 600 becomes 300 by
    // 300, and 240 leaves both as configured.
    if (config.Xresolution < 200) config.Xresolution = config.Yresolution = 200;
    else if (config.Xresolution > 300) config.Xresolution = config.Yresolution = 300;
}

// Moiré removal scans at 400 dpi; the conversion component brings the pages back to the configured size.
void raiseForMoire(ScanJob& job, _KFCONFIG& config)
{
    if (config.Moire != 1) return;
    // The configured resolution is saved before it is overwritten, since from here on the settings
    // hold 400.
    job.configuredXResolution = config.Xresolution;
    job.configuredYResolution = config.Yresolution;
    config.Xresolution = config.Yresolution = 400;
}

// An enhancement engine crops and straightens the pages itself.
void leaveCropAndDeskewToEngine(JobSettings& settings, _KFSCANINFO& record)
{
    // Must follow setCropping, whose content-area bit is taken back here, and precede
    // prepareDeskew, which returns at once when Deskew is 0.
    if (!hasEngine(settings)) return;
    settings.config.Crop = 0;
    settings.config.Deskew = 0;
    record.AutoBack &= ~KFAUTOBACK_CONTENT_AREAS_FIRST;
}

std::string capabilityText(IKFTDevice* device)
{
    BSTR text;
    kf::core::throwIfFailed(device->GetCapabilities(&text), "asking the device's capabilities");
    return text;
}

// Software straightening: the filter remembers the scan under a key and widens the window so that the
// turned page keeps its corners. The record keeps the job's own compression, processing bits and mode.
void prepareDeskewFilter(ScanJob& job, _KFSCANINFO& record)
{
    // The filter gets the record itself and may change it, so the three values are saved here and
    // put back at the end. For the call, AutoBack is cut down to the cropping bit.
    const LONG dataType = record.DataType, compression = record.Compression, autoBack = record.AutoBack;
    record.AutoBack = autoBack & KFAUTOBACK_CONTENT_AREAS_FIRST;
    // A filter already held by the job is reused; after a failed creation the pointer is null, so
    // a later preparation tries again.
    if (!job.deskewFilter) {
        const HRESULT hr = CoCreateInstance(CLSID_ImgFilter, nullptr, CLSCTX_ALL, IKFImgFilter::iid, job.deskewFilter.putVoid());
        if (FAILED(hr)) {
            job.deskewFilter = nullptr;
            kf::core::logWarning("the deskew filter cannot be created (" + kf::core::nameForHResult(hr) + "): pages are not straightened");
        }
    }
    if (job.deskewFilter) {
        if (const HRESULT hr = job.deskewFilter->UpdateScanParams(&record); FAILED(hr))
            kf::core::logWarning("the deskew filter refused the scan parameters (" + kf::core::nameForHResult(hr) + "): pages are not straightened");
    }
    // The filter hands back its straighten mode in the Compression field. It has to be read before
    // the next line restores the job's own compression.
    job.straightenMode = static_cast<DWORD>(record.Compression);
    record.Compression = compression;
    record.AutoBack = autoBack;
    record.DataType = dataType;
}

// Decides who straightens. A device without the capability switches Deskew off, and a sheet-fed
// one does the work itself. Others do so in the three common modes if they report it by data-type
// bit or capability text; failing that, the software filter is prepared. In any other mode Deskew
// is switched off.
void prepareDeskew(ScanJob& job, JobSettings& settings, IKFTDevice* device, _KFSCANINFO& record)
{
    _KFCONFIG& config = settings.config;
    if (config.Deskew == 0) return;
    const std::string capabilities = capabilityText(device);
    if (capabilities.find(kf::device::Capability::Deskew) == std::string::npos) {
        config.Deskew = 0;
        return;
    }
    if (record.Sheetfed != 0) {
        record.AutoBack |= KFAUTOBACK_CONTENT_AREAS_SECOND;
        job.straightenMode = kDeviceStraightens;
        return;
    }
    if (isCommonMode(config.DataType)) {
        // Set before the filter is prepared, because the filter is given this record and should
        // see the configured mode.
        record.DataType = static_cast<_KFSCANMODE>(config.DataType);
        record.AutoBack |= KFAUTOBACK_CONTENT_AREAS_SECOND;
        if ((record.SupportedDataTypes & kStraightensInDevice) ||
            capabilities.find(kf::device::Capability::AutoSkew) != std::string::npos)
            job.straightenMode = kDeviceStraightens;
        else
            prepareDeskewFilter(job, record);
    } else {
        config.Deskew = 0;
    }
    if (isCommonMode(record.DataType)) config.DataType = static_cast<_KFCNFGMODE>(record.DataType);
    else record.Compression = 0;
}

// The colour mode the device scans in: an enhancement engine works on grey or colour pages and makes the
// configured mode itself.
_KFCNFGMODE scanMode(const JobSettings& settings, const ScanJob& job)
{
    const _KFCNFGMODE mode = settings.config.DataType;
    // Enhancement done inside the device does not count as an engine here, so the configured mode
    // is kept unless VirtualReScan is on. With an engine, a bitonal job is scanned in grey, or in
    // colour when colour detection, dropout or the VirtualReScan setting asks for it.
    const bool engine = settings.virtualReScan || (!settings.enhancement.empty() && !job.inDeviceEnhancement);
    if (!engine || (mode != KFCNFGMODE_BITONAL && mode != KFCNFGMODE_GREY && mode != KFCNFGMODE_GREY16)) return mode;
    const bool colour = IsAutoColorDetect(settings.enhancement) || IsColorDropout(settings.enhancement) ||
                        (settings.virtualReScan && settings.config.VRSConfig[0] == '1');
    return colour ? KFCNFGMODE_COLOR : KFCNFGMODE_GREY;
}

void setLineSizeAndTones(ScanJob& job, const JobSettings& settings, _KFCNFGMODE mode, _KFSCANINFO& record)
{
    const std::int64_t width = record.WidthPixels;
    const _KFCFGMAP& tone = settings.config.ToneMap;
    // Mean of the record's three gammas in whole numbers: 10, 10 and 12 give 10.
    const LONG scanGamma = (record.RedGamma + record.GreenGamma + record.BlueGamma) / 3;
    LONG* t = job.toneValues;
    // Rounds a row up to a multiple of four bytes. At 2550 pixels, bitonal needs 319 bytes and
    // gets 320, grey gets 2552, and 24-bit colour needs 7650 and gets 7652.
    const auto rowOf = [](std::int64_t bytes) { return static_cast<LONG>((bytes + 3) / 4 * 4); };
    switch (mode) {
    case KFCNFGMODE_BITONAL:
        record.DataType = KFSCANMODE_BITONAL;
        record.PixelBits = 1;
        record.WidthBytes = rowOf((width + 7) / 8);
        break;
    case KFCNFGMODE_GREY:
        record.DataType = KFSCANMODE_GREY;
        record.PixelBits = 8;
        record.WidthBytes = rowOf(width);
        // Grey modes take fixed saturation and hue in place of the configured ones. The sharpen
        // entry, t[1], is not written in any mode here.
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
        const bool grey = mode == KFCNFGMODE_GREY16;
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
    // Both flags are rebuilt from the device's record, so bits left in the profile do not survive.
    // This comes before the early return and therefore also holds for jobs without a profile.
    flags &= ~(KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB);
    if (record.ADF != 0 || record.Sheetfed != 0) flags |= KFCNFGFLAG_USEADF;
    if (record.Flatbed != 0) flags |= KFCNFGFLAG_USEFB;
    job.straightenMode = 0;
    // A job without an event profile scans with the device's own parameters.
    if (job.eventId == kDeviceParametersEvent) return true;

    choosePaperSource(settings.config, record);
    limitForOcr(settings);
    raiseForMoire(job, settings.config);
    copyScanValues(settings.config, record);
    setCropping(settings, record);
    leaveCropAndDeskewToEngine(settings, record);
    // Runs once source, resolution and cropping are settled, and before the deskew filter gets the
    // record.
    ComputeScanWindow(device, settings.config, record);
    prepareDeskew(job, settings, device, record);
    // Comes last because the row size is computed from the record's final pixel width, and the
    // scan mode from a data type that prepareDeskew may have changed.
    setLineSizeAndTones(job, settings, scanMode(settings, job), record);
    return true;
}

} // namespace kf::scan
