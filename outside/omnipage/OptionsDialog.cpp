/*
 * Shows the recognition languages in a combo box and passes a changed pick to the select callback.
 * onInitDialog adds the names in list order, so a row's position is the index that select
 * receives. A refusal goes into the static control and keeps the dialog open.
 */
#include "outside/omnipage/OptionsDialog.h"

#include "platform/ui/Messages.h"

namespace kf::omnipage {

namespace {

kf::ui::DialogTemplate optionsTemplate()
{
    using namespace kf::ui;
    DialogTemplate t;
    t.caption = "OmniPage Options";
    t.cx = 232;
    t.cy = 76;
    t.style = kCaption | kSysMenu | kCentred;
    t.controls = {
        {IDC_LANGUAGE_LABEL, ControlKind::Static, "&Recognition language:", {8, 10, 86, 8}},
        {IDC_LANGUAGE, ControlKind::ComboBox, "", {96, 8, 128, 12}, kTabStop | kGroup},
        {IDC_REFUSAL, ControlKind::Static, "", {8, 28, 216, 18}, kMultiLine | kNoPrefix},
        {IDOK, ControlKind::DefPushButton, "OK", {120, 54, 50, 14}, kTabStop | kGroup},
        {IDCANCEL, ControlKind::PushButton, "Cancel", {174, 54, 50, 14}, kTabStop},
    };
    return t;
}

} // namespace

OptionsDialog::OptionsDialog(LanguageChoice choice) : Dialog(optionsTemplate()), m_choice(std::move(choice)) {}

bool OptionsDialog::onInitDialog()
{
    auto& languages = comboBox(IDC_LANGUAGE);
    for (const auto& name : m_choice.names) languages.addString(name);
    languages.setCurSel(m_choice.current);
    return true;
}

void OptionsDialog::onCommand(int id, int code)
{
    if (id == kf::ui::IDOK) {
        const int chosen = comboBox(IDC_LANGUAGE).getCurSel();
        // An unchanged choice keeps every language the settings select, not only the first.
        if (chosen >= 0 && chosen != m_choice.current && m_choice.select) {
            if (const std::string refusal = m_choice.select(chosen); !refusal.empty()) {
                staticControl(IDC_REFUSAL).setText(refusal);
                return;
            }
            // Updated only after the engine has accepted. With current 0 and a refused pick of 3,
            // current stays 0, so pressing OK again asks the engine once more.
            m_choice.current = chosen;
        }
        endDialog(kf::ui::IDOK);
        return;
    }
    // Other commands, Cancel among them, take the base class's course.
    Dialog::onCommand(id, code);
}

} // namespace kf::omnipage
