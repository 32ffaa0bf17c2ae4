#pragma once
// The settings records every process shares: a scan configuration (_KFCONFIG), a button event
// (_KFEVENT) and their enumerations. They cross component boundaries by pointer, so field order and
// widths are part of the interface. Text fields are narrow, zero-terminated inside their width.
#include "platform/core/Guid.h"
#include "platform/core/Types.h"

#include <cstddef>
#include <cstdint>

// Bits of both records' flags, and the filter argument of LoadConfigInfo.
using _KFCNFGFLAG = std::uint32_t;
constexpr std::uint32_t KFCNFGFLAG_UNDEF = 0x0;
constexpr std::uint32_t KFCNFGFLAG_IMAGES = 0x1;
constexpr std::uint32_t KFCNFGFLAG_TEXT = 0x2;
constexpr std::uint32_t KFCNFGFLAG_PDF = 0x4;
constexpr std::uint32_t KFCNFGFLAG_EMAIL = 0x8;
constexpr std::uint32_t KFCNFGFLAG_FAX = 0x10;
constexpr std::uint32_t KFCNFGFLAG_COPY = 0x20;
constexpr std::uint32_t KFCNFGFLAG_STORE = 0x40;
constexpr std::uint32_t KFCNFGFLAG_DOCS = 0x80;
constexpr std::uint32_t KFCNFGFLAG_STI = 0x100;
constexpr std::uint32_t KFCNFGFLAG_ALL = 0x1FF; // the nine destination categories
constexpr std::uint32_t KFCNFGFLAG_SHOWALL = 0x1000;
constexpr std::uint32_t KFCNFGFLAG_MKCOPY = 0x2000;
constexpr std::uint32_t KFCNFGFLAG_SWPRGSS = 0x4000;
constexpr std::uint32_t KFCNFGFLAG_SWSTATS = 0x8000;
constexpr std::uint32_t KFCNFGFLAG_INSTDELIVERY = 0x10000;
constexpr std::uint32_t KFCNFGFLAG_BCNFG = 0x7F000; // mask of the button options
constexpr std::uint32_t KFCNFGFLAG_JOBSEP = 0x20000;
constexpr std::uint32_t KFCNFGFLAG_MULTI_DEST = 0x40000;
constexpr std::uint32_t KFCNFGFLAG_EDGECLEANUP = 0x80000;
constexpr std::uint32_t KFCNFGFLAG_USEADF = 0x100000;
constexpr std::uint32_t KFCNFGFLAG_USEFB = 0x200000;
constexpr std::uint32_t KFCNFGFLAG_LOCK = 0x1000000;
constexpr std::uint32_t KFCNFGFLAG_PRELOCK = 0x4000000;
constexpr std::uint32_t KFCNFGFLAG_RETRY = 0x8000000;
constexpr std::uint32_t KFCNFGFLAG_SAVE = 0x10000000;    // an edited active configuration to be written
constexpr std::uint32_t KFCNFGFLAG_USEREDIT = 0x20000000;
constexpr std::uint32_t KFCNFGFLAG_NOCOPY = 0xFE000000;  // a mask of the top seven bits
constexpr std::uint32_t KFCNFGFLAG_REMOVE = 0x80000000;

// DataType of a scan configuration: colour depth bits and driver-interface bits.
using _KFCNFGMODE = std::uint32_t;
constexpr std::uint32_t KFCNFGMODE_BITONAL = 0x1;
constexpr std::uint32_t KFCNFGMODE_GREY = 0x2;
constexpr std::uint32_t KFCNFGMODE_COLOR = 0x4;
constexpr std::uint32_t KFCNFGMODE_GREY16 = 0x8;
constexpr std::uint32_t KFCNFGMODE_COLOR48 = 0x10;
constexpr std::uint32_t KFCNFGMODE_AUTOSCAN = 0x100;
constexpr std::uint32_t KFCNFGMODE_ISIS = 0x10000;
constexpr std::uint32_t KFCNFGMODE_WIA = 0x20000;
constexpr std::uint32_t KFCNFGMODE_TWAIN = 0x40000;
constexpr std::uint32_t KFCNFGMODE_ZEZIR = 0x80000;

// Output format of an event: the low bits carry the format, bits 16 and up capabilities.
using _KFTRANSFER = std::uint32_t;
constexpr std::uint32_t KFTRANSFER_UNDEF = 0x0;
constexpr std::uint32_t KFTRANSFER_BMP = 0x20001;
constexpr std::uint32_t KFTRANSFER_JPG = 0x20002;
constexpr std::uint32_t KFTRANSFER_TIFF = 0x30004;
constexpr std::uint32_t KFTRANSFER_PDF = 0x10008;
constexpr std::uint32_t KFTRANSFER_TXT = 0x10;
constexpr std::uint32_t KFTRANSFER_RTF = 0x20;
constexpr std::uint32_t KFTRANSFER_DOC = 0x40;
constexpr std::uint32_t KFTRANSFER_CSV = 0x80;
constexpr std::uint32_t KFTRANSFER_XLS = 0x100;
constexpr std::uint32_t KFTRANSFER_HTML = 0x200;
constexpr std::uint32_t KFTRANSFER_SPDF = 0x400;
constexpr std::uint32_t KFTRANSFER_IPDF = 0x800;
constexpr std::uint32_t KFTRANSFER_GIF = 0x1000;
constexpr std::uint32_t KFTRANSFER_PNG = 0x2000;
constexpr std::uint32_t KFTRANSFER_JP2 = 0x4000;
constexpr std::uint32_t KFTRANSFER_MPSUPP = 0x10000;
constexpr std::uint32_t KFTRANSFER_MTSUPP = 0x20000;
constexpr std::uint32_t KFTRANSFER_MPAGE = 0x100000;
constexpr std::uint32_t KFTRANSFER_MTASK = 0x200000;
constexpr std::uint32_t KFTRANSFER_OCR = 0x400000;

// "CopyFlags" of a scanner's copy folder.
using _KFCPYFLAG = std::uint32_t;
constexpr std::uint32_t KFCPYFLAG_BYWEEK = 0x1;
constexpr std::uint32_t KFCPYFLAG_BYMONTH = 0x2;
constexpr std::uint32_t KFCPYFLAG_BYBUTTON = 0x4;
constexpr std::uint32_t KFCPYFLAG_BYTYPE = 0x8;
constexpr std::uint32_t KFCPYFLAG_DEFAULT = KFCPYFLAG_BYMONTH | KFCPYFLAG_BYTYPE; // 10

// Tone map of a configuration: seven 32-bit fields in this order.
struct _KFCFGMAP {
    LONG Saturation;
    LONG Sharpen;
    LONG Hue;
    LONG RedGamma;
    LONG GreenGamma;
    LONG BlueGamma;
    LONG GreyGamma;
};

// One scan configuration.
struct _KFCONFIG {
    GUID hwguid;          // class of the scanner's device object; never stored
    char keyname[40];     // registry key name of this configuration
    char name[64];        // "Name"
    _KFCNFGFLAG flags;    // "Flags"
    _KFCNFGMODE DataType; // "DataType"
    LONG PixelBits;
    LONG Intensity;
    LONG Contrast;
    LONG Xresolution;
    LONG Yresolution;
    LONG PageWidth;       // thousandths of an inch
    LONG PageHeight;      // thousandths of an inch
    LONG ScanHardware;    // _KFSCANHRDW
    LONG Duplex;
    LONG ColorDropOut;
    LONG Negative;
    LONG Mirror;
    LONG Crop;
    LONG Deskew;
    LONG Moire;
    LONG Autorotate90;
    LONG UseToneMap;
    _KFCFGMAP ToneMap;    // "TMap ..." values
    LONG ShowProgress;
    LONG HasLinkConfig;   // DWORD "LinkConfig"
    char LinkConfig[256]; // string "LinkInfo"
    char LinkSignature[256]; // never stored
    LONG HasUIConfig;     // DWORD "UIConfig"
    char UIConfig[256];   // string "UIInfo"
    char VRSConfig[512];  // "VRSConfig"
};

// One button event.
struct _KFEVENT {
    GUID hwguid;          // class of the scanner's device object; never stored
    char keyname[32];     // event key name: the button name the device reports
    char name[32];        // "Name"
    _KFCNFGFLAG flags;    // "Flags"
    char config[64];      // "ScanConfig": key name of the scan configuration
    char Link[256];       // "Link": link signature of the destination
    _KFTRANSFER transfer; // "Transfer"
    DWORD JPGQuality;     // "JPGQuality"
    DWORD PDFQuality;     // "PDFQuality"
};

static_assert(sizeof(_KFCFGMAP) == 28);
static_assert(offsetof(_KFCONFIG, keyname) == 16);
static_assert(offsetof(_KFCONFIG, name) == 56);
static_assert(offsetof(_KFCONFIG, flags) == 120);
static_assert(offsetof(_KFCONFIG, ToneMap) == 196);
static_assert(offsetof(_KFCONFIG, ShowProgress) == 224);
static_assert(offsetof(_KFCONFIG, LinkConfig) == 232);
static_assert(offsetof(_KFCONFIG, LinkSignature) == 488);
static_assert(offsetof(_KFCONFIG, HasUIConfig) == 744);
static_assert(offsetof(_KFCONFIG, UIConfig) == 748);
static_assert(offsetof(_KFCONFIG, VRSConfig) == 1004);
static_assert(sizeof(_KFCONFIG) == 1516);
static_assert(offsetof(_KFEVENT, keyname) == 16);
static_assert(offsetof(_KFEVENT, flags) == 80);
static_assert(offsetof(_KFEVENT, config) == 84);
static_assert(offsetof(_KFEVENT, Link) == 148);
static_assert(offsetof(_KFEVENT, transfer) == 404);
static_assert(sizeof(_KFEVENT) == 416);

using KFCONFIG = _KFCONFIG;
using KFEVENT = _KFEVENT;
