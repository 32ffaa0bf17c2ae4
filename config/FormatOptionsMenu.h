#pragma once
// The format list's options menu: the popup of menu 215 for the right-clicked row, with the row's JPEG or
// PDF quality, PDF/A and MRC, its sub-format and, on the text row, the text format and the OCR options;
// the quality commands; and the test for an installed OmniPage Capture SDK.
#include "config/DestinationRules.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Types.h"
#include "platform/ui/Menu.h"

struct IOP15SDK_Manager;
struct IOP16SDK_Manager;

namespace kf::config {

// Command ids of menu 215.
enum FormatMenuCommand : int {
    ID_QUALITY_NORMAL = 216,
    ID_QUALITY_MAXIMIZE = 217,
    ID_QUALITY_MINIMIZE = 218,
    ID_TEXT_TXT = 219,
    ID_TEXT_RTF = 220,
    ID_TEXT_CSV = 222,
    ID_TEXT_XLS = 223,
    ID_TEXT_HTML = 224,
    ID_TEXT_DOC = 270,
    ID_USE_MRC = 280,
    ID_SOURCE_TWAIN = 32771,
    ID_SOURCE_ISIS = 32772,
    ID_SOURCE_WIA = 32773,
    ID_TEXT_SPDF = 32777,
    ID_OCR_OPTIONS = 32778,
    ID_TEXT_IPDF = 32780,
    ID_SOURCE_VRS = 32781,
    ID_TEXT_QUALITY_MINIMIZE = 32782,
    ID_TEXT_QUALITY_NORMAL = 32783,
    ID_TEXT_QUALITY_MAXIMIZE = 32784,
    ID_TEXT_USE_MRC = 32785,
    ID_PDF_A = 32788,
    ID_PLAIN_SEARCHABLE_PDF = 32789,   // a greyed note, never chosen
    ID_JPEG_JP2 = 32790,
    ID_IMAGE_BMP = 32791,
    ID_IMAGE_GIF = 32792,
    ID_IMAGE_PNG = 32793,
    ID_JPEG_JPG = 32795,
};

// PDFQuality bits beside the quality.
inline constexpr DWORD kPdfA = 0x40000000;
inline constexpr DWORD kPdfMrc = 0x80000000;
// The quality values of the three quality commands.
inline constexpr DWORD kQualityMinimize = 35;
inline constexpr DWORD kQualityNormal = 70;
inline constexpr DWORD kQualityMaximize = 90;

// Menu 215 as the module holds it.
const kf::ui::MenuTemplate& formatMenuTemplate();

// What the menu of a row depends on.
struct FormatMenuInputs {
    int row = -1;               // the right-clicked row, -1 for none
    bool rowAvailable = false;  // the row value has its available bit
    DWORD jpgQuality = 70;
    DWORD pdfQuality = 70;
    LONG textFormat = -1;
    LONG imageFormat = 0;
    LONG jpegFormat = 0;
    FormatMasks masks;          // the formats the chosen destinations accept
    DWORD ocrEngineMask = 0;    // the text formats the OCR engine makes, and whether its searchable PDF can be PDF/A
    bool ocrAvailable = false;
    bool anySdk = false;        // an OmniPage Capture SDK is installed
};

// The popup to show for a row (a greyed note says so where the event asks for PDF/A and a searchable
// PDF that the OCR engine writes as plain PDF): handled false when the context menu does not apply to the row (the
// message goes on); a null menu when nothing is shown.
struct PreparedFormatMenu {
    bool handled = false;
    kf::ui::Menu menu;
};
PreparedFormatMenu prepareFormatMenu(const FormatMenuInputs& in);

// A quality command on the right-clicked row: row 2 sets the JPEG quality, rows 3 and 4 the PDF quality
// keeping PDF/A and MRC; other rows change nothing.
void applyQuality(int row, DWORD value, DWORD& jpgQuality, DWORD& pdfQuality);
// PDF/A and MRC exclude each other: switching one on switches the other off.
DWORD togglePdfA(DWORD pdfQuality);
DWORD toggleMrc(DWORD pdfQuality);

// Asks the two SDK locators (made at the first ask and kept; a failed creation is tried again next
// time) whether their SDK is installed. A locator that cannot be made or whose query fails counts as
// not installed.
class SdkInstallProbe {
public:
    SdkInstallProbe();
    ~SdkInstallProbe();
    bool anyInstalled();

private:
    ComPtr<IOP15SDK_Manager> m_sdk15;
    ComPtr<IOP16SDK_Manager> m_sdk16;
};

} // namespace kf::config
