/*
 * Gets the number for one fax from the user through a modal dialog, or throws when there is none
 * to send to. askFaxNumber runs the dialog on the GUI thread; onInitDialog offers the recent
 * numbers, and onCommand checks the entry before the base class handles the button. The accepted
 * number is read from the dialog after doModal returns, while the dialog object still exists.
 */
#include "links/devices/FaxNumberDialog.h"

#include "links/devices/FaxNumbers.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Messages.h"

namespace kf::links::devices {

using namespace kf::ui;

namespace {

constexpr int kDevice = 201;
constexpr int kRecentLabel = 203;

DialogTemplate numberTemplate(const std::string& device)
{
    DialogTemplate t;
    t.id = 120;
    t.caption = "Send Fax";
    t.cx = 220;
    t.cy = 132;
    t.style = static_cast<DialogStyle>(kCaption | kSysMenu | kCentred);
    // kNoPrefix keeps an ampersand in a device name visible instead of turning it into a mnemonic:
    // "R&D" would otherwise lose its "&". kNotify makes the list report the selection changes and
    // double clicks that onCommand waits for.
    t.controls = {
        {kDevice, ControlKind::Static, "Fax number for \"" + device + "\":", {7, 7, 206, 8}, kNoPrefix},
        {FaxNumberDialog::kNumber, ControlKind::Edit, "", {7, 18, 206, 14}, static_cast<ControlStyle>(kTabStop | kBorder)},
        {kRecentLabel, ControlKind::Static, "Recent numbers:", {7, 38, 206, 8}},
        {FaxNumberDialog::kRecent, ControlKind::ListBox, "", {7, 48, 206, 58}, static_cast<ControlStyle>(kTabStop | kNotify | kBorder)},
        {IDOK, ControlKind::DefPushButton, "Send", {109, 111, 50, 14}, kTabStop},
        {IDCANCEL, ControlKind::PushButton, "Cancel", {163, 111, 50, 14}, kTabStop},
    };
    return t;
}

} // namespace

FaxNumberDialog::FaxNumberDialog(const std::string& device, std::vector<std::string> recent)
    : Dialog(numberTemplate(device)), m_recent(std::move(recent)) {}

bool FaxNumberDialog::onInitDialog()
{
    Edit& number = edit(kNumber);
    number.limitText(static_cast<int>(kMaxFaxNumberBytes));
    ListBox& list = listBox(kRecent);
    for (const auto& recent : m_recent) list.addString(recent);
    // The first recent number is the default; with no recent numbers the field stays empty.
    if (!m_recent.empty()) {
        number.setText(m_recent.front());
        list.setCurSel(0);
    }
    number.setFocus();
    // Selects the whole text, so typing replaces the suggested number. Returning false then keeps
    // the focus set here, as in a Win32 dialog procedure.
    number.setSel(0, -1);
    return false;
}

void FaxNumberDialog::onCommand(int id, int code)
{
    if (id == kRecent && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
        const int at = listBox(kRecent).getCurSel();
        if (at >= 0) edit(kNumber).setText(listBox(kRecent).getText(at));
        // A double click takes the same path as Send, so a number from the list is checked too.
        if (code == LBN_DBLCLK) onCommand(IDOK, BN_CLICKED);
        return;
    }
    if (id == IDOK && code == BN_CLICKED) {
        const auto number = dialableNumber(edit(kNumber).text());
        if (!number) {
            // The dialog stays open: the user corrects the number or cancels.
            edit(kNumber).setFocus();
            edit(kNumber).showBalloonTip("Not a fax number",
                                         "A fax number holds digits, blanks and + - ( ) * # , . only, at most 64 characters.",
                                         TTI_ERROR);
            return;
        }
        m_number = *number;
    }
    Dialog::onCommand(id, code);
}

std::string askFaxNumber(const std::string& device, const std::vector<std::string>& recent)
{
    const HRESULT noDisplay = HRESULT_FROM_WIN32(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);
    if (!Application::exists())
        throw kf::core::HResultError(noDisplay, "no window can ask for the number of the fax to \"" + device + "\"");
    std::string number;
    const int answer = onGuiThread([&] {
        FaxNumberDialog dialog(device, recent);
        const int result = dialog.doModal();
        number = dialog.number();
        return result;
    });
    // An OK without a number falls through and ends as cancelled, like the Cancel button. A
    // negative answer means that the dialog could not be shown and gets the no-display error
    // instead.
    if (answer == IDOK && !number.empty()) return number;
    if (answer < 0)
        throw kf::core::HResultError(noDisplay, "no display to ask for the number of the fax to \"" + device + "\"");
    throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_CANCELLED), "the fax to \"" + device + "\" was cancelled");
}

} // namespace kf::links::devices
