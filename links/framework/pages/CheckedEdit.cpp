/*
 * Moves text between an edit and its stored value: commit cuts the text, lets the check judge the
 * cut form, and replaces m_value only on acceptance, so m_value can always refill the edit.
 */
#include "links/framework/pages/CheckedEdit.h"

#include "links/framework/pages/LinkDialogUtil.h"

namespace kf::links::pages {

namespace {
// The text cut to at most maxBytes, at a whole UTF-8 character.
std::string cutText(std::string text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character. "aé" is three bytes: with maxBytes 2, end steps back to 1 and "a" remains.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}
} // namespace

void CheckedEdit::show(kf::ui::Dialog& dialog, std::string value)
{
    m_value = std::move(value);
    dialog.edit(m_id).setText(m_value);
}

bool CheckedEdit::commit(kf::ui::Dialog& dialog)
{
    std::string text = cutText(dialog.edit(m_id).text(), m_maxBytes);
    // This comes before the check, so a KeepsValue field never passes an empty text to it.
    if (text.empty() && m_emptied == Emptied::KeepsValue) {
        dialog.edit(m_id).setText(m_value);
        return true;
    }
    if (m_check && !m_check(dialog, text)) {
        dialog.edit(m_id).setText(m_value);
        return false;
    }
    m_value = std::move(text);
    return true;
}

CheckedEdit::Check balloonCheck(int controlId, std::optional<std::string> (*check)(std::string_view))
{
    return [controlId, check](kf::ui::Dialog& dialog, const std::string& text) {
        const auto refusal = check(text);
        if (refusal) ShowFieldBalloon(dialog, controlId, *refusal);
        return !refusal;
    };
}

} // namespace kf::links::pages
