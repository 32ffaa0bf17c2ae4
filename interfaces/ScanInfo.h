#pragma once
// _KFSCANINFO: the scan parameter record that the scanner's device object hands out and that the scan
// process, the device object and the image filters exchange by address. 232 bytes; every offset is part
// of the interface.
#include <cstddef>
#include <cstdint>

using LONG32 = std::int32_t;

// The scan area, in pixels.
struct _KFSCANWINDOW {
    LONG32 xPos;
    LONG32 yPos;
    LONG32 xExtent;
    LONG32 yExtent;
};

// Colour processing.
struct _KFCLRPRCSS {
    LONG32 Saturation;
    LONG32 Sharpen;
    LONG32 Hue;
    LONG32 RedGamma;
    LONG32 GreenGamma;
    LONG32 BlueGamma;
    LONG32 GreyGamma;
};

// Where the page comes from.
using _KFSCANHRDW = std::int32_t;
constexpr _KFSCANHRDW KFSCANHRDW_UNKNOWN = 0;
constexpr _KFSCANHRDW KFSCANHRDW_SHEETFED = 1;
constexpr _KFSCANHRDW KFSCANHRDW_FLATBED = 2;
constexpr _KFSCANHRDW KFSCANHRDW_ADF = 4;
constexpr _KFSCANHRDW KFSCANHRDW_TRANSPARANCY = 8;

// Colour mode of a scan and capability bits.
using _KFSCANMODE = std::int32_t;
constexpr _KFSCANMODE KFSCANMODE_BITONAL = 1;
constexpr _KFSCANMODE KFSCANMODE_GREY = 2;
constexpr _KFSCANMODE KFSCANMODE_COLOR = 4;
constexpr _KFSCANMODE KFSCANMODE_GREY16 = 16;
constexpr _KFSCANMODE KFSCANMODE_COLOR48 = 32;
constexpr _KFSCANMODE KFSCANMODE_AUTOSCAN = 256;
constexpr _KFSCANMODE KFSCANMODE_DSUIONLY = 512;
constexpr _KFSCANMODE KFSCANMODE_WHITE_BG = 1024;
constexpr _KFSCANMODE KFSCANMODE_BLACK_BG = 2048;
constexpr _KFSCANMODE KFSCANMODE_SUPPORT_VRS = 4096;
constexpr _KFSCANMODE KFSCANMODE_SUPPORT_VRS_CERT = 8192;
constexpr _KFSCANMODE KFSCANMODE_LINEAR_GAMMA = 16384;
constexpr _KFSCANMODE KFSCANMODE_USE_LINEAR_GAMMA = 32768;

// Further bits of SupportedDataTypes (besides the _KFSCANMODE values above).
constexpr LONG32 KFSCANCAP_SOFTWARE_CROP = 0x20000;           // software cropping and deskewing may be asked for
constexpr LONG32 KFSCANCAP_TEST_FEED_COUNT = 0x80000;         // the device understands the test-mode feed count command
constexpr LONG32 KFSCANCAP_DEVICE_TONE_TABLES = 0x1000000;    // the device's own tone tables are fetched
constexpr LONG32 KFSCANCAP_BACKGROUND_FILL = 0x2000000;       // AutoBack's KFAUTOBACK_BACKGROUND_FILL may be set
constexpr LONG32 KFSCANCAP_LINE_STRIDE = 0x4000000;           // AutoBack's KFAUTOBACK_LINE_STRIDE may be set
constexpr LONG32 KFSCANCAP_IN_DEVICE_ENHANCEMENT = 0x8000000; // the device enhances pages in itself

// Bits of SupportedCompressionType.
constexpr LONG32 KFSCANCOMPCAP_G4_PAGES = 0x10000;            // the device delivers CCITT Group 4 pages
constexpr LONG32 KFSCANCOMPCAP_JPEG_PAGES = 0x40000;          // the device delivers JPEG-compressed pages
constexpr LONG32 KFSCANCOMPCAP_VRS_HARDWARE = 0x400000;       // hardware compression usable with VirtualReScan

// Processing bits of AutoBack.
constexpr LONG32 KFAUTOBACK_CONTENT_AREAS_FIRST = 0x2;   // the device's cropping: ask for the first pair of content areas
constexpr LONG32 KFAUTOBACK_CONTENT_AREAS_SECOND = 0x4;  // the device's cropping: ask for the second pair
constexpr LONG32 KFAUTOBACK_DEVICE_DESKEW = 0x8;         // the device's own deskewing
constexpr LONG32 KFAUTOBACK_DOUBLE_FEED = 0x100;         // double-feed detection is on
constexpr LONG32 KFAUTOBACK_SOFTWARE_CROP = 0x800;       // software cropping or deskewing is wanted
constexpr LONG32 KFAUTOBACK_AUTOROTATE90 = 0x4000;       // pages are turned by 90 degrees
constexpr LONG32 KFAUTOBACK_LUCENTA = 0x20000;           // the Lucenta enhancement runs on the pages
constexpr LONG32 KFAUTOBACK_BACKGROUND_FILL = 0x40000;   // the background fill is read from the device
constexpr LONG32 KFAUTOBACK_LINE_STRIDE = 0x80000;       // the line stride of each side is recorded

// The Compression word: the mode in the low 16 bits, the quality in the high 16 bits.
constexpr LONG32 KFSCANCOMPRESSION_NONE = 0;
constexpr LONG32 KFSCANCOMPRESSION_DEVICE = 1;      // device-compressed pages
constexpr LONG32 KFSCANCOMPRESSION_TIFF_DIRECT = 2; // TIFF written directly
constexpr LONG32 KFSCANCOMPRESSION_MODE_MASK = 0xFFFF;
constexpr int KFSCANCOMPRESSION_QUALITY_SHIFT = 16;

struct _KFSCANINFO {
    LONG32 Flatbed;
    LONG32 Sheetfed;
    LONG32 ADF;
    LONG32 TPA;
    LONG32 Endorser;
    LONG32 OpticalXResolution;
    LONG32 OpticalYResolution;
    LONG32 MaxBitDepthPerPixel;
    LONG32 BedWidth;
    LONG32 BedHeight;
    LONG32 ADFBedWidth;
    LONG32 ADFBedHeight;     // thousandths of an inch
    LONG32 ADFMaxPages;
    LONG32 SupportedCompressionType; // KFSCANCOMPCAP_ bits
    LONG32 SupportedDataTypes;       // _KFSCANMODE values and KFSCANCAP_ bits
    LONG32 WidthPixels;
    LONG32 WidthBytes;
    LONG32 Lines;
    _KFSCANMODE DataType;
    LONG32 PixelBits;
    LONG32 Intensity;
    LONG32 Contrast;
    LONG32 Threshold;
    LONG32 Xresolution;
    LONG32 Yresolution;
    LONG32 RedGamma;
    LONG32 GreenGamma;
    LONG32 BlueGamma;
    _KFSCANWINDOW Window;
    _KFCLRPRCSS ToneMapParams;
    _KFSCANHRDW ScanHardware;
    LONG32 Duplex;
    LONG32 ColorDropOut;
    LONG32 Negative;
    LONG32 Mirror;
    LONG32 AutoBack;         // processing bits of the scan process (KFAUTOBACK_)
    LONG32 ScanDirection;
    LONG32 Demoire;
    LONG32 ToneMap;
    LONG32 Compression;      // low 16 bits mode (KFSCANCOMPRESSION_), high 16 bits quality
    LONG32 RawDataFormat;
    LONG32 RawPixelOrder;
    LONG32 bNeedDataAlignment;
    LONG32 DelayBetweenRead;
    LONG32 MaxBufferSize;
    LONG32 Value;            // argument and answer of device commands
    LONG32 LinesScanned;
    LONG32 PagesScanned;
    LONG32 ActiveSide;       // 0 front, 1 back
};

static_assert(sizeof(_KFSCANWINDOW) == 16);
static_assert(sizeof(_KFCLRPRCSS) == 28);
static_assert(offsetof(_KFSCANINFO, DataType) == 72);
static_assert(offsetof(_KFSCANINFO, Window) == 112);
static_assert(offsetof(_KFSCANINFO, ToneMapParams) == 128);
static_assert(offsetof(_KFSCANINFO, ScanHardware) == 156);
static_assert(offsetof(_KFSCANINFO, AutoBack) == 176);
static_assert(offsetof(_KFSCANINFO, Compression) == 192);
static_assert(offsetof(_KFSCANINFO, Value) == 216);
static_assert(offsetof(_KFSCANINFO, ActiveSide) == 228);
static_assert(sizeof(_KFSCANINFO) == 232);

using KFSCANINFO = _KFSCANINFO;

// Pointer-sized twins of the record's fields that carry an address for some commands. A 32-bit field
// cannot hold an address in a 64-bit process, so calls that pass the record by address take this block
// beside it; each command names the twin it reads, and the record's own field is left as it is.
struct KFSCANADDRESSES {
    void* Value = nullptr;         // a text, a buffer or an interface, depending on the command
    void* Intensity = nullptr;     // the LCD text command's button name
    void* ScanDirection = nullptr; // the job's activity-status object, for the device to call
};
