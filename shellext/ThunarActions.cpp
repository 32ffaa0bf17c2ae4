/*
 * Adds the folder command's three actions to the XML list of Thunar's custom actions and takes
 * them out again. The list is not parsed as XML but cut at its action tags, so that other actions
 * and the text between them are copied as they stand. Adding and removing share one path:
 * splitList cuts the text, and joinWithout drops the pieces that carry our id and appends new ones
 * if there are any. Only mergeThunarActions and removeThunarActions touch the disk, and they work
 * out the whole new text before changing anything there.
 */
#include "shellext/ThunarActions.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"

#include <vector>

namespace kf::shellext {

namespace fs = std::filesystem;

namespace {

// Marks an action as ours. ourActions spells out the same words in its own literal, and the two
// must agree, or a later merge would add the actions a second time instead of replacing them.
constexpr std::string_view kOurIdPrefix = "<unique-id>keyfold4-folderverb-";
constexpr std::string_view kOpen = "<action>";
constexpr std::string_view kClose = "</action>";

[[noreturn]] void notAList(std::string_view why)
{
    throw kf::core::HResultError(E_INVALIDARG, "no list of Thunar actions: " + std::string(why));
}

// Each input character is handled once, so the ampersand of an entity just added is not escaped
// again.
std::string xmlText(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A word as a shell reads it: Thunar splits its command line by the shell's rules after putting in the
// quoted paths of the selection.
std::string shellWord(std::string_view word)
{
    // Inside single quotes a shell takes everything literally except the quote itself, which is
    // written by closing, escaping and reopening: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The program is quoted for the shell first and the whole command is then escaped for XML, because
// a reader undoes the XML before the command is split. The placeholder %F stays outside the quotes
// so that the selected paths can take its place as separate words.
std::string ourActions(const fs::path& program, const ActionTexts& texts)
{
    const struct {
        const char* id;
        const std::string& text;
        const char* arguments;
    } choices[] = {{"all", texts.forAll, "--command 1 %F"},
                   {"new", texts.forNew, "--command 2 %F"},
                   {"button", texts.forButton, "--buttons %F"}};
    std::string actions;
    for (const auto& choice : choices) {
        actions += "<action>\n\t<icon></icon>\n\t<name>" + xmlText(texts.menu + ": " + choice.text) +
                   "</name>\n\t<unique-id>keyfold4-folderverb-" + choice.id + "</unique-id>\n\t<command>" +
                   xmlText(shellWord(program.string()) + " " + choice.arguments) + "</command>\n\t<description>" +
                   xmlText(choice.text) + "</description>\n\t<patterns>*</patterns>\n\t<directories/>\n</action>\n";
    }
    return actions;
}

// The parts of a list: what stands before the actions' content, the content split into actions and the
// text between them, and what follows the content.
struct ActionList {
    std::string head;                // up to and with "<actions>"
    std::vector<std::string> pieces; // actions ("<action>...</action>") and the text between them, in order
    std::string tail;                // from "</actions>" on
};

// Except for an empty list written as one element, head, pieces and tail joined in order give the
// input text again. A list that does not fit this pattern throws through notAList, so callers do
// not get a half-read one.
ActionList splitList(std::string_view text)
{
    const auto root = text.find("<actions");
    if (root == std::string_view::npos) notAList("no <actions> element");
    const auto rootEnd = text.find('>', root);
    if (rootEnd == std::string_view::npos) notAList("an unfinished <actions> element");
    ActionList list;
    if (text[rootEnd - 1] == '/') {
        // An empty list written as one element.
        list.head = std::string(text.substr(0, root)) + "<actions>\n";
        list.tail = "</actions>" + std::string(text.substr(rootEnd + 1));
        return list;
    }
    const auto closing = text.rfind("</actions>");
    if (closing == std::string_view::npos || closing < rootEnd) notAList("no </actions> after <actions>");
    list.head = text.substr(0, rootEnd + 1);
    list.tail = text.substr(closing);
    std::string_view content = text.substr(rootEnd + 1, closing - rootEnd - 1);
    while (!content.empty()) {
        const auto open = content.find(kOpen);
        if (open == std::string_view::npos) {
            list.pieces.emplace_back(content);
            break;
        }
        const auto close = content.find(kClose, open);
        if (close == std::string_view::npos) notAList("an <action> without </action>");
        // The search above stops at the first end tag, so an outer action would be cut off where
        // the inner one ends. Such a list is refused rather than split wrongly.
        if (content.substr(open + kOpen.size(), close - open - kOpen.size()).find(kOpen) != std::string_view::npos)
            notAList("an <action> inside an <action>");
        if (open > 0) list.pieces.emplace_back(content.substr(0, open));
        list.pieces.emplace_back(content.substr(open, close + kClose.size() - open));
        // Each round uses up the text through one end tag: a line break, an action and another
        // line break become three pieces, the last one added when no further action is found.
        content.remove_prefix(close + kClose.size());
    }
    return list;
}

bool isAction(const std::string& piece)
{
    return piece.starts_with(kOpen);
}
bool isOurs(const std::string& piece)
{
    return isAction(piece) && piece.find(kOurIdPrefix) != std::string::npos;
}

// Keeps the other pieces in their order and puts the added text after them, just before the
// closing tag and at the start of a line.
std::string joinWithout(const ActionList& list, const std::string& added)
{
    std::string text = list.head;
    for (std::size_t i = 0; i < list.pieces.size(); ++i) {
        if (!isOurs(list.pieces[i])) {
            text += list.pieces[i];
            continue;
        }
        // The line break that followed our action goes with it.
        if (i + 1 < list.pieces.size() && !isAction(list.pieces[i + 1]) && list.pieces[i + 1].starts_with('\n')) {
            // The line break opens the text piece after the action, so that piece is copied here
            // without its first character and then skipped by the loop.
            text += list.pieces[i + 1].substr(1);
            ++i;
        }
    }
    if (!added.empty() && !text.ends_with('\n')) text += '\n';
    return text + added + list.tail;
}

} // namespace

fs::path thunarActionsFile()
{
    // A root that is set takes precedence over the prefix. Otherwise the prefix /usr gives
    // /etc/xdg/Thunar/uca.xml, while /usr/local gives /usr/local/etc/xdg/Thunar/uca.xml.
    const fs::path root = kf::core::keyfoldRoot();
    if (!root.empty()) return root / "etc/xdg/Thunar/uca.xml";
    const fs::path prefix = kf::core::installPrefix();
    return (prefix == "/usr" ? fs::path("/etc/xdg") : prefix / "etc/xdg") / "Thunar" / "uca.xml";
}

// Merging again replaces our earlier actions, and the new ones stand after those of others. Empty
// text starts a new list.
std::string withThunarActions(std::string_view text, const fs::path& program, const ActionTexts& texts)
{
    if (text.empty())
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + ourActions(program, texts) + "</actions>\n";
    return joinWithout(splitList(text), ourActions(program, texts));
}

// Text without an actions element, empty text included, makes splitList throw.
std::string withoutThunarActions(std::string_view text)
{
    return joinWithout(splitList(text), {});
}

bool hasThunarActions(std::string_view text)
{
    for (const auto& piece : splitList(text).pieces)
        if (isAction(piece)) return true;
    return false;
}

void mergeThunarActions(const fs::path& file, const fs::path& program, const ActionTexts& texts)
{
    std::error_code error;
    const bool exists = fs::exists(file, error);
    const std::string text = exists ? kf::core::readFile(file) : std::string();
    const std::string merged = withThunarActions(text, program, texts);
    // The merge has succeeded by now: a malformed list throws above, before the folder or the file
    // is touched.
    fs::create_directories(file.parent_path());
    kf::core::writeFileAtomically(file, merged);
}

void removeThunarActions(const fs::path& file)
{
    std::error_code error;
    if (!fs::exists(file, error)) return;
    const std::string left = withoutThunarActions(kf::core::readFile(file));
    // If another action remains, the list is written back. Otherwise the file is deleted whole,
    // along with any text that stood between the actions.
    if (hasThunarActions(left)) {
        kf::core::writeFileAtomically(file, left);
    } else {
        fs::remove(file, error);
        if (error)
            throw kf::core::HResultError(kf::core::hresultFromErrno(error.value()), "cannot remove " + file.string());
        // The folder goes with the list when nothing else is in it.
        fs::remove(file.parent_path(), error);
    }
}

} // namespace kf::shellext
