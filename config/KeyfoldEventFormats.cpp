// The button page's format list (control 208): five rows, one per kind of output file, of which the
// chosen destinations allow some; the sub-format each row stands for; check box 221; the sub-format
// commands and the OCR options.
#include "config/KeyfoldEvent.h"

#include "config/ConfigureState.h"
#include "config/KeyfoldEventParts.h"
#include "interfaces/IKFConversion.h"
#include "platform/com/Activation.h"
#include "platform/core/Format.h"
#include "platform/core/Log.h"
#include "platform/ui/Painter.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kf::config {

using namespace kf::ui;

namespace {

// The current row and the others are told apart by these fills and by the text colour, as in the
// configuration list.
constexpr COLORREF kCurrentFill = RGB(207, 207, 255);
constexpr COLORREF kNormalFill = RGB(240, 240, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kOtherText = RGB(92, 92, 92);

// The numbers are list positions and also index m_singleFiles and the availability array in
// UpdateFormatList, so a change of order has to be made in all of them. Except for image and JPEG
// variants, a row's number is its picture in m_largeIcons as well.
constexpr int kImageRow = 0;
constexpr int kTiffRow = 1;
constexpr int kJpegRow = 2;
constexpr int kPdfRow = 3;
constexpr int kTextRow = 4;
constexpr int kFormatRows = 5;

// Labels of the text row when no OCR is available and when no text sub-format is set.
constexpr unsigned kNoOcr = 336;
constexpr unsigned kNoTextFormat = 337;

// The sub-format commands of the format options menu: command id and the code it sets.
struct SubFormatCommand {
    int id;
    int row;
    LONG code;
};
// Ties a menu command to the row whose sub-format it changes. The TIFF and PDF rows have no
// variants and do not appear. isFormatCommand and onFormatCommand both read this table, so a new
// command needs just an entry here.
constexpr SubFormatCommand kSubFormatCommands[] = {
    {219, kTextRow, KFTRANSFER_TXT},     {220, kTextRow, KFTRANSFER_RTF},     {270, kTextRow, KFTRANSFER_DOC},
    {222, kTextRow, KFTRANSFER_CSV},     {223, kTextRow, KFTRANSFER_XLS},     {224, kTextRow, KFTRANSFER_HTML},
    {32777, kTextRow, KFTRANSFER_SPDF},  {32780, kTextRow, KFTRANSFER_IPDF},  {32791, kImageRow, KFTRANSFER_BMP},
    {32792, kImageRow, KFTRANSFER_GIF},  {32793, kImageRow, KFTRANSFER_PNG},  {32795, kJpegRow, KFTRANSFER_JPG},
    {32790, kJpegRow, KFTRANSFER_JP2},
};

// The text codes with their labels; the mask bit of a code is the code shifted right by four.
struct TextCode {
    LONG code;
    const char* label;
};
constexpr TextCode kTextCodes[] = {
    {KFTRANSFER_TXT, "TEXT"}, {KFTRANSFER_RTF, "RTF"},   {KFTRANSFER_DOC, "DOC"},   {KFTRANSFER_CSV, "CSV"},
    {KFTRANSFER_XLS, "XLS"},  {KFTRANSFER_HTML, "HTML"}, {KFTRANSFER_SPDF, "sPDF"}, {KFTRANSFER_IPDF, "nPDF"},
};
// Turns a text code into its bit in the destinations' mask: 0x40 becomes 0x04. An unset format of
// -1 gives 0, which matches no mask.
unsigned textMaskBit(LONG code) { return code > 0 ? static_cast<unsigned>(code) >> 4 : 0; }
// The way back, from mask bits to codes, so that a mask can be compared with the engine's codes:
// 0x04 becomes 0x40.
DWORD textCodesOfMask(unsigned mask) { return static_cast<DWORD>(mask & 0xFF) << 4; }

// The image sub-format kept when the destinations offer it, else the first offered of BMP, PNG, GIF.
LONG chooseImageFormat(LONG current, unsigned mask)
{
    // A code that is no image format gives 0 and so fails the mask test, which leads on to a new
    // choice.
    const auto bit = [](LONG code) { return code == LONG{KFTRANSFER_BMP} ? 0x1u : code == LONG{KFTRANSFER_GIF} ? 0x2u : code == LONG{KFTRANSFER_PNG} ? 0x4u : 0u; };
    if (mask & bit(current)) return current;
    for (LONG code : {LONG{KFTRANSFER_BMP}, LONG{KFTRANSFER_PNG}, LONG{KFTRANSFER_GIF}})
        if (mask & bit(code)) return code;
    // With nothing offered the row is unavailable, but the sub-format still needs a valid value
    // for its label and picture.
    return KFTRANSFER_BMP;
}

// Works like chooseImageFormat for the two JPEG variants, with JPG preferred and also used when
// the mask is empty.
LONG chooseJpegFormat(LONG current, unsigned mask)
{
    const auto bit = [](LONG code) { return code == LONG{KFTRANSFER_JPG} ? 0x1u : code == LONG{KFTRANSFER_JP2} ? 0x2u : 0u; };
    if (mask & bit(current)) return current;
    if (mask & 0x1) return KFTRANSFER_JPG;
    if (mask & 0x2) return KFTRANSFER_JP2;
    return KFTRANSFER_JPG;
}

// A new text sub-format from the destinations' text mask and what the engine produces.
LONG chooseTextFormat(unsigned mask, DWORD engine)
{
    LONG chosen = -1;
    // The order is the preference: the first code the destinations accept is taken, whatever the
    // engine can do.
    for (LONG code : {LONG{KFTRANSFER_SPDF}, LONG{KFTRANSFER_HTML}, LONG{KFTRANSFER_XLS}, LONG{KFTRANSFER_CSV},
                      LONG{KFTRANSFER_DOC}, LONG{KFTRANSFER_RTF}, LONG{KFTRANSFER_TXT}, LONG{KFTRANSFER_IPDF}}) {
        if (mask & textMaskBit(code)) {
            chosen = code;
            break;
        }
    }
    const auto produces = [engine](LONG code) { return (engine & static_cast<DWORD>(code)) != 0; };
    // A format the engine lacks gives way to a related one. If the destinations take RTF and TXT
    // and the engine produces only TXT, RTF is chosen first and then replaced by TXT. Without a
    // replacement the result becomes -1.
    if (chosen >= 0 && !produces(chosen)) {
        switch (chosen) {
        case KFTRANSFER_RTF:
        case KFTRANSFER_CSV:
        case KFTRANSFER_XLS:
        case KFTRANSFER_HTML: chosen = produces(KFTRANSFER_TXT) ? KFTRANSFER_TXT : -1; break;
        case KFTRANSFER_DOC: chosen = produces(KFTRANSFER_RTF) ? KFTRANSFER_RTF : -1; break;
        case KFTRANSFER_SPDF: chosen = produces(KFTRANSFER_IPDF) ? KFTRANSFER_IPDF : -1; break;
        case KFTRANSFER_IPDF: chosen = produces(KFTRANSFER_SPDF) ? KFTRANSFER_SPDF : -1; break;
        default: chosen = -1; break;
        }
    }
    // Plain text is the last resort where the destinations accept it and the engine produces it;
    // otherwise -1 says that there is no text format.
    if (chosen < 0 && (mask & textMaskBit(KFTRANSFER_TXT)) && produces(KFTRANSFER_TXT)) chosen = KFTRANSFER_TXT;
    return chosen;
}

} // namespace

bool isFormatCommand(int id)
{
    return std::any_of(std::begin(kSubFormatCommands), std::end(kSubFormatCommands), [id](const SubFormatCommand& c) { return c.id == id; });
}

// Brings the list in line with the button's transfer code. With build the rows are created anew,
// otherwise just the current mark and the single-file setting move. Which rows can be chosen
// depends on the destinations and is settled by UpdateFormatList.
void CKeyfoldEvent::FillFormatList(bool build)
{
    // A button without a transfer code gets BMP, so that a row can match below.
    if (m_event.transfer == 0) m_event.transfer = KFTRANSFER_BMP;
    const DWORD code = m_event.transfer;
    const bool single = !(code & KFTRANSFER_MPAGE);
    ListBox& list = listBox(IDC_FORMATS);
    int matched = -1;
    const auto match = [&](int row) {
        switch (row) {
        case kImageRow: return (code & 0x3001) != 0;
        case kTiffRow: return (code & 0x4) != 0;
        case kJpegRow: return (code & 0x4002) != 0;
        case kPdfRow: return (code & 0x8) != 0;
        default: return (code & KFTRANSFER_OCR) != 0;
        }
    };
    // Records the current row and, where it has variants, takes the sub-format from the code. The
    // sub-formats of the other rows keep their values.
    const auto take = [&](int row) {
        matched = row;
        if (row == kImageRow) m_imageFormat = static_cast<LONG>(code & (KFTRANSFER_BMP | KFTRANSFER_GIF | KFTRANSFER_PNG));
        if (row == kJpegRow) m_jpegFormat = static_cast<LONG>(code & (KFTRANSFER_JPG | KFTRANSFER_JP2));
        if (row == kTextRow) m_textFormat = static_cast<LONG>(code & 0xFFFF);
    };
    if (build) {
        list.resetContent();
        for (int row = 0; row < kFormatRows; ++row) {
            if (matched < 0 && match(row)) take(row);
            // The low byte holds the row number that drawFormat reads. The text row starts without
            // the available bit, because it depends on OCR as well as on the destinations.
            list.addItem(static_cast<LPARAM>(row) | (static_cast<LPARAM>(row) << 26) | (row < kTextRow ? kFormatAvailable : 0) |
                         (matched == row ? kFormatCurrent : 0));
        }
        // Image and JPEG files hold one page, so their entries stay true. For the other rows the
        // box reflects the button's setting, and rows that are not current start unchecked.
        m_singleFiles = {true, false, true, false, false};
        if (matched == kTiffRow || matched == kPdfRow || matched == kTextRow) m_singleFiles[static_cast<std::size_t>(matched)] = single;
    } else {
        // The old mark is removed before the new row is sought, so that two rows are not shown as
        // current.
        if (m_formatRow >= 0) setRowValue(list, m_formatRow, list.getItemData(m_formatRow) & ~kFormatCurrent);
        for (int row = 0; row < kFormatRows; ++row)
            if (match(row)) take(row);
        if (matched >= 0) {
            setRowValue(list, matched, list.getItemData(matched) | kFormatCurrent);
            m_singleFiles[static_cast<std::size_t>(matched)] = matched == kImageRow || matched == kJpegRow || single;
        }
    }
    m_formatRow = matched;
    list.setCurSel(m_formatRow);
    // The check box follows the row just set, also when that is -1.
    OnFormatRowChanged(m_formatRow);
}

// Works out what the chosen destinations have in common and fits the format list to it: which rows
// are available, which sub-formats still hold, and which row is current if the old one dropped
// out. It runs after a change of sub-format too, so a choice the destinations do not accept is
// replaced here.
void CKeyfoldEvent::UpdateFormatList()
{
    // Starting from empty masks means that without a chosen destination no format row is
    // available.
    m_masks = {};
    m_propertiesAllowed = false;
    const std::vector<int> chosen = chosenRows();
    const ProfileLocking locking = profileLocking();
    ListBox& destinations = listBox(IDC_DESTINATIONS);
    if (!chosen.empty()) {
        if (Frame* f = frame()) {
            f->enableTabs(!locking.enabled);
            f->enableOk(true);
        }
        item(IDC_CONFIGURATIONS).enable(true);
        bool first = true;
        for (int row : chosen) {
            const auto entry = static_cast<std::size_t>(destinations.getItemData(row) & kRowIndexMask);
            if (entry >= m_links.size()) continue;
            // One chosen destination with properties is enough to allow the button, whereas the
            // formats below have to suit all of them.
            if (m_links[entry].LinkFlags & kLinkHasProperties) m_propertiesAllowed = true;
            const FormatMasks masks = destinationFormatMasks(
                m_links[entry], locking.enabled ? std::optional<std::string_view>(locking.nativeExtensions) : std::nullopt);
            // The first usable destination sets the masks and the following ones narrow them.
            // Narrowing from the empty start value would leave nothing. If one takes image bits
            // 0x5 and the next 0x4, then 0x4 remains.
            if (first) m_masks = masks;
            else m_masks &= masks;
            first = false;
        }
    }
    if (multiDestination()) {
        const auto label = kf::core::formatChecked(text(2009), "i", {static_cast<std::int64_t>(chosen.size())});
        // Should the text with the number of destinations fail to format, the plain label is used.
        item(IDC_DESTINATION_LABEL).setText(label.value_or(text(2008)));
    } else {
        item(IDC_DESTINATION_LABEL).setText(text(2008));
    }
    item(IDC_PROPERTIES).enable(m_propertiesAllowed && !locking.enabled);

    // The order has to follow the row constants, as the array is indexed by row.
    std::array<bool, kFormatRows> available = {m_masks.image != 0, m_masks.tiff != 0, m_masks.jpeg != 0, m_masks.pdf != 0,
                                               m_masks.text != 0};
    m_imageFormat = chooseImageFormat(m_imageFormat, m_masks.image);
    m_jpegFormat = chooseJpegFormat(m_jpegFormat, m_masks.jpeg);
    // The engine mask is read through its pointer only when OCR is available; otherwise 0 means
    // that no text format can be produced.
    const DWORD engine = IsOcrAvailable() ? *configureState().OcrEngineMask : 0;
    if (!IsOcrAvailable()) {
        available[kTextRow] = false;
    } else if (!(textCodesOfMask(m_masks.text) & engine)) {
        available[kTextRow] = false;
        m_textFormat = -1;
    }

    ListBox& list = listBox(IDC_FORMATS);
    // The current row is kept while it is available; otherwise -1 lets the loop below take the
    // first available one.
    int current = m_formatRow >= 0 && m_formatRow < kFormatRows && available[static_cast<std::size_t>(m_formatRow)] ? m_formatRow : -1;
    for (int row = 0; row < kFormatRows && row < list.getCount(); ++row) {
        const LPARAM value = list.getItemData(row);
        list.setItemData(row, available[static_cast<std::size_t>(row)] ? value | kFormatAvailable : value & ~kFormatAvailable);
        if (current < 0 && available[static_cast<std::size_t>(row)]) current = row;
    }
    // The text format survives only if the text row is current and the destinations still accept
    // it. In other cases a fresh one is chosen, so that the row shows a usable format before the
    // user picks it.
    const bool keepText = current == kTextRow && m_textFormat >= 0 && (m_masks.text & textMaskBit(m_textFormat));
    if (!keepText) m_textFormat = chooseTextFormat(m_masks.text, engine);

    // Moves the mark and the check box only on a real change, which leaves the user's row alone in
    // the usual case.
    if (current != m_formatRow) {
        if (m_formatRow >= 0) setRowValue(list, m_formatRow, list.getItemData(m_formatRow) & ~kFormatCurrent);
        if (current >= 0) setRowValue(list, current, list.getItemData(current) | kFormatCurrent);
        m_formatRow = current;
        list.setCurSel(m_formatRow);
        OnFormatRowChanged(m_formatRow);
    }
    list.redraw();
    if (multiDestination()) {
        // Only what a chosen row can produce makes another destination compatible.
        if (!available[kImageRow]) m_masks.image = 0;
        if (!available[kTiffRow]) m_masks.tiff = 0;
        if (!available[kJpegRow]) m_masks.jpeg = 0;
        if (!available[kPdfRow]) m_masks.pdf = 0;
        if (!available[kTextRow]) m_masks.text = 0;
        // Runs after the masks were cleared for unavailable rows. A text mask the engine cannot
        // serve, for example, would otherwise let a destination count as compatible on account of
        // text alone.
        MarkCompatibleDestinations();
    }
    UpdateConfigurationButtons();
    UpdateApplicationIcon();
}

// Sets the single-file box for a row, or for none with -1. Image and JPEG rows show it checked but
// disabled, since they have no other choice.
void CKeyfoldEvent::OnFormatRowChanged(int row)
{
    const bool multiPage = row == kTiffRow || row == kPdfRow || row == kTextRow;
    button(IDC_SINGLE_FILES).enable(multiPage && !profileLocking().enabled);
    // With no current row the box is disabled and shows no check.
    const bool checked = row >= 0 && row < kFormatRows && m_singleFiles[static_cast<std::size_t>(row)];
    button(IDC_SINGLE_FILES).setCheck(checked ? BST_CHECKED : BST_UNCHECKED);
}

// Handles a click on a format row. With several destinations the choice of row can affect which
// further ones are compatible, so the whole list is updated as well.
void CKeyfoldEvent::onFormatSelChange(int /*code*/)
{
    ListBox& list = listBox(IDC_FORMATS);
    const int row = list.getCurSel();
    if (row >= 0) {
        const LPARAM value = list.getItemData(row);
        // The page is not marked as changed on this path, as nothing was chosen.
        if (!(value & kFormatAvailable)) {
            // An unavailable row cannot be chosen: the selection snaps back.
            list.setCurSel(m_formatRow);
            return;
        }
        if (row != m_formatRow) {
            if (m_formatRow >= 0) setRowValue(list, m_formatRow, list.getItemData(m_formatRow) & ~kFormatCurrent);
            setRowValue(list, row, list.getItemData(row) | kFormatCurrent);
            m_formatRow = row;
            list.setCurSel(row);
        }
        // Also reached by a click on the row that is already current.
        setDirty(true);
    }
    OnFormatRowChanged(m_formatRow);
    if (multiDestination()) UpdateFormatList();
}

// Stores the sub-format a menu command stands for; an unknown id does nothing. The current row
// does not change, even if the command belongs to another one.
void CKeyfoldEvent::onFormatCommand(int id)
{
    for (const SubFormatCommand& command : kSubFormatCommands) {
        if (command.id != id) continue;
        if (command.row == kTextRow) m_textFormat = command.code;
        else if (command.row == kImageRow) m_imageFormat = command.code;
        else m_jpegFormat = command.code;
        // Checks the new sub-format against the destinations at once and redraws the row with its
        // label.
        UpdateFormatList();
        setDirty(true);
        return;
    }
}

void CKeyfoldEvent::ShowFormatOptions()
{
    // The component is created for this one call and released when the pointer goes out of scope.
    ComPtr<IKFConversion> conversion;
    const HRESULT hr = CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, conversion.putVoid());
    if (FAILED(hr) || !conversion) {
        kf::core::logWarning("the OCR options cannot be shown: " + kf::core::messageForHResult(hr));
        return;
    }
    // The options window tells the user everything; its answer changes nothing here.
    conversion->ShowFormatOptions(hwnd(), m_textFormat);
}

// Paints one format row. The label and picture come from the sub-format members and not from the
// item value, so a change of sub-format shows only after a redraw.
void CKeyfoldEvent::drawFormat(DrawItem& item)
{
    Painter& p = *item.painter;
    const Rect r = item.rect;
    const LPARAM value = item.itemData;
    const int row = static_cast<int>(value & 0xFF);
    const bool current = value & kFormatCurrent;
    const bool available = value & kFormatAvailable;
    p.setFont(FontSpec{});  // the small proportional face the lists are drawn in
    p.fillRect(r, kWhite);
    p.fillRect({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, current ? kCurrentFill : kNormalFill);
    p.setTextColour(current ? kBlack : kOtherText);
    std::string label;
    int icon = row;
    switch (row) {
    case kImageRow:
        label = m_imageFormat == LONG{KFTRANSFER_GIF} ? "GIF" : m_imageFormat == LONG{KFTRANSFER_PNG} ? "PNG" : "BMP";
        // The variants have pictures of their own behind those numbered by row: GIF uses 7, PNG 8,
        // and BMP stays with the row's 0.
        icon = m_imageFormat == LONG{KFTRANSFER_GIF} ? 7 : m_imageFormat == LONG{KFTRANSFER_PNG} ? 8 : 0;
        break;
    case kTiffRow: label = "TIFF"; break;
    case kJpegRow:
        label = m_jpegFormat == LONG{KFTRANSFER_JP2} ? "JP2" : "JPG";
        icon = m_jpegFormat == LONG{KFTRANSFER_JP2} ? 6 : 2;
        break;
    case kPdfRow: label = "PDF"; break;
    default:
        // Later assignments win: the text for no format gives way to the label of the current
        // code, and missing OCR overrides both.
        label = text(kNoTextFormat);
        for (const TextCode& code : kTextCodes)
            if (code.code == m_textFormat) label = code.label;
        if (!IsOcrAvailable()) label = text(kNoOcr);
        break;
    }
    p.drawText({r.left + 4, r.top + 25, r.right - 2, r.bottom - 3}, label, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
    const Image picture = m_largeIcons.image(icon);
    // An unavailable row is recognised by its half-transparent picture; its text keeps the normal
    // colour.
    if (!picture.isNull()) p.drawImage(picture, {r.left + 7, r.top + 6}, available ? 1.0 : 0.5);
}

} // namespace kf::config
