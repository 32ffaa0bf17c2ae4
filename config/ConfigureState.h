#pragma once
// The configuration component's module state: what the tray program tells the pages through the page host
// before it opens a frame (scanner, page names, function), and the flags through which the pages of one
// frame coordinate. One copy per loaded Configure module; used on the frame's thread only, not locked.
#include "platform/core/Guid.h"
#include "platform/core/Types.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kf::config {

// The configuration flag of a fixed configuration: it cannot be copied or edited from the button page;
// the scan settings page clears it when it applies.
inline constexpr DWORD kFixedConfigurationFlag = 0x2000000;

// Whether the TWAIN manager has a source of the active scanner; Unknown when the manager did not open.
enum class TwainAnswer { No, Yes, Unknown };

// The largest pages of one scanner, thousandths of an inch: the feeder's (or the only transport's) and,
// on a scanner that has both, the flatbed's.
struct PageLimits {
    std::string scanner;  // the scanner the limits were read for; empty when none was read
    LONG width = 0;       // the feeder's page, or the flatbed's on a scanner without a feeder
    LONG height = 0;
    LONG flatbedWidth = 0; // the flatbed beside a feeder; 0 when there is none
    LONG flatbedHeight = 0;
    // True only for that scanner's limits with both sides read.
    bool knownFor(std::string_view name) const { return !name.empty() && scanner == name && width > 0 && height > 0; }
    // Whether a page of that size fits the feeder or the flatbed.
    bool takes(LONG pageWidth, LONG pageHeight) const
    {
        return (pageWidth <= width && pageHeight <= height) ||
               (pageWidth <= flatbedWidth && pageHeight <= flatbedHeight);
    }
};

struct ConfigureState {
    // (page number, page name) in the order defined; a number may repeat, the first pair wins look-ups.
    std::vector<std::pair<DWORD, std::string>> DefinedPages;
    std::string ActiveHardwareName;
    GUID ActiveHardwareClsid{};
    LONG ActiveChannel = 0;
    bool FrameReady = false;
    bool PageApplied = false;
    bool MultiFunctionActive = false;
    bool TrayNotified = false;
    LONG LastInitialisedButton = 0;
    LONG ActiveButton = 0;
    // What the conversion component reported of its OCR engine (type mask; 0 without one), asked once
    // per set of pages: a frame builds eight pages, and each ask may load an engine.
    std::optional<DWORD> OcrEngineMask;
    // The largest pages of the scanner whose page was set up last, and its TWAIN source; the
    // configuration list leaves out what does not fit or cannot be used, and only on known answers.
    PageLimits MaximumPage;
    TwainAnswer TwainAvailable = TwainAnswer::Unknown;
    // Whether Lucenta image processing is on; read by every button page's set-up.
    bool LucentaAvailable = false;
    // The Lucenta settings of the scanner's configurations by key name: as the page shows them, and as
    // the last fill of a configuration list loaded them (what an undo writes back).
    std::map<std::string, std::string> LucentaConfigByKey;
    std::map<std::string, std::string> LucentaConfigAsLoaded;
    // Whether the desktop has a program for PDF files, asked once per set of pages too, so that the pages
    // of one frame agree (the desktop is asked again only when its lists of defaults changed).
    std::optional<bool> PdfReaderInstalled;

    // Values of the configuration being edited that are not fields of its record: loaded by the
    // configuration editor before its sheet opens, changed by the sheet's pages, written back after it.
    DWORD DoubleFeedDetectionSetting = 0;
    DWORD SkipBlankPageSetting = 0;
    DWORD EdgeCleanupSetting = 99;
    DWORD BlankPageSensitivitySetting = 50;
    std::string RedactionSetting;
    // The units the sheet's page sizes are shown in: -1 not yet known, 0 inches, 1 millimetres.
    LONG UnitsIndicator = -1;
    // The LED font file the multi-function page adds when its family is not installed; empty: the
    // installation's.
    std::filesystem::path LedFontFile;

    // The name of the first pair with the page number; empty when there is none.
    std::string pageName(DWORD page) const;
    // Everything back to the values of a freshly loaded module.
    void resetForTests();
};

// The module's one state.
ConfigureState& configureState();

} // namespace kf::config
