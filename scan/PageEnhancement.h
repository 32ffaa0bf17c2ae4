#pragma once
// The enhancement step of a page: with an engine (the enhancement engine or VirtualReScan) the engine
// processes the page in place; without one the device's content areas crop the page and the device's
// straightening request is carried out. Then the blank-page test runs, and bitonal pages tell the
// conversion component their polarity.
//
// The caller reads the page's queue entry under the queue lock, calls enhance() outside it, and writes
// the entry's marks under the lock again (blank with blank-page removal on; crop, straighten mode and
// needs-processing cleared; enhanced set). Used on the page worker's thread.
#include "interfaces/IKFConversion.h"
#include "interfaces/IKFImgFilter.h"
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"
#include "shared/EnhancementComponents.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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
    DWORD side = 0;         // 0 front, 1 back; other values count as 0
};

// The engine objects the worker holds for the job (none: the step without an engine). An engine
// failure stays in result: later pages skip the engine.
struct EnhancementEngines {
    ILucentaEngineCOM* lucenta = nullptr;
    IKeyfoldVRS* vrs = nullptr;
    LONG vrsInstance = 0;
    HRESULT result = S_OK;
};

// The engine's output for a page: the side letter before the file name's last "." gets the engine's name
// in front ("...I001F.BMP" -> "...I001LucentaF.BMP") and the extension becomes ".BMP"; a name without "."
// gets ".BMP" appended. Only the file name changes.
std::string EngineOutputName(const std::string& pageFile, std::string_view engine);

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

    // What the engines are told per page.
    std::string enhancement;         // the Lucenta settings string
    std::string defaultEnhancement;  // the factory Lucenta settings string
    std::string vrsConfig;           // the configuration's VRS settings
    LONG xResolution = 0;
    std::string vidPid;
    DWORD backgroundFill = 0;        // one byte per side: side s in bits 8s to 8s+7
    bool flatbed = false;            // the configuration scans from the flatbed
    std::array<std::string, 2> gammaTexts;
    bool broadcast = false;          // the broadcast events are set around each engine run
    // The job's blank-page removal flag: an engine string that removes blank pages sets it.
    std::atomic<bool>* jobRemovesBlankPages = nullptr;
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
    // operation the conversion component refuses, or an engine failure, leaves the page as scanned with a
    // warning (the engine's failure in engines.result). An engine that removed the page makes it blank.
    bool enhance(const PageToEnhance& page, IKFConversion* conversion, bool alreadyBlank = false);
    bool enhance(const PageToEnhance& page, IKFConversion* conversion, EnhancementEngines& engines);

    // True when the step reads and writes the page where it is held in memory: without an engine, with
    // straightening by the deskew filter or none, and no cropping. Otherwise the page must be a file.
    bool worksInMemory(const PageToEnhance& page, const EnhancementEngines& engines) const;

    // How many pages went on unstraightened because straightening is not available (warned once).
    int unstraightenedPages() const { return m_unstraightened; }

private:
    void straighten(const PageToEnhance& page, IKFConversion* conversion);
    void treatWithoutEngine(const PageToEnhance& page, IKFConversion* conversion);
    // Runs one engine on the page; true when the engine removed it.
    bool runEngine(const PageToEnhance& page, EnhancementEngines& engines);
    bool finishPage(const PageToEnhance& page, IKFConversion* conversion, bool blank);

    EnhancementSettings m_settings;
    int m_unstraightened = 0;
};

} // namespace kf::scan
