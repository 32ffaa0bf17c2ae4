/*
 * Edits a list of redaction areas in a report-view list and writes it back as one text on Apply.
 * Row n of the list always stands for element n of m_areas, so adding, removing and editing change
 * both together. Cell editing runs through posted messages: a click, double click or arrow key
 * sets the current value column, WM_EDITCELL starts the label edit, and the begin notification
 * either moves the list's editor over the cell or opens the side chooser instead. Units, duplex
 * support and the stored text are read once at set-up, and a later change of units only rewrites
 * the cells and paper size. Apply reads the check box, colour and areas and hands the composed
 * text to the shared configure state.
 */
#include "config/KeyfoldRedaction.h"

#include "config/PageSizes.h"
#include "config/SizeText.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SystemFacts.h"
#include "platform/ui/ColourChooser.h"
#include "platform/ui/Image.h"
#include "platform/ui/Painter.h"
#include "shared/HelpDisplay.h"
#include "shared/ScannerDevice.h"

#include <algorithm>

namespace kf::config {
namespace {

using namespace kf::ui;

constexpr unsigned kMillimetresText = 300;
constexpr unsigned kInchesText = 301;
constexpr unsigned kFirstColumnText = 2024; // "Side"; then "From left", "From top", "Width", "Height"
constexpr unsigned kFrontText = 2029;
constexpr unsigned kBackText = 2030;
constexpr unsigned kBothText = 2031;
constexpr const char* kHelpAnchor = "#redaction_settings_tab.htm";
// Side, left, top, width and height. The list itself has one more column, an empty one at index 0,
// so value column v is list column v + 1 throughout.
constexpr int kValueColumns = 5;
// What the page reads of the cell editor.
constexpr std::size_t kEditorTextLimit = 254;

DialogTemplate makeTemplate()
{
    DialogTemplate t;
    t.id = 136;
    t.cx = 260;
    t.cy = 190;
    t.style = kChild;
    auto& c = t.controls;
    c.push_back({IDC_REDACT_ENABLE, ControlKind::CheckBox, "Enable redaction", {7, 6, 110, 10}, kTabStop | kAutoCheck});
    c.push_back({IDC_REDACT_PAPER_SIZE_LABEL, ControlKind::Static, "Paper size:", {122, 7, 42, 8}});
    c.push_back({IDC_REDACT_PAPER_SIZE, ControlKind::Static, "", {166, 7, 87, 8}, kNoPrefix});
    // kEditLabels is what lets editLabel open an editor. The list edits only the label in column
    // 0, which is why the page moves that editor over the wanted cell itself.
    c.push_back({IDC_REDACT_LIST, ControlKind::ListView, "", {7, 22, 246, 118},
                 kTabStop | kBorder | kReportView | kSingleSelection | kEditLabels | kFullRowSelect | kShowSelectionAlways});
    // Starts hidden and disabled. The place given here is provisional, as showSideChooser moves it
    // over the side cell before each showing.
    c.push_back({IDC_REDACT_SIDE_CHOOSER, ControlKind::ComboBox, "", {7, 22, 50, 60}, kHidden | kDisabled | kTabStop});
    c.push_back({IDC_REDACT_ADD, ControlKind::PushButton, "Add", {7, 148, 50, 14}, kTabStop});
    c.push_back({IDC_REDACT_REMOVE, ControlKind::PushButton, "Remove", {61, 148, 50, 14}, kTabStop});
    c.push_back({IDC_REDACT_COLOUR_LABEL, ControlKind::Static, "Color:", {118, 151, 24, 8}});
    c.push_back({IDC_REDACT_COLOUR_FRAME, ControlKind::GroupBox, "", {144, 145, 22, 18}});
    c.push_back({IDC_REDACT_COLOUR, ControlKind::Static, "", {146, 149, 18, 12}, kOwnerDraw});
    c.push_back({IDC_REDACT_COLOUR_BUTTON, ControlKind::PushButton, "", {168, 147, 20, 16}, kTabStop});
    c.push_back({IDC_REDACT_PREVIEW_LABEL, ControlKind::Static, "Preview:", {194, 151, 32, 8}});
    c.push_back({IDC_REDACT_PREVIEW_FRAME, ControlKind::GroupBox, "", {229, 145, 22, 18}});
    c.push_back({IDC_REDACT_PREVIEW, ControlKind::Static, "", {231, 149, 18, 12}, kOwnerDraw});
    return t;
}

} // namespace

CKeyfoldRedaction::CKeyfoldRedaction() : ScanConfigPage(makeTemplate(), PageResources{345, 356, 2007, 0}, kHelpAnchor)
{
    // The array has no initial value of its own, and chooseColor receives all 16 entries, so they
    // start as white.
    m_customColours.fill(0xFFFFFF);
}

bool CKeyfoldRedaction::onInitDialog()
{
    ConfigurePage::onInitDialog();
    button(IDC_REDACT_COLOUR_BUTTON).setImage(Image::resource("Configure", 231));
    ListView& list = listView(IDC_REDACT_LIST);
    // The 20 is kept back from the client width before it is shared out: a client width of 420
    // gives five columns of 80. A very narrow list gives 0, not a negative width.
    const int width = std::max<int>(0, (list.clientRect().width() - 20) / kValueColumns);
    // The label column is empty and has no width. It takes up the list's built-in label so that
    // the side can be an ordinary value column.
    list.insertColumn(0, "", 0);
    for (int i = 0; i < kValueColumns; ++i) list.insertColumn(i + 1, moduleText(kFirstColumnText + static_cast<unsigned>(i)), width);

    if (_KFCONFIG* record = findActiveConfig()) {
        try {
            setUpFromDevice(*record);
        } catch (const kf::core::HResultError& e) {
            // The scanner failed after it was made: nothing is read and only the front side is offered.
            kf::core::logWarning(std::string("redaction: the device's set-up ended early: ") + e.what());
            m_duplex = false;
        }
    }
    // The order front, back, both fixes the indices 0, 1 and 2 that showSideChooser and
    // onSideChosen rely on. Without duplex only index 0 exists.
    ComboBox& sides = comboBox(IDC_REDACT_SIDE_CHOOSER);
    sides.addString(moduleText(kFrontText));
    if (m_duplex) {
        sides.addString(moduleText(kBackText));
        sides.addString(moduleText(kBothText));
    }
    return true;
}

// Without a device the page stays on inches and the front side, yet the area list is still read.
// An HResultError thrown by the device leaves before readAreaList, and onInitDialog catches it.
void CKeyfoldRedaction::setUpFromDevice(_KFCONFIG& record)
{
    auto device = kf::shared::ScannerDevice::create(record.hwguid);
    if (device) {
        m_duplex = device->GetCapabilities().find("DUPLEX") != std::string::npos;
        const LONG units = configureState().UnitsIndicator;
        // A value of -1 means no unit has been settled. The unit then follows the table entry that
        // matches the record's paper size, so a metric paper size shows millimetres.
        if (units != -1) {
            m_millimetres = units != 0;
        } else {
            const DeviceSizeLimits limits = DeviceSizeLimitsOf(*device);
            const int match = MatchPageSize(OfferedEntries(limits), record.PageWidth, record.PageHeight);
            m_millimetres = PageSizeTable[static_cast<std::size_t>(match)].metric != 0;
        }
    }
    readAreaList();
}

void CKeyfoldRedaction::readAreaList()
{
    m_redactionText = configureState().RedactionSetting;
    const RedactionList list = ParseRedactionText(m_redactionText);
    m_areas = list.areas;
    m_colour = list.colour;
    m_enabled = list.enabled;
    // Must come last, since it shows the areas and the enabled state that were just parsed.
    fillList();
}

std::string CKeyfoldRedaction::sideText(LONG side)
{
    // A side value other than back or both is shown as front.
    return moduleText(side == kRedactBack ? kBackText : side == kRedactBoth ? kBothText : kFrontText);
}

// The row must already exist in both m_areas and the list. Cells are formatted from the stored
// values each time, so showing a row again in other units does not alter the area.
void CKeyfoldRedaction::showRow(int row)
{
    ListView& list = listView(IDC_REDACT_LIST);
    const RedactionArea& a = m_areas[static_cast<std::size_t>(row)];
    list.setItemText(row, 1, sideText(a.side));
    const LONG values[] = {a.left, a.top, a.width, a.height};
    for (int i = 0; i < 4; ++i) list.setItemText(row, i + 2, RedactionCellText(values[i], m_millimetres));
}

void CKeyfoldRedaction::fillList()
{
    ListView& list = listView(IDC_REDACT_LIST);
    list.deleteAllItems();
    for (std::size_t i = 0; i < m_areas.size(); ++i) {
        list.insertItem(static_cast<int>(i), "");
        showRow(static_cast<int>(i));
    }
    if (!m_areas.empty()) selectRow(0);
    showPaperSize();
    // Has to precede applyEnabling, which reads the check box and not m_enabled. When redaction is
    // off, that call also takes back the selection made above.
    button(IDC_REDACT_ENABLE).setCheck(m_enabled ? BST_CHECKED : BST_UNCHECKED);
    applyEnabling();
}

void CKeyfoldRedaction::showPaperSize()
{
    const _KFCONFIG* record = config();
    // With no record the label keeps the text it has.
    if (!record) return;
    std::string text;
    if (m_millimetres)
        text = std::to_string(RoundedMillimetres(record->PageWidth)) + " x " + std::to_string(RoundedMillimetres(record->PageHeight)) + " " +
               moduleText(kMillimetresText);
    else
        text = InchesText(record->PageWidth, '.') + " x " + InchesText(record->PageHeight, '.') + " " + moduleText(kInchesText);
    item(IDC_REDACT_PAPER_SIZE).setText(text);
}

int CKeyfoldRedaction::selectedRow() { return listView(IDC_REDACT_LIST).getNextItem(-1, LVNI_SELECTED); }

void CKeyfoldRedaction::selectRow(int row)
{
    listView(IDC_REDACT_LIST).setItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Brings the controls in line with the check box. Switching off clears the selection, and
// switching on selects the first row, whichever row was selected before.
void CKeyfoldRedaction::applyEnabling()
{
    const bool on = button(IDC_REDACT_ENABLE).getCheck() == BST_CHECKED;
    // Remove is missing here because it also depends on the selection; applyRemoveRule settles it
    // at the end.
    for (int id : {IDC_REDACT_LIST, IDC_REDACT_COLOUR_BUTTON, IDC_REDACT_ADD}) item(id).enable(on);
    ListView& list = listView(IDC_REDACT_LIST);
    if (!on) {
        if (const int row = selectedRow(); row >= 0) list.setItemState(row, 0, LVIS_SELECTED);
    } else if (list.getItemCount() > 0) {
        selectRow(0);
    }
    applyRemoveRule();
}

void CKeyfoldRedaction::applyRemoveRule()
{
    item(IDC_REDACT_REMOVE).enable(button(IDC_REDACT_ENABLE).getCheck() == BST_CHECKED && selectedRow() >= 0);
}

void CKeyfoldRedaction::onAdd()
{
    ListView& list = listView(IDC_REDACT_LIST);
    const int row = list.getItemCount();
    // The area goes in first because showRow reads it from m_areas. Its index equals the old item
    // count, which keeps rows and areas aligned.
    m_areas.push_back(RedactionArea{});
    list.insertItem(row, "");
    showRow(row);
    selectRow(row);
    applyRemoveRule();
    MarkChanged(true);
}

void CKeyfoldRedaction::onRemove()
{
    ListView& list = listView(IDC_REDACT_LIST);
    const int row = selectedRow();
    if (row >= 0 && row < static_cast<int>(m_areas.size())) {
        list.deleteItem(row);
        m_areas.erase(m_areas.begin() + row);
        // Counted after the deletion, so the selection stays at the same position or moves to the
        // new last row. Removing row 2 of three leaves a count of 2 and selects min(2, 1) = 1;
        // removing row 0 selects row 0 again.
        const int count = list.getItemCount();
        if (count > 0) selectRow(std::min(row, count - 1));
        MarkChanged(true);
    }
    applyRemoveRule();
}

void CKeyfoldRedaction::onChooseColour()
{
    // The dialog works on a copy, so m_colour and the change mark stay as they were when no colour
    // is chosen.
    COLORREF chosen = m_colour;
    if (!chooseColor(window(), chosen, m_customColours, CC_RGBINIT | CC_FULLOPEN)) return;
    m_colour = chosen;
    staticControl(IDC_REDACT_COLOUR).redraw();
    staticControl(IDC_REDACT_PREVIEW).redraw();
    MarkChanged(true);
}

COLORREF CKeyfoldRedaction::previewColour() const
{
    const _KFCONFIG* record = config();
    // A COLORREF holds red in its lowest byte, then green, then blue.
    const DWORD red = m_colour & 0xFF, green = (m_colour >> 8) & 0xFF, blue = (m_colour >> 16) & 0xFF;
    // The plain mean of the three parts. Pure red, 0x0000FF, gives 255 / 3 = 85, which shows as
    // black in bitonal mode and as 0x555555 in grey mode. A mean of 128 or more shows as white in
    // bitonal mode.
    const DWORD grey = (red + green + blue) / 3;
    const LONG mode = record ? record->DataType : 0;
    if (mode == static_cast<LONG>(KFCNFGMODE_BITONAL)) return grey < 128 ? 0x000000 : 0xFFFFFF;
    if (mode == static_cast<LONG>(KFCNFGMODE_GREY)) return grey | (grey << 8) | (grey << 16);
    return m_colour;
}

void CKeyfoldRedaction::onDrawItem(DrawItem& drawn)
{
    // Both swatches are owner-drawn, so a new colour appears only after the redraw calls in
    // onChooseColour.
    if (!drawn.painter) return;
    if (drawn.controlId == IDC_REDACT_COLOUR) drawn.painter->fillRect(drawn.rect, m_colour);
    if (drawn.controlId == IDC_REDACT_PREVIEW) drawn.painter->fillRect(drawn.rect, previewColour());
}

void CKeyfoldRedaction::onCommand(int id, int code)
{
    switch (id) {
    case IDC_REDACT_ENABLE:
        if (code != BN_CLICKED) return;
        applyEnabling();
        MarkChanged(true);
        return;
    case IDC_REDACT_ADD:
        if (code == BN_CLICKED) onAdd();
        return;
    case IDC_REDACT_REMOVE:
        if (code == BN_CLICKED) onRemove();
        return;
    case IDC_REDACT_COLOUR_BUTTON:
        if (code == BN_CLICKED) onChooseColour();
        return;
    case IDC_REDACT_SIDE_CHOOSER:
        if (code == CBN_SELENDOK) onSideChosen();
        // Leaving the chooser without a choice closes it and keeps the area's side.
        if (code == CBN_KILLFOCUS) hideSideChooser();
        return;
    case IDC_REDACT_LIST:
        // The cell editor's changes: it follows its cell.
        if (code == EN_CHANGE) postMessage(WM_PLACECELLEDIT, static_cast<WPARAM>(m_currentRow), static_cast<LPARAM>(m_currentColumn));
        return;
    default:
        ScanConfigPage::onCommand(id, code);
    }
}

LRESULT CKeyfoldRedaction::onNotify(int id, int code, NotifyInfo& info)
{
    if (id != IDC_REDACT_LIST) return 0;
    switch (code) {
    case NM_CLICK:
        // Sub-item 0 is the label column, so only 1 and above name a value column. A click there
        // just records the column, which the next edit of the row then uses.
        if (info.subItem >= 1) m_currentColumn = info.subItem - 1;
        applyRemoveRule();
        return 0;
    case NM_DBLCLK:
    case NM_RCLICK:
    case NM_RDBLCLK:
        if (const int row = selectedRow(); info.subItem >= 1 && row >= 0) {
            m_currentColumn = info.subItem - 1;
            // Posted so that the edit starts after this notification has been dealt with. It comes
            // back through onUserMessage, whose editLabel call leads to LVN_BEGINLABELEDIT.
            postMessage(WM_EDITCELL, static_cast<WPARAM>(row), 0);
        }
        applyRemoveRule();
        return 0;
    case LVN_ITEMCHANGED: applyRemoveRule(); return 0;
    case LVN_KEYDOWN:
        if (const int row = selectedRow(); row >= 0 && (info.key == VK_RIGHT || info.key == VK_LEFT)) {
            // Steps round the five columns: right from 4 gives 5 % 5 = 0, left from 0 gives 4 % 5
            // = 4. Adding kValueColumns first avoids the negative remainder that -1 would give.
            m_currentColumn = info.key == VK_RIGHT ? (m_currentColumn + 1) % kValueColumns : (m_currentColumn + kValueColumns - 1) % kValueColumns;
            postMessage(WM_EDITCELL, static_cast<WPARAM>(row), 0);
        }
        return 0;
    case LVN_BEGINLABELEDIT:
        // Must run before the return value is worked out, as it may bring the column back into
        // range. Returning 1 stops the list's own editor for the side column, which uses the
        // chooser instead.
        beginCellEdit(info);
        return m_currentColumn == 0 ? 1 : 0;
    // Returning 0 makes the list discard the typed label, so column 0 stays empty; endCellEdit has
    // put the text in the right cell itself.
    case LVN_ENDLABELEDIT: endCellEdit(); return 0;
    default: return 0;
    }
}

// Fixes the row and column that endCellEdit and onSideChosen later write to. The side column gets
// the chooser; the four measures get the list's editor.
void CKeyfoldRedaction::beginCellEdit(NotifyInfo& info)
{
    if (m_currentColumn < 0) m_currentColumn = kValueColumns - 1;
    if (m_currentColumn >= kValueColumns) m_currentColumn = 0;
    m_currentRow = info.item;
    if (m_currentColumn == 0) {
        postMessage(WM_SHOWSIDECHOICE, static_cast<WPARAM>(m_currentRow), 0);
        return;
    }
    ListView& list = listView(IDC_REDACT_LIST);
    // The editor opens with the label of column 0, which is empty, so the text of the cell being
    // edited is put in.
    if (Edit* editor = list.getEditControl())
        editor->setText(kf::core::cutAtCharacter(list.getItemText(m_currentRow, m_currentColumn + 1), 63));
    // Posted so that the editor is moved after the list has finished handling the start of the
    // edit.
    postMessage(WM_PLACECELLEDIT, static_cast<WPARAM>(m_currentRow), static_cast<LPARAM>(m_currentColumn));
}

void CKeyfoldRedaction::endCellEdit()
{
    Edit& editor = listView(IDC_REDACT_LIST).labelEditor();
    if (!editor.isWindow()) return;
    const int row = m_currentRow;
    // The side column is refused as well, because its value arrives through onSideChosen and the
    // field index below would be -1.
    if (row < 0 || row >= static_cast<int>(m_areas.size()) || m_currentColumn < 1) return;
    const RedactionCellEntry entry = ReadRedactionCell(kf::core::cutAtCharacter(editor.text(), kEditorTextLimit), m_millimetres);
    RedactionArea& area = m_areas[static_cast<std::size_t>(row)];
    // In column order, so value column 1 is left and column 4 is height, each at index
    // m_currentColumn - 1. The cell then shows the reader's own text for the entry, not the raw
    // typing.
    LONG* fields[] = {&area.left, &area.top, &area.width, &area.height};
    *fields[m_currentColumn - 1] = entry.value;
    listView(IDC_REDACT_LIST).setItemText(row, m_currentColumn + 1, entry.cellText);
    MarkChanged(true);
}

void CKeyfoldRedaction::placeCellEditor(int row, int column)
{
    ListView& list = listView(IDC_REDACT_LIST);
    Edit* editor = list.getEditControl();
    // The request was posted, so the editor may be gone by now. Column 0 has no text editor.
    if (!editor || column < 1 || column >= kValueColumns) return;
    int x = 0;
    // The sum of the columns before the cell is its left edge. With columns of 80, value column 2
    // starts at 80 + 80 = 160 and ends at 240. List column 0 adds nothing, as its width is 0.
    for (int c = 1; c <= column; ++c) x += list.getColumnWidth(c);
    const Rect bounds = list.getItemRect(row);
    editor->move(Rect{x, bounds.top, x + list.getColumnWidth(column + 1), bounds.bottom});
    editor->raise();
}

void CKeyfoldRedaction::showSideChooser(int row, int column)
{
    if (column != 0 || row < 0 || row >= static_cast<int>(m_areas.size())) return;
    ListView& list = listView(IDC_REDACT_LIST);
    ComboBox& chooser = comboBox(IDC_REDACT_SIDE_CHOOSER);
    const Rect bounds = list.getItemRect(row);
    // The chooser is a child of the page, not of the list, so the row's position goes from list to
    // screen to page coordinates.
    const Point topLeft = window().screenToClient(list.clientToScreen({0, bounds.top}));
    // Must come before setFocus, as a disabled window cannot take the focus.
    chooser.enable(true);
    chooser.move(Rect{topLeft.x, topLeft.y, topLeft.x + list.getColumnWidth(1), topLeft.y + std::max<LONG>(bounds.height(), 20)});
    const std::string side = list.getItemText(row, 1);
    // The current side is recognised by the text in the cell, and a text that names neither back
    // nor both selects front.
    chooser.setCurSel(side.find(moduleText(kBackText)) != std::string::npos ? 1 : side.find(moduleText(kBothText)) != std::string::npos ? 2 : 0);
    chooser.show(SW_SHOW);
    chooser.setFocus();
    chooser.raise();
}

void CKeyfoldRedaction::hideSideChooser()
{
    item(IDC_REDACT_SIDE_CHOOSER).enable(false);
    item(IDC_REDACT_SIDE_CHOOSER).show(SW_HIDE);
}

void CKeyfoldRedaction::onSideChosen()
{
    const int selection = comboBox(IDC_REDACT_SIDE_CHOOSER).getCurSel();
    // Any other index, including -1 for no selection, counts as front.
    const LONG side = selection == 1 ? kRedactBack : selection == 2 ? kRedactBoth : kRedactFront;
    // The row was noted when the edit began, so it is checked again against the present areas.
    if (m_currentRow >= 0 && m_currentRow < static_cast<int>(m_areas.size())) {
        m_areas[static_cast<std::size_t>(m_currentRow)].side = side;
        listView(IDC_REDACT_LIST).setItemText(m_currentRow, 1, sideText(side));
    }
    hideSideChooser();
    item(IDC_REDACT_LIST).setFocus();
    MarkChanged(true);
}

HRESULT CKeyfoldRedaction::applyPage()
{
    markPageApplied();
    _KFCONFIG* record = config();
    // A record marked for retry is applied even when nothing was edited, so the page is treated as
    // changed and does not take the early way out below.
    if (record && (record->flags & KFCNFGFLAG_RETRY) && !isDirty()) setChanged(true);
    if (!isDirty() && !isChanged()) {
        setDirty(false, false);
        setChanged(false);
        return S_OK;
    }
    if (record) {
        record->flags |= KFCNFGFLAG_SAVE;
        RedactionList list;
        // The check box is the source here; m_enabled only carries the parsed value into fillList
        // and does not follow later clicks.
        list.enabled = button(IDC_REDACT_ENABLE).getCheck() == BST_CHECKED;
        list.colour = m_colour;
        list.areas = m_areas;
        m_redactionText = ComposeRedactionText(list);
        configureState().RedactionSetting = m_redactionText;
    }
    // Comes after the new text and the save flag are in place, so that whoever is told finds them
    // there.
    notifyConfigChange();
    setDirty(false, false);
    setChanged(false);
    return S_OK;
}

HRESULT CKeyfoldRedaction::Help(std::string_view helpDirectory)
{
    if (isWindow()) item(IDC_REDACT_ENABLE).setFocus();
    return ScanConfigPage::Help(helpDirectory);
}

bool CKeyfoldRedaction::translateAccelerator(const KeyMessage& key)
{
    // Notes that help was asked for by key, which onHelp uses to tell it from other help requests.
    // The key is not consumed.
    if (key.key == VK_F1 && (key.message == WM_KEYDOWN || key.message == WM_KEYUP)) m_helpKey = true;
    if (key.message == WM_KEYDOWN && key.key == VK_ESCAPE && item(IDC_REDACT_SIDE_CHOOSER).isVisible()) {
        hideSideChooser();
        // Escape is consumed here so that it closes only the chooser and does not go on to the
        // dialog.
        return true;
    }
    return false;
}

bool CKeyfoldRedaction::onHelp(const HelpInfo& info)
{
    if (m_helpKey) {
        // Cleared at once, so the next help request not made with F1 goes to the base page's
        // handling.
        m_helpKey = false;
        return kf::shared::ShowHelpTopic(kPageHelpDocument, kHelpAnchor);
    }
    return ScanConfigPage::onHelp(info);
}

unsigned CKeyfoldRedaction::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_REDACT_ENABLE: return 4201;
    case IDC_REDACT_LIST: return 4202;
    case IDC_REDACT_COLOUR_FRAME:
    case IDC_REDACT_COLOUR:
    case IDC_REDACT_COLOUR_LABEL: return 4203;
    case IDC_REDACT_PREVIEW:
    case IDC_REDACT_PREVIEW_FRAME:
    case IDC_REDACT_PREVIEW_LABEL: return 4204;
    case IDC_REDACT_COLOUR_BUTTON: return 4205;
    case IDC_REDACT_SIDE_CHOOSER: return 4206;
    case IDC_REDACT_REMOVE: return 4207;
    case IDC_REDACT_ADD: return 4208;
    case IDC_REDACT_PAPER_SIZE:
    case IDC_REDACT_PAPER_SIZE_LABEL: return 4209;
    default: return 0;
    }
}

LRESULT CKeyfoldRedaction::onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // For the two cell messages that carry a column, wParam is the row and lParam the value
    // column.
    case WM_PLACECELLEDIT: placeCellEditor(static_cast<int>(wParam), static_cast<int>(lParam)); return 0;
    case WM_SHOWSIDECHOICE: showSideChooser(static_cast<int>(wParam), static_cast<int>(lParam)); return 0;
    case WM_EDITCELL: listView(IDC_REDACT_LIST).editLabel(static_cast<int>(wParam)); return 0;
    case WM_NOTIFYUNITSCHANGE:
        m_millimetres = configureState().UnitsIndicator != 0;
        showPaperSize();
        // Only the texts are written again; the values in m_areas stay as they are and the page is
        // not marked as changed.
        for (int row = 0; row < static_cast<int>(m_areas.size()); ++row) showRow(row);
        return 0;
    default: return 0;
    }
}

} // namespace kf::config
