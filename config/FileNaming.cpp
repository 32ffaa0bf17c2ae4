/*
 * Runs the custom file name controls of a dialog page: the pattern field, its preview, the token
 * list and the check box. m_current is the pattern in force and m_lastAccepted the one to fall
 * back on. load takes a pattern from the store and refresh shows it; each change of the field goes
 * through onPatternChanged, which waits while a token is being typed and otherwise lets checkTyped
 * accept or refuse the text. Losing the focus saves the caret that onInsertToken needs. initialise
 * comes first, since it sets the uniqueness option the previews use, and checkUnique belongs
 * before write because it may extend the pattern.
 */
#include "config/FileNaming.h"

#include "platform/core/Format.h"
#include "platform/core/StringTable.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageBox.h"

#include <string_view>

namespace kf::config {
namespace {

using namespace kf::ui;
namespace names = kf::shared;

// An id without a text gives an empty string, so callers need no check of their own.
std::string text(unsigned id) { return kf::core::StringTable::forModule("Configure").text(id).value_or(std::string()); }

// The pattern field's text is worked on in characters, as the field counts its caret.
std::u32string toCharacters(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence, and the mask below strips its marker
        // bits. For 0xC3 0xA9 the length is 2, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives the
        // character 0xE9.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A sequence cut off at the end of the text is shortened to the bytes present, so the
        // inner loop does not read past the end.
        if (i + length > text.size()) length = text.size() - i;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += c;
        i += length;
    }
    return out;
}

// The reverse of toCharacters, with one to four bytes by the size of the character: 0xE9 becomes
// 0xC3 0xA9 again.
std::string toUtf8(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Caret positions count characters, so the byte size of the string would be wrong as soon as it
// holds a non-ASCII character.
int characterLength(std::string_view text) { return static_cast<int>(toCharacters(text).size()); }

// The most characters the pattern field holds.
constexpr int kPatternFieldLimit = 256;

} // namespace

FileNaming::FileNaming(Dialog& page, std::function<void()> markDirty, std::function<std::int64_t()> clock)
    : m_page(page), m_markDirty(std::move(markDirty)), m_clock(std::move(clock))
{
}

void FileNaming::initialise()
{
    m_checksUnique = names::checksUniqueFileNames();
    ComboBox& tokens = m_page.comboBox(IDC_TOKENS);
    tokens.resetContent();
    for (const names::FileNameToken& token : names::kFileNameTokens) tokens.addString(token.text);
    // Selects the first token at once, so the insert button has something to insert before the
    // user picks from the list.
    tokens.setCurSel(0);
    m_page.edit(IDC_PATTERN).limitText(kPatternFieldLimit);
}

// Takes the time anew on each call, so the preview follows the clock. m_missing is passed along
// here and read by showPatternError for the length message, so expand the refused pattern before
// reporting its error.
int FileNaming::expand(const std::string& pattern, std::string& preview)
{
    m_values.moment = m_clock();
    return names::expandPattern(pattern, m_values, names::previewExtension(m_checksUnique), preview, m_missing);
}

// Ends any token entry left from the previous button, then sets two patterns: m_current, which is
// in force, and m_keptCustom, which ticking the check box brings back. Without a store, a key name
// or a stored text, custom naming is off and the two take different defaults.
void FileNaming::load(IKeyfoldConfig* store, const std::string& keyname, const std::string& scanner, const std::string& button)
{
    m_values.scannerName = scanner;
    m_values.buttonName = button;
    m_tokenEntry = false;
    m_tokenPosition = -1;
    m_customOff = true;
    if (store && !keyname.empty()) {
        BSTR value;
        // A failed read counts as no custom pattern.
        if (SUCCEEDED(store->GetConfigRegistryString("EventProfiles\\" + keyname + "\\ButtonTokenFileName", &value)) &&
            !value.empty()) {
            m_current = m_keptCustom = value;
            m_customOff = false;
        }
    }
    if (m_customOff) {
        m_current = std::string(names::kDefaultNameTemplate);
        m_keptCustom = std::string(names::kDefaultCustomPattern);
    }
    refresh();
}

void FileNaming::refresh()
{
    std::string preview;
    if (expand(m_current, preview) != names::kPatternValid) {
        // A stored pattern that fails the checks gives way to the default custom pattern; the store
        // keeps it until the next Apply.
        m_current = m_lastAccepted = m_keptCustom = std::string(names::kDefaultCustomPattern);
        // If even the default pattern fails, the controls are left as they were.
        if (expand(m_current, preview) != names::kPatternValid) return;
    }
    m_page.edit(IDC_PREVIEW).setText(preview);
    setPatternText(m_current);
    const bool on = !m_customOff;
    m_page.edit(IDC_PATTERN).enable(on);
    m_page.comboBox(IDC_TOKENS).enable(on);
    m_page.button(IDC_INSERT_TOKEN).enable(on);
    m_page.button(IDC_CUSTOM_NAMING).setCheck(on ? BST_CHECKED : BST_UNCHECKED);
}

// Leaves the field alone when the text is already there, which spares a change notice. Callers set
// m_current to the same value first, so a notice that does come finds nothing new and does not
// mark the page as changed.
void FileNaming::setPatternText(const std::string& value)
{
    Edit& field = m_page.edit(IDC_PATTERN);
    if (field.text() != value) field.setText(value);
}

void FileNaming::placeCaret(int position)
{
    Edit& field = m_page.edit(IDC_PATTERN);
    field.setFocus();
    field.setSel(position, position);
}

void FileNaming::showPatternError(int result)
{
    unsigned title = 2018;
    std::string message;
    switch (result) {
    case names::kPatternBadCharacter:
        title = 2019;
        message = text(2011);
        break;
    case names::kPatternEmpty:
        message = text(2012);
        break;
    case names::kPatternMisplacedBrace:
    case names::kPatternUnknownToken:
        title = 2014;
        message = text(2016);
        break;
    default:
        // Any other result is reported as a length error, with the limit put into the text; if the
        // text cannot be formatted it is shown as it is.
        message = kf::core::formatChecked(text(2015), "id", {std::int64_t{names::maxPreviewLength(m_missing)}}).value_or(text(2015));
        break;
    }
    m_page.edit(IDC_PATTERN).showBalloonTip(text(title), message, TTI_ERROR);
}

// Unticking puts the custom pattern aside before the default template replaces it, and ticking
// takes it back, so switching off and on loses nothing. The page is marked as changed here because
// refresh shows a text that already equals m_current.
void FileNaming::onCustomNamingClicked()
{
    if (m_page.button(IDC_CUSTOM_NAMING).getCheck() != BST_CHECKED) {
        m_customOff = true;
        m_keptCustom = m_current;
        m_current = std::string(names::kDefaultNameTemplate);
    } else {
        m_customOff = false;
        m_current = m_keptCustom;
    }
    m_tokenEntry = false;
    refresh();
    m_markDirty();
}

// Compares the field's text t with the pattern in force p, character by character, to find out
// what the user did. Typing a "{" delays the check until the token is closed, deleting a brace
// removes the whole token, and other edits are checked at once as typed.
void FileNaming::onPatternChanged()
{
    Edit& field = m_page.edit(IDC_PATTERN);
    const std::string typed = field.text();
    const std::u32string t = toCharacters(typed);
    const std::u32string p = toCharacters(m_current);
    const int caret = field.getSel().first;
    const auto L = static_cast<int>(t.size());
    const auto P = static_cast<int>(p.size());

    if (m_tokenEntry) {
        const int at = m_tokenPosition;
        const int after = P - at;
        // The text must still be p with something inserted at the token position that begins with
        // "{". after counts the characters of p behind that position. With p "ab" and position 1,
        // "a{#b}b" passes: "a" and the last "b" are unchanged, and the character before that tail
        // is "}", so the token is complete.
        const bool kept = L > P && at >= 0 && at < L && t.compare(0, static_cast<std::size_t>(at), p, 0, static_cast<std::size_t>(at)) == 0 &&
                          t.compare(static_cast<std::size_t>(L - after), static_cast<std::size_t>(after), p, static_cast<std::size_t>(at)) == 0 &&
                          t[static_cast<std::size_t>(at)] == U'{';
        if (!kept) {
            // An edit outside the token being typed: the token entry is given up.
            m_tokenEntry = false;
            // m_current is empty here when a "{" had replaced the whole text; the last accepted
            // pattern then comes back.
            if (m_current.empty()) m_current = m_lastAccepted;
            showPatternError(names::kPatternUnknownToken);
            setPatternText(m_current);
            field.setFocus();
            return;
        }
        if (t[static_cast<std::size_t>(L - after - 1)] != U'}') return; // the token is still being typed
        m_tokenEntry = false;
        checkTyped(typed, caret, -1);
        return;
    }

    if (L == P + 1) {
        // One character more: a "{" typed by hand starts a token, checked when its "}" is typed.
        int i = L - 1;
        int j = P - 1;
        int brace = -1;
        bool walked = true;
        // Walks both texts from the end and allows one extra "{" in t. Going backwards settles the
        // case of two braces side by side: when "{#b}" becomes "{{#b}", the old brace is matched
        // first and the one at position 0 counts as new. Another extra character ends the walk,
        // and the text is checked as an ordinary edit.
        while (i >= 0) {
            if (j >= 0 && t[static_cast<std::size_t>(i)] == p[static_cast<std::size_t>(j)]) {
                --i;
                --j;
            } else if (t[static_cast<std::size_t>(i)] == U'{' && brace < 0) {
                brace = i;
                --i;
            } else {
                walked = false;
                break;
            }
        }
        if (walked && brace >= 0) {
            m_tokenEntry = true;
            m_tokenPosition = brace;
            return;
        }
    } else if (P == L + 1) {
        // One character fewer: deleting a brace deletes its whole token.
        int i = 0;
        int j = 0;
        int start = -1;
        int end = -1;
        bool walked = true;
        // Walks from the start and allows one missing brace, whose partner is then looked up in p.
        // If "a{#b}c" loses its "}", the mismatch is at 4 and the opening brace at 1, so
        // characters 1 to 4 go and "ac" is checked. A brace without a partner leaves start or end
        // at -1, and the text is checked as typed.
        while (j < P) {
            if (i < L && t[static_cast<std::size_t>(i)] == p[static_cast<std::size_t>(j)]) {
                ++i;
                ++j;
            } else if (start < 0 && p[static_cast<std::size_t>(j)] == U'{') {
                start = j;
                const std::size_t close = p.find(U'}', static_cast<std::size_t>(j));
                end = close == std::u32string::npos ? -1 : static_cast<int>(close);
                ++j;
            } else if (start < 0 && p[static_cast<std::size_t>(j)] == U'}') {
                end = j;
                const std::size_t open = p.rfind(U'{', static_cast<std::size_t>(j));
                start = open == std::u32string::npos ? -1 : static_cast<int>(open);
                ++j;
            } else {
                walked = false;
                break;
            }
        }
        if (walked && start >= 0 && end >= start) {
            std::u32string without = p;
            without.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1));
            checkTyped(toUtf8(without), caret, start);
            return;
        }
    } else if (L == 1 && t[0] == U'{') {
        m_tokenEntry = true;
        m_tokenPosition = 0;
        m_current.clear();
        m_page.edit(IDC_PREVIEW).setText(names::previewExtension(m_checksUnique));
        return;
    }
    checkTyped(typed, caret, -1);
}

// A valid text becomes the pattern in force; a refused one is reported and the field goes back to
// m_current. deletedTokenStart is the position of a removed token, or -1 when the text is just
// what the field shows.
void FileNaming::checkTyped(const std::string& typed, int caret, int deletedTokenStart)
{
    Edit& field = m_page.edit(IDC_PATTERN);
    std::string preview;
    const int result = expand(typed, preview);
    if (result == names::kPatternValid) {
        if (typed != m_current) m_markDirty();
        // Accepted before the field is written below, so that the change notice of that write sees
        // an unchanged pattern.
        m_current = m_lastAccepted = typed;
        m_page.edit(IDC_PREVIEW).setText(preview);
        // The field still shows the rest of the deleted token, so it gets the shortened text, with
        // the caret where the token began.
        if (deletedTokenStart >= 0) {
            setPatternText(typed);
            field.setSel(deletedTokenStart, deletedTokenStart);
        }
        return;
    }
    showPatternError(result);
    int position = caret;
    if (m_current.empty()) {
        m_current = m_lastAccepted;
        std::string kept;
        if (expand(m_current, kept) == names::kPatternValid) m_page.edit(IDC_PREVIEW).setText(kept);
        // One past the end, as if the refused character had been typed behind the restored text;
        // the step back for a bad character then lands exactly on the end.
        position = characterLength(m_current) + 1;
    }
    // An emptied field stays empty so that the user can type a new pattern, while m_current keeps
    // the old one. After a bad character the caret goes back by one, because typing it had moved
    // the caret on.
    if (result != names::kPatternEmpty) {
        setPatternText(m_current);
        if (result == names::kPatternBadCharacter && position > 0) --position;
        field.setSel(position, position);
    }
    field.setFocus();
}

// Saves the caret for onInsertToken, since pressing the insert button takes the focus from the
// field. A token still open is checked now as it stands; if that fails, the accepted pattern
// returns and the field gets the focus back.
void FileNaming::onPatternKillFocus()
{
    Edit& field = m_page.edit(IDC_PATTERN);
    field.hideBalloonTip();
    if (!m_tokenEntry) {
        m_savedCaret = field.getSel();
        return;
    }
    m_tokenEntry = false;
    const std::string typed = field.text();
    std::string preview;
    const int result = expand(typed, preview);
    if (result == names::kPatternValid) {
        if (typed != m_current) m_markDirty();
        m_current = m_lastAccepted = typed;
        m_page.edit(IDC_PREVIEW).setText(preview);
        m_savedCaret = field.getSel();
        return;
    }
    showPatternError(result);
    // A lone "{" means that the whole text had been replaced, so the accepted pattern is restored
    // with the caret behind it. Otherwise the caret returns to where the token was begun.
    if (typed == "{") {
        m_current = m_lastAccepted;
        const int end = characterLength(m_current) + 1;
        m_savedCaret = {end, end};
    } else {
        m_savedCaret = {m_tokenPosition, m_tokenPosition};
    }
    setPatternText(m_current);
    field.setFocus();
}

void FileNaming::onInsertToken()
{
    ComboBox& tokens = m_page.comboBox(IDC_TOKENS);
    const int chosen = tokens.getCurSel();
    if (chosen < 0) return;
    const std::string token = tokens.getLBText(chosen);
    Edit& field = m_page.edit(IDC_PATTERN);
    if (m_savedCaret.first != m_savedCaret.second) {
        // Selected text is never replaced: the token goes behind it.
        m_savedCaret.first = m_savedCaret.second;
        field.setSel(m_savedCaret.first, m_savedCaret.second);
    }
    std::u32string t = toCharacters(field.text());
    // The saved caret can lie outside the text, for example one past its end after a refused "{",
    // so it is brought into the range from 0 to the length.
    const auto at = static_cast<std::size_t>(std::min<int>(std::max(m_savedCaret.first, 0), static_cast<int>(t.size())));
    const std::u32string inserted = toCharacters(token);
    t.insert(at, inserted);
    const std::string candidate = toUtf8(t);
    std::string preview;
    const int result = expand(candidate, preview);
    // The new text is tried before the field is touched, so a refused token leaves the pattern as
    // it was.
    if (result != names::kPatternValid) {
        showPatternError(result);
        placeCaret(m_savedCaret.first);
        return;
    }
    m_page.edit(IDC_PREVIEW).setText(preview);
    field.setText(candidate); // its change notice accepts the pattern
    // Puts the caret behind the inserted token, so that pressing the button again adds the next
    // token after it.
    const int caret = static_cast<int>(at + inserted.size());
    m_savedCaret = {caret, caret};
    placeCaret(caret);
}

// Adds the tokens a pattern lacks for unique names, after telling the user: "Scan" with both
// missing becomes "Scan{BatchID}{#b}". Returns true when the pattern can be stored, and false,
// with the focus in the field, when it cannot.
bool FileNaming::checkUnique()
{
    const unsigned missing = names::missingTokens(m_current);
    if (missing == 0 || !m_checksUnique) return true;
    std::string message = text(2020);
    std::string pattern = m_current;
    if (missing & names::kMissingBatchId) {
        message += "\n" + text(2021);
        pattern += "{BatchID}";
    }
    if (missing & names::kMissingImageNumber) {
        message += "\n" + text(2022);
        pattern += "{#b}";
    }
    // The box has only an OK button, so it informs and does not ask; a result of 0 stops the check
    // with the pattern unchanged.
    if (messageBox(m_page.window(), message, text(2010), MB_OK | MB_ICONEXCLAMATION) == 0) {
        m_page.edit(IDC_PATTERN).setFocus();
        return false;
    }
    std::string preview;
    // The added tokens make the name longer, so the extended pattern has to pass the checks too
    // before it replaces m_current.
    const int result = expand(pattern, preview);
    if (result != names::kPatternValid) {
        showPatternError(result);
        m_page.edit(IDC_PATTERN).setFocus();
        return false;
    }
    // write stores m_current and not the field's text, so the added tokens reach the store from
    // here.
    m_current = m_lastAccepted = pattern;
    m_page.edit(IDC_PREVIEW).setText(preview);
    return true;
}

// With the box unticked an empty text is stored, which load reads as no custom pattern. The path
// has to stay the same as the one in load.
HRESULT FileNaming::write(IKeyfoldConfig& store, const std::string& keyname) const
{
    const bool on = m_page.button(IDC_CUSTOM_NAMING).getCheck() == BST_CHECKED;
    return store.SetConfigRegistryString("EventProfiles\\" + keyname + "\\ButtonTokenFileName", on ? m_current : std::string());
}

} // namespace kf::config
