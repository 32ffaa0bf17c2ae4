/*
 * Treats one scanned page file in place and answers whether the page counts as blank. With an
 * engine present, enhance runs the page through it; otherwise treatWithoutEngine crops and
 * straightens it. Both routes end in finishPage, which tests for blankness and tells the
 * conversion component the polarity. A failed crop, straightening or engine run is logged and the
 * page goes on. The engines object carries the last result from page to page, so one failed run
 * turns the engine off for the pages after it.
 */
#include "scan/PageEnhancement.h"

#include "interfaces/KeyfoldRecords.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "scan/JobEvents.h"
#include "scan/PageFiles.h"
#include "scan/PageImageOps.h"
#include "scan/ScanJob.h"
#include "shared/BroadcastEvents.h"


namespace kf::scan {

namespace {

// Bits for the flags of IKFConversion::StraightenPage, not for the mode that goes to the filter.
// The first is set on every call; with all four the value is 0x2016.
constexpr DWORD kStraightenFlags = 4;
constexpr DWORD kStraightenEndorser = 0x10;
constexpr DWORD kStraightenBlackBackground = 0x2000;
constexpr DWORD kStraightenCrop = 2;

// Demands every bit, which matters for constants of several bits: value 1 against bits 3 gives
// false, where a plain "&" would count as true.
bool hasAll(DWORD value, DWORD bits) { return (value & bits) == bits; }

} // namespace

// The filter must not be null; treatWithoutEngine tests it before the call. Exceptions are turned
// into an HRESULT, so a failing filter costs the page its straightening and nothing more.
void StraightenPage(IKFImgFilter* filter, const std::string& pageFile, DWORD straightenMode)
{
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = filter->Straighten(pageFile, static_cast<LONG>(straightenMode));
    } catch (...) {
        hr = kf::core::hresultFromCurrentException("IKFImgFilter::Straighten " + pageFile);
    }
    if (FAILED(hr))
        kf::core::logWarning("the page " + pageFile + " is not straightened (" + kf::core::nameForHResult(hr) + "); it goes on as scanned");
}

// Swaps the two middle values: {10, 20, 30, 40} becomes {10, 30, 20, 40}. The result is filled by
// position, so it depends on the field order of KFAREA.
KFAREA contentArea(const std::array<LONG, 4>& entryArea)
{
    return KFAREA{entryArea[0], entryArea[2], entryArea[1], entryArea[3]};
}

void PageEnhancer::straighten(const PageToEnhance& page, IKFConversion* conversion)
{
    DWORD flags = kStraightenFlags;
    // The endorser bit is dropped only for a black background without cropping. With an endorser
    // and a black background the flags are 0x2004 without crop and 0x2016 with it.
    if (page.endorser && !(page.blackBackground && !page.crop)) flags |= kStraightenEndorser;
    if (page.blackBackground) flags |= kStraightenBlackBackground;
    if (page.crop) flags |= kStraightenCrop;
    const HRESULT hr = conversion->StraightenPage(page.pageFile, page.deviceValue, contentArea(page.secondArea),
                                                  contentArea(page.firstArea), flags);
    if (SUCCEEDED(hr)) return;
    // The page goes on as scanned: an unstraightened page is still the user's page.
    if (m_unstraightened++ == 0)
        kf::core::logWarning("pages are not straightened (" + kf::core::nameForHResult(hr) + "), first " + page.pageFile +
                             "; they go on as scanned");
}

void PageEnhancer::treatWithoutEngine(const PageToEnhance& page, IKFConversion* conversion)
{
    const std::filesystem::path file(page.pageFile);
    // Cropping is a separate call only when no straightening is asked for; in straighten it
    // travels as a flag of the same call.
    if (conversion && page.crop && page.straightenMode == 0) {
        const KFAREA none{};
        if (const HRESULT hr = conversion->CropPage(page.pageFile, 0, none, contentArea(page.firstArea)); FAILED(hr))
            kf::core::logWarning("the page " + page.pageFile + " is not cropped: " + kf::core::nameForHResult(hr));
        if (m_settings.edgeCleanupMode != 0 && m_settings.edgeCleanup) m_settings.edgeCleanup(file);
    }
    // The filter takes precedence for every mode but 0. Without it only kStraightenByDevice has an
    // effect, and other modes leave the page alone.
    if (page.straightenMode != 0 && m_settings.deskewFilter)
        StraightenPage(m_settings.deskewFilter, page.pageFile, page.straightenMode);
    else if (conversion && page.straightenMode == kStraightenByDevice)
        straighten(page, conversion);
}

// True means the engine removed the page as blank, that is, it answered S_OK and wrote no output.
// Failures answer false and are told apart through engines.result. When both engines are set,
// lucenta is used.
bool PageEnhancer::runEngine(const PageToEnhance& page, EnhancementEngines& engines)
{
    const bool lucenta = engines.lucenta != nullptr;
    const std::string output = EngineOutputName(page.pageFile, lucenta ? "Lucenta" : "VRS");
    // A missing output is read as a blank page further down, so a file left from an earlier run
    // would pass for this page's result.
    kf::core::deleteFile(output);
    const DWORD side = page.side <= 3 ? page.side : 0;
    std::string text;
    if (lucenta) {
        // The fill packs one byte per side, lowest first: for 0x00332211, side 2 shifts by 16 bits
        // and gives 0x33. Sides above 3 were set to 0, which keeps the shift within the value.
        const LONG grey = static_cast<LONG>((m_settings.backgroundFill >> (8 * side)) & 0xFF);
        text = m_settings.enhancement + ";DPI=" + std::to_string(m_settings.xResolution) + ";VIDPID=" + m_settings.vidPid +
               ";GrayLevel=" + std::to_string(grey) + ";IsFlatbed=" + (m_settings.flatbed ? "1" : "0") +
               ";GammaTable=" + m_settings.gammaTexts[side < 2 ? side : 0] + ";#" + m_settings.defaultEnhancement + "#";
    } else {
        // No ";" is put before BlackBG, so a vrsConfig with content has to end with its own
        // separator.
        text = m_settings.vrsConfig + "BlackBG=" + (page.blackBackground ? "1" : "0") + ";DPI=" + std::to_string(m_settings.xResolution) + ";";
    }
    // The job-wide flag is only ever raised here. finishPage reads it in place of the setting, so
    // it has to be set before the page gets there.
    const std::string& marked = lucenta ? m_settings.enhancement : m_settings.vrsConfig;
    if (marked.find(lucenta ? "BlankPageRemoval=1" : "BlankPageDel=1;") != std::string::npos && m_settings.jobRemovesBlankPages)
        *m_settings.jobRemovesBlankPages = true;

    // The end signal follows even when the engine throws, because the exception is caught between
    // the two.
    if (m_settings.broadcast) kf::shared::SignalBroadcastEvent(kf::shared::kBroadcastImageStart);
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = lucenta ? engines.lucenta->ProcessImage(page.pageFile, output, text, static_cast<LONG>(m_settings.dataType))
                     : engines.vrs->ProcessImage(engines.vrsInstance, page.pageFile, output, text, static_cast<LONG>(m_settings.dataType));
    } catch (...) {
        hr = kf::core::hresultFromCurrentException(lucenta ? "the enhancement engine" : "VirtualReScan");
    }
    if (m_settings.broadcast) kf::shared::SignalBroadcastEvent(kf::shared::kBroadcastImageEnd);

    engines.result = hr;
    // Success codes other than S_OK count as failure too, in line with the test in enhance that
    // decides whether the engine runs again.
    if (hr != S_OK) {
        // A failed run leaves no output behind; the page goes on as scanned.
        kf::core::deleteFile(output);
        kf::core::logWarning(std::string(lucenta ? "the enhancement engine" : "VirtualReScan") + " failed on the page " +
                             page.pageFile + " (" + kf::core::nameForHResult(hr) + "): it goes on as scanned, later pages without the engine");
        return false;
    }
    if (!std::filesystem::exists(output)) return true; // the engine removed the page as blank
    // One rename puts the result in the page's place: the page is never missing.
    if (const DWORD error = kf::core::moveFile(output, page.pageFile, true)) {
        kf::core::deleteFile(output);
        // A result that cannot be put in place also stops the engine for later pages, although the
        // run itself succeeded.
        engines.result = HRESULT_FROM_WIN32(error);
        kf::core::logWarning("the engine's result for the page " + page.pageFile + " could not take its place (error " +
                             std::to_string(error) + "): the page goes on as scanned");
    }
    return false;
}

bool PageEnhancer::finishPage(const PageToEnhance& page, IKFConversion* conversion, bool blank)
{
    const std::filesystem::path file(page.pageFile);
    const bool removesBlankPages = m_settings.jobRemovesBlankPages ? m_settings.jobRemovesBlankPages->load() : m_settings.removesBlankPages;
    const bool separatesByCount = m_settings.jobSeparationPageCount != 0;
    // The image is examined only if the page is not yet known to be blank and the answer matters.
    // With blank page removal off and separation by page count on, the test is skipped and the
    // page counts as not blank.
    if (!blank && !(!removesBlankPages && separatesByCount))
        blank = IsBlankPage(file, m_settings.blankPageSensitivity);

    const DWORD mode = m_settings.dataType;
    const bool twain = (mode & KFCNFGMODE_TWAIN) != 0;
    const bool polarity =
        hasAll(m_settings.transfer, KFTRANSFER_TIFF) ||
        (hasAll(m_settings.transfer, KFTRANSFER_PDF) && m_settings.mirror == 0 && (twain || m_settings.hasVrsObject) &&
         (mode & 0xFFFF) == KFCNFGMODE_BITONAL && IsPdfWriterEnabled());
    bool bitonal = false;
    if (polarity && conversion) {
        const bool white = ReadBitonalPalette(file, bitonal);
        // Pages that are not bitonal leave the component's mode untouched, so it keeps what an
        // earlier page set.
        if (bitonal) conversion->SetBitonalMode(white ? 2 : 1);
    }
    return blank;
}

// Repeats the conditions under which treatWithoutEngine calls the conversion component, so a
// change to those branches has to be made here as well.
bool PageEnhancer::worksInMemory(const PageToEnhance& page, const EnhancementEngines& engines) const
{
    if (engines.lucenta || engines.vrs) return false;
    // Cropping, and the device's straightening without the deskew filter, are the conversion component's,
    // which reads the file.
    if (page.crop && page.straightenMode == 0) return false;
    return page.straightenMode != kStraightenByDevice || m_settings.deskewFilter != nullptr;
}

bool PageEnhancer::enhance(const PageToEnhance& page, IKFConversion* conversion, bool alreadyBlank)
{
    treatWithoutEngine(page, conversion);
    if (m_settings.workerProgress) SetEvent(m_settings.workerProgress);
    return finishPage(page, conversion, alreadyBlank);
}

bool PageEnhancer::enhance(const PageToEnhance& page, IKFConversion* conversion, EnhancementEngines& engines)
{
    if (!engines.lucenta && !engines.vrs) return enhance(page, conversion);
    if (m_settings.workerProgress) SetEvent(m_settings.workerProgress);
    // After a failed run the engine is skipped and removed is false; finishPage then still does
    // its own blank test.
    const bool removed = engines.result == S_OK && runEngine(page, engines);
    return finishPage(page, conversion, removed);
}

// The engine's name goes before a final F or B, so that letter stays last: "t/p1F.TIF" with "VRS"
// gives "t/p1VRSF.BMP". A dot in a folder name is no extension: "a.b/page" gives "a.b/page.BMP".
std::string EngineOutputName(const std::string& pageFile, std::string_view engine)
{
    const auto slash = pageFile.rfind('/');
    const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = pageFile.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return pageFile + ".BMP";
    std::string stem = pageFile.substr(0, dot);
    // The first test keeps back() from being called on an empty stem, as a name like ".BMP" would
    // have.
    if (dot > nameStart && (stem.back() == 'F' || stem.back() == 'B')) stem.insert(stem.size() - 1, engine);
    return stem + ".BMP";
}

} // namespace kf::scan
