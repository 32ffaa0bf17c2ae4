/*
 * Builds a dialog with one labelled drop-down per printer option, sized to the number of options,
 * and turns the selections into job options on OK. An option's position in m_choices ties
 * everything together: the control ids, the initial selection and the reading back all derive from
 * it, so the list must not change while the dialog lives.
 */
#include "links/devices/PrinterSettingsDialog.h"

#include "platform/ui/Controls.h"
#include "platform/ui/Messages.h"

namespace kf::links::devices {

using namespace kf::ui;

namespace {

// Option i has its drop-down at 300 + 2i and its label at 301 + 2i, so the third option uses 304
// and 305.
constexpr int kFirstControl = 300;

const char* labelOf(const std::string& option)
{
    if (option == "media") return "Paper size:";
    if (option == "media-source") return "Paper source:";
    if (option == "print-color-mode") return "Colour:";
    if (option == "print-quality") return "Quality:";
    if (option == "printer-resolution") return "Resolution:";
    if (option == "sides") return "Sides:";
    return "Option:";
}

DialogTemplate settingsTemplate(const std::vector<kf::print::PrinterOptionChoices>& choices)
{
    DialogTemplate t;
    t.id = 110;
    t.caption = "Printer Settings";
    t.cx = 320;
    const int rows = static_cast<int>(choices.size());
    // Each row takes 18 units: three options give a height of 84, with the buttons from 64 to 78.
    t.cy = 30 + 18 * rows;
    t.style = kCaption | kSysMenu;
    int y = 8;
    for (int i = 0; i < rows; ++i) {
        t.controls.push_back({kFirstControl + 2 * i + 1, ControlKind::Static, labelOf(choices[static_cast<std::size_t>(i)].name), {7, y + 2, 60, 8}});
        t.controls.push_back({kFirstControl + 2 * i, ControlKind::ComboBox, "", {70, y, 243, 80}, kTabStop});
        y += 18;
    }
    t.controls.push_back({IDOK, ControlKind::DefPushButton, "OK", {209, y + 2, 50, 14}, kTabStop});
    t.controls.push_back({IDCANCEL, ControlKind::PushButton, "Cancel", {263, y + 2, 50, 14}, kTabStop});
    return t;
}

} // namespace

std::string optionsText(const kf::print::JobOptions& options)
{
    std::string text;
    for (const auto& [name, value] : options) text += (text.empty() ? "" : " ") + name + "=" + value;
    return text;
}

// The base is initialised before the members, so the template reads choices before they are moved
// away.
PrinterSettingsDialog::PrinterSettingsDialog(std::vector<kf::print::PrinterOptionChoices> choices, const kf::print::JobOptions& start)
    : Dialog(settingsTemplate(choices)), m_choices(std::move(choices)), m_start(start) {}

int PrinterSettingsDialog::controlOf(const std::string& option) const
{
    for (std::size_t i = 0; i < m_choices.size(); ++i)
        if (m_choices[i].name == option) return kFirstControl + 2 * static_cast<int>(i);
    return -1;
}

bool PrinterSettingsDialog::onInitDialog()
{
    for (std::size_t i = 0; i < m_choices.size(); ++i) {
        const auto& option = m_choices[i];
        ComboBox& list = comboBox(kFirstControl + 2 * static_cast<int>(i));
        for (const std::string& value : option.supported) list.addString(value);
        std::string wanted = option.defaultValue;
        for (const auto& [name, value] : m_start)
            if (name == option.name) wanted = value;
        // A wanted value the queue does not support selects the first entry.
        int at = 0;
        for (std::size_t v = 0; v < option.supported.size(); ++v)
            if (option.supported[v] == wanted) at = static_cast<int>(v);
        list.setCurSel(at);
    }
    return true;
}

void PrinterSettingsDialog::onCommand(int id, int code)
{
    if (id == IDOK && code == BN_CLICKED) {
        // Clearing first keeps a repeated OK from adding the options twice.
        m_chosen.clear();
        for (std::size_t i = 0; i < m_choices.size(); ++i) {
            // Values were added in the order of supported, so the selected index serves for both;
            // an option without a selection is left out.
            const int at = comboBox(kFirstControl + 2 * static_cast<int>(i)).getCurSel();
            if (at >= 0) m_chosen.emplace_back(m_choices[i].name, m_choices[i].supported[static_cast<std::size_t>(at)]);
        }
    }
    // The base comes last so that m_chosen is complete before it handles the button.
    Dialog::onCommand(id, code);
}

} // namespace kf::links::devices
