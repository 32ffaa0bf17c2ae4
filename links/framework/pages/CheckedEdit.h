#pragma once
// CheckedEdit: an edit whose text becomes the page's value when the edit loses the focus and the field's
// check accepts it; a refused text shows the check's balloon and the edit gets the last value back.
#include "platform/ui/Dialog.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kf::links::pages {

class CheckedEdit {
public:
    // Shows its own balloon and answers false to refuse the text.
    using Check = std::function<bool(kf::ui::Dialog&, const std::string&)>;
    enum class Emptied { Accepted, KeepsValue };

    CheckedEdit(int controlId, std::size_t maxBytes, Check check = {}, Emptied emptied = Emptied::Accepted)
        : m_id(controlId), m_maxBytes(maxBytes), m_check(std::move(check)), m_emptied(emptied) {}

    int id() const { return m_id; }
    const std::string& value() const { return m_value; }
    // Makes value the field's value and shows it.
    void show(kf::ui::Dialog& dialog, std::string value);
    // Commits the edit's text (cut to the field's size): true when it was accepted or left the value as
    // it was, false when the check refused it.
    bool commit(kf::ui::Dialog& dialog);

private:
    int m_id;
    std::size_t m_maxBytes;
    Check m_check;
    Emptied m_emptied;
    std::string m_value;
};

// A check made of one of the text checks that answer a refusal's text: the text is shown as the balloon.
CheckedEdit::Check balloonCheck(int controlId, std::optional<std::string> (*check)(std::string_view));

} // namespace kf::links::pages
