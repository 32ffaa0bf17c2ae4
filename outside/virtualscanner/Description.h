#pragma once
// The description of a virtual scanner: one INI file per device class, read from the machine's folder
// ("VirtualScanners" below the common application data) and from the installation's data folder. The
// file sets everything the device reports and how its pages look; data/VirtualScanners/README.md lists
// the keys.
#include "outside/devicekit/ScanGeometry.h"
#include "platform/core/Guid.h"
#include "platform/core/Types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kf::virtualscanner {

using kf::devicekit::ColourMode;

// Where a page side is addressed: sheet number from 1 and side (0 front, 1 back; -1 both).
struct SideRef {
    int sheet = 0;
    int side = -1;
    bool matches(int sheetNumber, int sideIndex) const { return sheet == sheetNumber && (side < 0 || side == sideIndex); }
};

struct SkewEntry {
    SideRef where;
    double degrees = 0;
};

// The compressed pages a device can deliver besides bitmaps.
enum class DeviceCompression { None, Group4, Jpeg };

struct UnitDescription {
    unsigned number = 0;
    bool present = true;
    std::string label; // the answer of ReadUnitName
};

struct Description {
    std::filesystem::path file;
    CLSID classId{};
    std::string name;             // the device name; units are "<name> #<n>"
    std::string shortName;
    std::vector<UnitDescription> units; // empty: a single device
    std::string extraCapabilities;      // words beyond those the other keys imply
    std::filesystem::path picture;        // the device's picture (PNG beside the description); empty: none
    std::filesystem::path networkPicture; // its picture as a network scanner
    std::optional<CLSID> configurationPage; // the device's own configuration page; nothing: none
    std::string buttonText;
    int buttonCount = 0;
    int channels = 0;
    std::vector<int> resolutions;
    int opticalResolution = 600;
    int redGamma = 100, greenGamma = 100, blueGamma = 100; // the device's default gamma values x 100
    bool hasFlatbed = true;
    bool hasFeeder = false;
    bool isSheetFed = false;
    bool feederDuplex = false;
    bool detectsDoubleFeed = false;
    // Edge cleanup: nothing when the device has none, else its state when the device starts.
    std::optional<bool> edgeCleanup;
    int feederCapacity = 50;
    int initialSheets = 0;
    int flatbedWidth = 8500, flatbedHeight = 11700; // thousandths of an inch
    int feederWidth = 8500, feederHeight = 14000;
    int minimumPageWidth = 200, minimumPageLength = 200; // hundredths of an inch
    bool blackBackground = false;
    bool enhancesInDevice = false;       // reports in-device enhancement (SupportedDataTypes 0x08000000)
    int toneTables = 0;                  // tone-table sets the device makes itself (> 0: SupportedDataTypes 0x1000000)
    int blockDelayMs = 0;                // each block of page data takes this long to arrive
    DeviceCompression compression = DeviceCompression::None; // SupportedCompressionType 0x10000 or 0x40000
    bool cropsInDevice = false;          // cuts the paper out itself (SupportedDataTypes 0x4000000)
    int lineBytes = 0;                   // the line length reported and sent whatever the scan; 0: the scan's own
    // Default scan parameters.
    ColourMode mode = ColourMode::Colour;
    int resolution = 300;
    int pageWidth = 8500, pageHeight = 11000; // thousandths of an inch
    bool scanFromFeeder = false;
    bool scanDuplex = false;
    // Pages.
    int paperWidth = 0, paperHeight = 0; // thousandths of an inch; 0: the scan window
    std::vector<SkewEntry> skews;
    std::vector<SideRef> blankSides;
    unsigned seed = 1;
    int textLines = 8;                   // lines of text per side; 0: the text column down to above the block

    bool isMultiUnit() const { return !units.empty(); }
    const UnitDescription* unit(unsigned number) const;
    // The capability text: MULTISCANNER for units, DUPLEX, DOUBLEFD, then the extra words.
    std::string capabilities() const;
    // The name text: the name, or "<name> #<n>" of every unit joined by ":".
    std::string nameText() const;
    double skewOf(int sheet, int side) const;
    bool isBlank(int sheet, int side) const;
};

// Reads one description file. Throws HResultError(E_INVALIDARG) naming the key for a malformed file
// (no class id, a number that does not parse, a unit list with duplicates ...).
Description loadDescription(const std::filesystem::path& file);

// The folders searched for descriptions, the machine's first.
std::vector<std::filesystem::path> descriptionFolders();
// Every readable description of the folders (a class id met twice keeps its first file; unreadable files
// are logged and skipped).
std::vector<Description> listDescriptions();
// The description of a class, or nothing.
std::optional<Description> findDescription(const CLSID& classId);

} // namespace kf::virtualscanner
