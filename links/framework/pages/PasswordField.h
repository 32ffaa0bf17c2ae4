#pragma once
// PasswordField: the password edit of a link page. Nothing is deciphered into the widget: a stored
// password shows a fixed eight-character placeholder (its length does not leak), and only a change the
// user makes replaces it. Saving enciphers a replaced text and otherwise hands back the stored text byte
// for byte. The edit takes at most kMaxPasswordBytes of UTF-8; more is refused with a balloon.
#include "platform/ui/Dialog.h"

#include <optional>
#include <string>
#include <string_view>

namespace kf::links::pages {

class PasswordField {
public:
    // What an emptied field stores: the empty text, or the stored password kept.
    enum class WhenEmptied { StoreEmpty, KeepStored };

    PasswordField(int controlId, std::string valueName, WhenEmptied whenEmptied)
        : m_controlId(controlId), m_valueName(std::move(valueName)), m_whenEmptied(whenEmptied) {}

    static constexpr std::string_view kPlaceholder = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
                                                     "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

    // Shows a stored value (nullopt: none stored). A value that does not decipher under this user's key
    // shows empty and is logged by its value name; it is kept as it stands unless the user replaces it.
    void load(kf::ui::Dialog& dialog, const std::optional<std::string>& stored);
    // The edit's EN_CHANGE: answers whether the user changed the field (the page's own setText is not a
    // change). A text over the byte limit is put back with a balloon and counts as no change.
    bool onChange(kf::ui::Dialog& dialog);
    // The edit gained the focus: its whole text is selected.
    void onSetFocus(kf::ui::Dialog& dialog);

    bool replaced() const { return m_replaced; }
    // The value to write; nullopt: write nothing (nothing stored and nothing typed). Throws HResultError
    // when the cipher refuses (its key file), before anything is written.
    std::optional<std::string> valueToSave(kf::ui::Dialog& dialog) const;
    // After a save: the field shows what was stored, as after load.
    void saved(kf::ui::Dialog& dialog, const std::optional<std::string>& stored) { load(dialog, stored); }

private:
    void show(kf::ui::Dialog& dialog, std::string_view text);

    int m_controlId;
    std::string m_valueName;
    WhenEmptied m_whenEmptied;
    std::optional<std::string> m_stored;
    std::string m_accepted; // the text last accepted into the edit
    bool m_replaced = false;
    bool m_setting = false;
};

} // namespace kf::links::pages
