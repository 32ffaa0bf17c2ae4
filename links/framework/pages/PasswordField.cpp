/*
 * Tracks whether the user has touched a password edit, so that saving can tell a new password from
 * the placeholder. load resets the state and fills the edit, onChange marks a replacement, and
 * valueToSave chooses between the stored text and a newly enciphered one.
 */
#include "links/framework/pages/PasswordField.h"

#include "links/framework/pages/LinkDialogUtil.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "shared/StoredPassword.h"

namespace kf::links::pages {

namespace {
constexpr std::string_view kTooLong = "The password may hold at most 511 bytes.";
}

void PasswordField::show(kf::ui::Dialog& dialog, std::string_view text)
{
    // setText raises a change notification of its own; while the flag is up onChange ignores it,
    // so filling the edit does not count as a replacement.
    m_setting = true;
    dialog.edit(m_controlId).setText(text);
    m_setting = false;
    m_accepted = std::string(text);
}

void PasswordField::load(kf::ui::Dialog& dialog, const std::optional<std::string>& stored)
{
    m_stored = stored;
    m_replaced = false;
    bool opens = false;
    if (stored && !stored->empty()) {
        try {
            // The result is dropped: the call is made just to learn whether it throws.
            kf::agents::DecipherPassword(*stored);
            opens = true;
        } catch (const kf::core::HResultError&) {
            kf::core::logWarning("The stored password " + m_valueName + " cannot be read with this user's key.");
        }
    }
    show(dialog, opens ? kPlaceholder : std::string_view());
}

bool PasswordField::onChange(kf::ui::Dialog& dialog)
{
    if (m_setting) return false;
    kf::ui::Edit& edit = dialog.edit(m_controlId);
    const std::string text = edit.text();
    if (text.size() > kf::agents::kMaxPasswordBytes) {
        // The last accepted text goes back with the caret at its end. m_replaced stays as it was,
        // so an earlier accepted change still counts.
        show(dialog, m_accepted);
        edit.setSel(static_cast<int>(m_accepted.size()), static_cast<int>(m_accepted.size()));
        ShowFieldBalloon(dialog, m_controlId, kTooLong);
        return false;
    }
    m_accepted = text;
    m_replaced = true;
    return true;
}

// With everything selected, the first typed character overwrites the placeholder instead of
// joining it.
void PasswordField::onSetFocus(kf::ui::Dialog& dialog) { dialog.edit(m_controlId).setSel(0, -1); }

std::optional<std::string> PasswordField::valueToSave(kf::ui::Dialog& dialog) const
{
    // This also preserves a value that did not decipher, although the edit shows empty.
    if (!m_replaced) return m_stored;
    const std::string text = dialog.edit(m_controlId).text();
    if (text.empty() && m_whenEmptied == WhenEmptied::KeepStored) return m_stored;
    return kf::agents::EncipherPassword(text);
}

} // namespace kf::links::pages
