#pragma once
// The enhancement step of a page without an enhancement engine: the device's content areas crop the page,
// the device's straightening request is carried out by the conversion component, the blank-page test
// runs, and bitonal pages tell the conversion component their polarity.
//
// The caller reads the page's queue entry under the queue lock, calls enhance() outside it, and writes
// the entry's marks under the lock again (blank with blank-page removal on; crop, straighten mode and
// needs-processing cleared; enhanced set). Used on the page worker's thread.
#include "imaging/FilterBox/IKFImgFilter.h"
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"
#include "scan/IKFConversion.h"

#include <array>
#include <filesystem>
#include <functional>
#include <string>

namespace kf::scan {

// Straighten mode 4: the device reported the areas and the conversion component straightens.
constexpr DWORD kStraightenByDevice = 4;

// The values of a page's queue entry that the step reads. Areas are in the entry's order: left, right,
// top, bottom.
struct PageToEnhance {
    std::string pageFile;
    bool crop = false;
    DWORD straightenMode = 0;
    bool blackBackground = false;
    std::array<LONG, 4> firstArea{};
    std::array<LONG, 4> secondArea{};
    LONG deviceValue = 0;
    bool endorser = false;  // the device's endorser answer is not 0
};

// The job's values the step reads.
struct EnhancementSettings {
    int edgeCleanupMode = 0;        // 0: no edge clean-up after cropping
    bool removesBlankPages = false;
    LONG blankPageSensitivity = 100;
    LONG jobSeparationPageCount = 0;
    DWORD transfer = 0;             // the event's format
    LONG mirror = 0;                // the configuration's Mirror
    DWORD dataType = 0;             // the configuration's DataType
    bool hasVrsObject = false;
    HANDLE workerProgress = 0;
    IKFImgFilter* deskewFilter = nullptr;  // the job's, which outlives the step; none: no software straightening
    // Rewrites a cropped BMP page with its edges cleaned; none: the page stays as cropped.
    std::function<void(const std::filesystem::path&)> edgeCleanup;
};

// Straightens the page file with the job's deskew filter under the job's straighten mode. Never fails the
// page: a refusal, or an exception out of the filter, leaves the page as scanned and a warning names the
// page and the HRESULT.
void StraightenPage(IKFImgFilter* filter, const std::string& pageFile, DWORD straightenMode);

// A content area of the entry (left, right, top, bottom) as the conversion component takes it.
KFAREA contentArea(const std::array<LONG, 4>& entryArea);

class PageEnhancer {
public:
    explicit PageEnhancer(EnhancementSettings settings) : m_settings(std::move(settings)) {}

    // Runs the step for one page and answers whether it is blank. Nothing here fails the page: an
    // operation the conversion component refuses leaves the page as scanned, with a warning.
    bool enhance(const PageToEnhance& page, IKFConversion* conversion, bool alreadyBlank = false);

    // How many pages went on unstraightened because straightening is not available (warned once).
    int unstraightenedPages() const { return m_unstraightened; }

private:
    void straighten(const PageToEnhance& page, IKFConversion* conversion);

    EnhancementSettings m_settings;
    int m_unstraightened = 0;
};

} // namespace kf::scan
