#include "scan/PageEnhancement.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "scan/PageFiles.h"
#include "scan/PageImageOps.h"
#include "scan/ScanJob.h"
#include "settings/KeyfoldRecords.h"


namespace kf::scan {

namespace {

constexpr DWORD kStraightenFlags = 4;
constexpr DWORD kStraightenEndorser = 0x10;
constexpr DWORD kStraightenBlackBackground = 0x2000;
constexpr DWORD kStraightenCrop = 2;

bool hasAll(DWORD value, DWORD bits) { return (value & bits) == bits; }

} // namespace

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

KFAREA contentArea(const std::array<LONG, 4>& entryArea)
{
    return KFAREA{entryArea[0], entryArea[2], entryArea[1], entryArea[3]};
}

void PageEnhancer::straighten(const PageToEnhance& page, IKFConversion* conversion)
{
    DWORD flags = kStraightenFlags;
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

bool PageEnhancer::enhance(const PageToEnhance& page, IKFConversion* conversion, bool alreadyBlank)
{
    const std::filesystem::path file(page.pageFile);
    if (conversion && page.crop && page.straightenMode == 0) {
        const KFAREA none{};
        if (const HRESULT hr = conversion->CropPage(page.pageFile, 0, none, contentArea(page.firstArea)); FAILED(hr))
            kf::core::logWarning("the page " + page.pageFile + " is not cropped: " + kf::core::nameForHResult(hr));
        if (m_settings.edgeCleanupMode != 0 && m_settings.edgeCleanup) m_settings.edgeCleanup(file);
    }
    if (page.straightenMode != 0 && m_settings.deskewFilter)
        StraightenPage(m_settings.deskewFilter, page.pageFile, page.straightenMode);
    else if (conversion && page.straightenMode == kStraightenByDevice)
        straighten(page, conversion);
    if (m_settings.workerProgress) SetEvent(m_settings.workerProgress);

    bool blank = alreadyBlank;
    const bool separatesByCount = m_settings.jobSeparationPageCount != 0;
    if (!blank && !(!m_settings.removesBlankPages && separatesByCount))
        blank = IsBlankBmp(file, m_settings.blankPageSensitivity);

    const DWORD mode = m_settings.dataType;
    const bool twain = (mode & KFCNFGMODE_TWAIN) != 0;
    const bool polarity =
        hasAll(m_settings.transfer, KFTRANSFER_TIFF) ||
        (hasAll(m_settings.transfer, KFTRANSFER_PDF) && m_settings.mirror == 0 && (twain || m_settings.hasVrsObject) &&
         (mode & 0xFFFF) == KFCNFGMODE_BITONAL && IsPdfWriterEnabled());
    bool bitonal = false;
    if (polarity && conversion) {
        const bool white = ReadBitonalPalette(file, bitonal);
        if (bitonal) conversion->SetBitonalMode(white ? 2 : 1);
    }
    return blank;
}

} // namespace kf::scan
