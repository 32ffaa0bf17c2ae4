/*
 * Shows a device's options in a list and collects new values until they are applied. onInitDialog
 * reads the options into m_options, and fillList builds the rows and ends in showSelected, which
 * sets up the controls for the option at m_selected. User input reaches choose through onCommand
 * and is kept in m_chosen; Apply writes that map to the device and reloads the list from the
 * answer. m_filling is set while the page changes its own controls, so that their notifications
 * are not taken for user input.
 */
#include "outside/sane/SaneOptionsPage.h"

#include "platform/core/Format.h"
#include "platform/core/HResult.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"

namespace kf::sanedevice {

using kf::devicekit::DeviceOption;
using namespace kf::ui;

namespace {

constexpr int kOptionColumnWidth = 250;
constexpr int kValueColumnWidth = 170;
// Option rows carry their index in m_options, which is 0 or more, so -1 can mark a group heading.
constexpr LPARAM kGroupRow = -1;

std::string text(unsigned id) { return kf::core::StringTable::forThisModule().text(id).value_or(std::string()); }

DialogTemplate pageTemplate()
{
    DialogTemplate t;
    t.id = 101;
    t.cx = 300;
    t.cy = 200;
    t.style = kChild;
    auto& c = t.controls;
    c.push_back({IDC_SANE_OPTIONS, ControlKind::ListView, "", {7, 7, 286, 112},
                 kTabStop | kBorder | kReportView | kSingleSelection | kShowSelectionAlways | kFullRowSelect});
    // A device's descriptions run to many lines: they scroll in a field the user cannot change.
    c.push_back({IDC_SANE_ABOUT, ControlKind::Edit, "", {7, 123, 286, 30}, kMultiLine | kReadOnly});
    c.push_back({IDC_SANE_VALUE_LABEL, ControlKind::Static, "Value:", {7, 158, 28, 8}, kHidden});
    // The combo box and the edit field share one place; showSelected shows at most one of them.
    c.push_back({IDC_SANE_CHOICE, ControlKind::ComboBox, "", {37, 156, 150, 100}, kTabStop | kHidden});
    c.push_back({IDC_SANE_VALUE, ControlKind::Edit, "", {37, 156, 150, 12}, kTabStop | kBorder | kHidden});
    c.push_back({IDC_SANE_NOTE, ControlKind::Static, "", {7, 174, 286, 20}, kMultiLine | kNoPrefix});
    return t;
}

// The device's numbers as the page shows them: whole numbers plain, decimals without trailing zeros.
std::string numberText(double value, DeviceOption::Kind kind)
{
    std::string number = kf::core::formatDouble(value, kind == DeviceOption::Kind::Decimal ? 4 : 0);
    // Zeros are removed only behind a decimal point: 0.5000 becomes 0.5 and 2.0000 becomes 2,
    // while a whole 300 must not shrink to 3.
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number;
}

// Actions are left out, and so are options without a name, because the name is the key of a chosen
// value.
bool isShown(const DeviceOption& option) { return option.kind != DeviceOption::Kind::Action && !option.name.empty(); }

} // namespace

SaneOptionsPage::SaneOptionsPage() : PropertyPageBase(pageTemplate(), PageResources{100, 0, 101, 0})
{
    kf::core::StringTable::setThisModuleName("SaneOptionsPage");
}

ComPtr<kf::devicekit::IDeviceOptions> SaneOptionsPage::deviceOptions() const
{
    ComPtr<kf::devicekit::IDeviceOptions> options;
    for (const auto& object : objects())
        if (object && SUCCEEDED(object->QueryInterface(kf::devicekit::IDeviceOptions::iid, options.putVoid())) && options)
            return options;
    return nullptr;
}

bool SaneOptionsPage::onInitDialog()
{
    ListView& list = listView(IDC_SANE_OPTIONS);
    list.insertColumn(0, text(110), kOptionColumnWidth);
    list.insertColumn(1, text(111), kValueColumnWidth);
    const auto device = deviceOptions();
    const HRESULT hr = device ? device->ReadOptions(&m_options) : E_NOINTERFACE;
    if (FAILED(hr)) {
        m_options.clear();
        item(IDC_SANE_NOTE).setText(kf::core::formatMessage(text(125), {kf::core::messageForHResult(hr)}));
    }
    // After a failed read the list is empty and nothing is selected, so showSelected returns
    // before it touches the note and the error text stays visible.
    fillList();
    return true;
}

std::string SaneOptionsPage::valueText(const DeviceOption& option) const
{
    if (const auto chosen = m_chosen.find(option.name); chosen != m_chosen.end()) return chosen->second;
    // An option with several values shows their number instead of the values.
    if (option.count > 1) return kf::core::formatMessage(text(127), {std::int64_t{option.count}});
    if (option.values.empty()) return {};
    return option.unit.empty() ? option.values.front() : option.values.front() + " " + option.unit;
}

void SaneOptionsPage::fillList()
{
    ListView& list = listView(IDC_SANE_OPTIONS);
    m_filling = true;
    list.deleteAllItems();
    std::string group;
    int selectedRow = -1;
    for (std::size_t i = 0; i < m_options.size(); ++i) {
        const DeviceOption& option = m_options[i];
        if (!isShown(option)) continue;
        // A heading is added where the group changes from one shown option to the next, so a group
        // that comes back later gets a second heading. Hidden options are skipped first and add
        // none.
        if (option.group != group || list.getItemCount() == 0) {
            group = option.group;
            if (!group.empty()) list.insertItem(-1, "[" + group + "]", -1, kGroupRow);
        }
        // Row numbers and option indices differ because of the headings: under a first heading,
        // option 0 is in row 1. The index therefore travels as item data.
        const int row = list.insertItem(-1, option.title, -1, static_cast<LPARAM>(i));
        list.setItemText(row, 1, option.active ? valueText(option) : "");
        if (static_cast<int>(i) == m_selected) selectedRow = row;
    }
    if (selectedRow >= 0) {
        // Restores the selection after a rebuild; m_filling keeps onNotify from answering the
        // change this causes.
        list.setItemState(selectedRow, LVIS_SELECTED, LVIS_SELECTED);
        list.ensureVisible(selectedRow);
    }
    m_filling = false;
    showSelected();
}

void SaneOptionsPage::showSelected()
{
    ComboBox& choice = comboBox(IDC_SANE_CHOICE);
    Edit& value = edit(IDC_SANE_VALUE);
    // Setting the field's text raises EN_CHANGE, which would otherwise record the current value as
    // a choice of the user.
    m_filling = true;
    choice.show(SW_HIDE);
    value.show(SW_HIDE);
    item(IDC_SANE_VALUE_LABEL).show(SW_HIDE);
    if (m_selected < 0 || static_cast<std::size_t>(m_selected) >= m_options.size()) {
        item(IDC_SANE_ABOUT).setText("");
        m_filling = false;
        return;
    }
    const DeviceOption& option = m_options[static_cast<std::size_t>(m_selected)];
    item(IDC_SANE_ABOUT).setText(option.title + "\n" + option.description);
    std::string note;
    // The first reason that applies wins; the permitted range is given only for an option that can
    // be changed now.
    if (option.setByScan) note = text(120);
    else if (!option.active) note = text(121);
    else if (!option.changeable) note = text(122);
    else if (option.minimum && option.maximum)
        note = kf::core::formatMessage(text(123), {numberText(*option.minimum, option.kind), numberText(*option.maximum, option.kind)});
    const bool changeable = option.changeable && option.active;
    const auto chosen = m_chosen.find(option.name);
    const std::string current = chosen != m_chosen.end() ? chosen->second : option.values.empty() ? std::string() : option.values.front();
    std::vector<std::string> choices = option.choices;
    if (option.kind == DeviceOption::Kind::Switch) choices = {"yes", "no"};
    if (changeable && !choices.empty()) {
        choice.resetContent();
        for (const auto& entry : choices) choice.addString(entry);
        // If the current value is not among the choices, the index stays -1 and the box shows no
        // selection.
        int index = -1;
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (choices[i] == current) index = static_cast<int>(i);
        choice.setCurSel(index);
        choice.show(SW_SHOW);
    } else if (changeable) {
        value.setText(current);
        value.show(SW_SHOW);
    }
    if (changeable) item(IDC_SANE_VALUE_LABEL).show(SW_SHOW);
    item(IDC_SANE_NOTE).setText(note);
    m_filling = false;
}

void SaneOptionsPage::choose(const std::string& chosen)
{
    if (m_selected < 0 || static_cast<std::size_t>(m_selected) >= m_options.size()) return;
    const DeviceOption& option = m_options[static_cast<std::size_t>(m_selected)];
    if (!option.changeable || !option.active) return;
    m_chosen[option.name] = chosen;
    ListView& list = listView(IDC_SANE_OPTIONS);
    // Only the cell of this option is updated. A full fillList would also set the edit field again
    // while the user is typing in it.
    for (int row = 0; row < list.getItemCount(); ++row)
        if (list.getItemData(row) == static_cast<LPARAM>(m_selected)) list.setItemText(row, 1, chosen);
    item(IDC_SANE_NOTE).setText(text(124));
    setDirty(true);
}

void SaneOptionsPage::onCommand(int id, int code)
{
    if (m_filling) return;
    if (id == IDC_SANE_CHOICE && code == CBN_SELCHANGE) {
        ComboBox& choice = comboBox(IDC_SANE_CHOICE);
        if (const int index = choice.getCurSel(); index >= 0) choose(choice.getLBText(index));
    } else if (id == IDC_SANE_VALUE && code == EN_CHANGE) {
        choose(item(IDC_SANE_VALUE).text());
    }
}

LRESULT SaneOptionsPage::onNotify(int id, int code, NotifyInfo& info)
{
    if (id != IDC_SANE_OPTIONS || code != LVN_ITEMCHANGED || m_filling) return 0;
    // Moving the selection also reports the row that loses it; only the row that becomes selected
    // counts.
    if (!(info.changed & LVIF_STATE) || !(info.newState & LVIS_SELECTED) || (info.oldState & LVIS_SELECTED)) return 0;
    const LPARAM data = listView(IDC_SANE_OPTIONS).getItemData(info.item);
    // A heading selects no option, so showSelected hides the value controls.
    m_selected = data == kGroupRow ? -1 : static_cast<int>(data);
    showSelected();
    return 0;
}

HRESULT SaneOptionsPage::Apply()
{
    // Without a chosen value no device is needed, so this succeeds even on a page that has none.
    if (m_chosen.empty()) return S_OK;
    const auto device = deviceOptions();
    if (!device) return E_NOINTERFACE;
    std::vector<DeviceOption> after;
    std::string refusal;
    const HRESULT hr = device->WriteOptions(m_chosen, &after, &refusal);
    // Apply may run without a window, so controls are touched only if one exists.
    if (FAILED(hr)) {
        // The chosen values stay on the page, so that the user can correct the one refused.
        if (isWindow())
            item(IDC_SANE_NOTE).setText(kf::core::formatMessage(text(126), {refusal.empty() ? kf::core::messageForHResult(hr) : refusal}));
        return hr;
    }
    m_options = std::move(after);
    // Cleared before fillList, because valueText prefers a chosen value and would hide what the
    // device reported back, such as a rounded number.
    m_chosen.clear();
    if (isWindow()) fillList();
    setDirty(false);
    return S_OK;
}

} // namespace kf::sanedevice
