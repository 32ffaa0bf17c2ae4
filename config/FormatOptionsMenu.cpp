/*
 * Builds the popup for a right-clicked format row by taking one submenu of a fixed template,
 * removing the items that do not apply and then checking or greying the rest from
 * FormatMenuInputs. prepareFormatMenu picks the builder by row and keeps two answers apart: the
 * row has no menu here, or it has one with nothing to show. The quality and toggle functions
 * change the packed PDF value, whose low bits hold the quality and whose two top bits hold PDF/A
 * and MRC. SdkInstallProbe supplies the answer that decides whether MRC items are offered.
 */
#include "config/FormatOptionsMenu.h"

#include "interfaces/IKFConversion.h"
#include "interfaces/IOPSDK_Manager.h"
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/Activation.h"

namespace kf::config {
namespace {

using namespace kf::ui;

// Strips PDF/A and MRC before a quality is compared: 0x40000046 masked gives 0x46, which is 70.
// Compared unmasked, it would match neither 35 nor 70 and be shown as maximum.
constexpr unsigned kQualityBits = ~(kPdfA | kPdfMrc);
// Shown greyed where the event asks for PDF/A and a searchable PDF that its OCR engine writes as plain PDF.
constexpr const char* kPlainSearchablePdfNote = "Searchable PDF: plain PDF, the OCR engine writes no PDF-A";

MenuItemTemplate item(int id, const char* text) { return {id, text, 0, {}}; }
MenuItemTemplate separator() { return {0, "", MF_SEPARATOR, {}}; }

// The text formats of popup 1: command, the format code and the bit of the destinations' text mask.
struct TextItem {
    int id;
    LONG format;
    unsigned maskBit;
};
// The format code does double duty in textMenu: it is compared with the event's text format and
// tested as a bit of the OCR engine's mask. maskBit belongs to a different numbering, that of the
// destinations' text mask.
constexpr TextItem kTextItems[] = {
    {ID_TEXT_TXT, KFTRANSFER_TXT, 0x1},   {ID_TEXT_RTF, 0x20, 0x2},           {ID_TEXT_DOC, 0x40, 0x4},
    {ID_TEXT_CSV, 0x80, 0x8},             {ID_TEXT_XLS, 0x100, 0x10},         {ID_TEXT_HTML, 0x200, 0x20},
    {ID_TEXT_SPDF, KFTRANSFER_SPDF, 0x40}, {ID_TEXT_IPDF, KFTRANSFER_IPDF, 0x80},
};

void check(Menu& menu, int id, bool checked)
{
    menu.checkItem(static_cast<unsigned>(id), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void remove(Menu& menu, int id) { menu.removeItem(static_cast<unsigned>(id), MF_BYCOMMAND); }

// Checks one of the three quality items by the quality value: 35 minimises, 70 is normal, any other
// value maximises.
void checkPdfQuality(Menu& menu, DWORD quality, int minimize, int normal, int maximize)
{
    check(menu, minimize, quality == kQualityMinimize);
    check(menu, normal, quality == kQualityNormal);
    check(menu, maximize, quality != kQualityMinimize && quality != kQualityNormal);
}

// Whether the event asks for PDF/A and a searchable PDF from an OCR engine that writes it as plain PDF.
bool isSearchablePdfPlain(const FormatMenuInputs& in)
{
    return (in.pdfQuality & kPdfA) && in.textFormat == static_cast<LONG>(KFTRANSFER_SPDF) && (in.ocrEngineMask & 0x1) &&
           !(in.ocrEngineMask & kOcrEngineSearchablePdfA);
}

// Keeps the note about a plain searchable PDF, greyed, where it applies; removes it elsewhere.
void showPlainPdfNote(Menu& menu, bool applies)
{
    if (applies) menu.enableItem(ID_PLAIN_SEARCHABLE_PDF, MF_BYCOMMAND | MF_GRAYED);
    else remove(menu, ID_PLAIN_SEARCHABLE_PDF);
}

PreparedFormatMenu jpegOrPdfMenu(const FormatMenuInputs& in)
{
    Menu menu = Menu(formatMenuTemplate()).subMenu(0);
    if (in.row == 2) {
        // The JPEG quality is compared by range, unlike the PDF quality: 50 checks Minimize here,
        // while checkPdfQuality would check Maximize for the same number.
        check(menu, ID_QUALITY_NORMAL, in.jpgQuality == kQualityNormal);
        check(menu, ID_QUALITY_MINIMIZE, in.jpgQuality < kQualityNormal);
        check(menu, ID_QUALITY_MAXIMIZE, in.jpgQuality > kQualityNormal);
        remove(menu, ID_USE_MRC);
        remove(menu, ID_PDF_A);
        showPlainPdfNote(menu, false);
        if (in.masks.jpeg & 0x1) check(menu, ID_JPEG_JPG, in.jpegFormat == static_cast<LONG>(KFTRANSFER_JPG));
        else remove(menu, ID_JPEG_JPG);
        if (in.masks.jpeg & 0x2) check(menu, ID_JPEG_JP2, in.jpegFormat == static_cast<LONG>(KFTRANSFER_JP2));
        else remove(menu, ID_JPEG_JP2);
    } else {
        checkPdfQuality(menu, in.pdfQuality & kQualityBits, ID_QUALITY_MINIMIZE, ID_QUALITY_NORMAL, ID_QUALITY_MAXIMIZE);
        check(menu, ID_PDF_A, (in.pdfQuality & kPdfA) != 0);
        showPlainPdfNote(menu, isSearchablePdfPlain(in));
        if (in.anySdk) check(menu, ID_USE_MRC, (in.pdfQuality & kPdfMrc) != 0);
        else remove(menu, ID_USE_MRC);
        remove(menu, ID_JPEG_JPG);
        remove(menu, ID_JPEG_JP2);
    }
    return {true, menu};
}

PreparedFormatMenu textMenu(const FormatMenuInputs& in)
{
    // The removal by position further down counts on the template's order, so items in front of
    // those positions must stay until it is done.
    Menu menu = Menu(formatMenuTemplate()).subMenu(1);
    showPlainPdfNote(menu, isSearchablePdfPlain(in));
    for (const TextItem& t : kTextItems) check(menu, t.id, in.textFormat == t.format);
    check(menu, ID_TEXT_USE_MRC, (in.pdfQuality & kPdfMrc) != 0);
    checkPdfQuality(menu, in.pdfQuality & kQualityBits, ID_TEXT_QUALITY_MINIMIZE, ID_TEXT_QUALITY_NORMAL, ID_TEXT_QUALITY_MAXIMIZE);
    if (!in.anySdk) {
        // Position 14 goes before 12, since removing 12 first would move the later separator to
        // 13. At this point the eight formats fill 0 to 7 and the quality items 9 to 11. The note
        // removed earlier stood at 16, behind both positions.
        menu.removeItem(14, MF_BYPOSITION);
        menu.removeItem(12, MF_BYPOSITION);
        for (int id : {ID_TEXT_USE_MRC, ID_TEXT_QUALITY_MINIMIZE, ID_TEXT_QUALITY_NORMAL, ID_TEXT_QUALITY_MAXIMIZE}) remove(menu, id);
    }
    for (const TextItem& t : kTextItems)
        if (!(in.masks.text & t.maskBit) || !(in.ocrEngineMask & static_cast<DWORD>(t.format))) remove(menu, t.id);
    const bool searchable = in.textFormat == static_cast<LONG>(KFTRANSFER_SPDF);
    const bool imagePdf = in.textFormat == static_cast<LONG>(KFTRANSFER_IPDF);
    // MRC applies to the searchable PDF alone, so it is greyed and unchecked for every other text
    // format. The quality items stay usable for both PDF kinds and are greyed for the rest.
    if (!searchable) {
        menu.enableItem(ID_TEXT_USE_MRC, MF_BYCOMMAND | MF_GRAYED);
        check(menu, ID_TEXT_USE_MRC, false);
        if (!imagePdf) {
            for (int id : {ID_TEXT_QUALITY_MINIMIZE, ID_TEXT_QUALITY_NORMAL, ID_TEXT_QUALITY_MAXIMIZE}) {
                menu.enableItem(static_cast<unsigned>(id), MF_BYCOMMAND | MF_GRAYED);
                check(menu, id, false);
            }
        }
    }
    // Without an SDK and without a usable format, the first separator and the OCR options are the
    // two items left, and such a menu is not shown. A remaining note makes three and keeps the
    // popup.
    if (menu.itemCount() <= 2) return {true, Menu()};
    return {true, menu};
}

PreparedFormatMenu imageMenu(const FormatMenuInputs& in)
{
    Menu menu = Menu(formatMenuTemplate()).subMenu(3);
    // Format code, mask bit and command differ for each image item: the mask bit decides whether
    // the item stays, the format code whether it is checked.
    const std::tuple<int, unsigned, LONG> items[] = {{ID_IMAGE_BMP, 0x1, static_cast<LONG>(KFTRANSFER_BMP)},
                                                     {ID_IMAGE_GIF, 0x2, static_cast<LONG>(KFTRANSFER_GIF)},
                                                     {ID_IMAGE_PNG, 0x4, static_cast<LONG>(KFTRANSFER_PNG)}};
    for (const auto& [id, bit, format] : items) {
        if (in.masks.image & bit) check(menu, id, in.imageFormat == format);
        else remove(menu, id);
    }
    if (menu.itemCount() == 0) return {true, Menu()};
    return {true, menu};
}

} // namespace

const MenuTemplate& formatMenuTemplate()
{
    static const MenuTemplate kMenu{
        215,
        {
            {0, "", 0,
             {item(ID_QUALITY_MINIMIZE, "Minimize size"), item(ID_QUALITY_NORMAL, "Normal"),
              item(ID_QUALITY_MAXIMIZE, "Maximize quality"), separator(), item(ID_PDF_A, "PDF-A compliant"),
              item(ID_PLAIN_SEARCHABLE_PDF, kPlainSearchablePdfNote), item(ID_USE_MRC, "Use MRC"), item(ID_JPEG_JPG, "JPG"),
              item(ID_JPEG_JP2, "JPEG2000 (JP2)")}},
            {0, "", 0,
             {item(ID_TEXT_TXT, "Simple Text"), item(ID_TEXT_RTF, "Rich Text Format"), item(ID_TEXT_DOC, "Word Document"),
              item(ID_TEXT_CSV, "Comma Delimited"), item(ID_TEXT_XLS, "Excel Spreadsheet"), item(ID_TEXT_HTML, "HTML Document"),
              item(ID_TEXT_SPDF, "Searchable PDF"), item(ID_TEXT_IPDF, "Normal PDF"), separator(),
              item(ID_TEXT_QUALITY_MINIMIZE, "Minimize size"), item(ID_TEXT_QUALITY_NORMAL, "Normal"),
              item(ID_TEXT_QUALITY_MAXIMIZE, "Maximize quality"), separator(), item(ID_TEXT_USE_MRC, "Use MRC"), separator(),
              item(ID_OCR_OPTIONS, "OCR options ..."), item(ID_PLAIN_SEARCHABLE_PDF, kPlainSearchablePdfNote)}},
            {0, "", 0,
             {item(ID_SOURCE_TWAIN, "TWAIN"), item(ID_SOURCE_ISIS, "ISIS"), item(ID_SOURCE_WIA, "WIA"),
              item(ID_SOURCE_VRS, "VirtualReScan")}},
            {0, "", 0, {item(ID_IMAGE_BMP, "BMP"), item(ID_IMAGE_GIF, "GIF"), item(ID_IMAGE_PNG, "PNG")}},
        }};
    return kMenu;
}

PreparedFormatMenu prepareFormatMenu(const FormatMenuInputs& in)
{
    // An unavailable image row is handled with a null menu, so the click ends there. Unavailable
    // JPEG, PDF and text rows answer unhandled, as do row 1 and -1 through the default case.
    switch (in.row) {
    case 2:
    case 3:
        if (!in.rowAvailable) return {false, Menu()};
        return jpegOrPdfMenu(in);
    case 4:
        if (!in.ocrAvailable) return {false, Menu()};
        return textMenu(in);
    case 0:
        if (!in.rowAvailable) return {true, Menu()};
        return imageMenu(in);
    default:
        return {false, Menu()};
    }
}

void applyQuality(int row, DWORD value, DWORD& jpgQuality, DWORD& pdfQuality)
{
    // On rows 3 and 4 just the low bits are replaced: 0x40000046 (PDF/A, 70) with value 35 becomes
    // 0x40000023. The value must not reach into the two top bits, as it is joined without a mask.
    if (row == 2) jpgQuality = value;
    else if (row == 3 || row == 4) pdfQuality = (pdfQuality & (kPdfA | kPdfMrc)) | value;
}

DWORD togglePdfA(DWORD pdfQuality)
{
    // The quality survives the switch: 0x80000046 (MRC, 70) becomes 0x40000046 (PDF/A, 70).
    // Switching PDF/A off again gives plain 70 and does not bring MRC back.
    return (pdfQuality & kPdfA) ? pdfQuality & ~kPdfA : (pdfQuality | kPdfA) & ~kPdfMrc;
}

DWORD toggleMrc(DWORD pdfQuality)
{
    return (pdfQuality & kPdfMrc) ? pdfQuality & ~kPdfMrc : (pdfQuality | kPdfMrc) & ~kPdfA;
}

// Constructor and destructor are defined here because the header merely forward declares the two
// SDK interfaces, while the smart pointers need their full definitions.
SdkInstallProbe::SdkInstallProbe() = default;
SdkInstallProbe::~SdkInstallProbe() = default;

bool SdkInstallProbe::anyInstalled()
{
    // Creates the locator when it is still empty, then queries it. The reset after a failed
    // creation leaves the pointer empty, which is what makes the next call try again.
    const auto ask = [](auto& locator, const CLSID& clsid, const IID& iid) {
        if (!locator && FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, locator.putVoid()))) {
            locator.reset();
            return false;
        }
        LONG installed = 0;
        // A query that fails says nothing about the SDK: it counts as not installed.
        return SUCCEEDED(locator->IsSDKInstalled(&installed)) && installed != 0;
    };
    // Both answers are fetched before they are joined, so the second locator is created and asked
    // even when the first SDK is found.
    const bool installed15 = ask(m_sdk15, CLSID_OP15SDK_Manager, IOP15SDK_Manager::iid);
    const bool installed16 = ask(m_sdk16, CLSID_OP16SDK_Manager, IOP16SDK_Manager::iid);
    return installed15 || installed16;
}

} // namespace kf::config
