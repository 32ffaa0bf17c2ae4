/*
 * Reads desktop entry files into DesktopEntry values and finds them in the XDG data folders by id,
 * by program or by file type. The three searches walk dataFolders in order and leave the parsing
 * to read; the first folder that holds an id decides for that id. The Exec line is stored with
 * only its string escapes undone, and commandLine splits it into arguments when asked, which
 * forProgram uses to compare the program. Nothing is cached: the environment and the files are
 * read again at each call.
 */
#include "platform/shell/DesktopEntry.h"

#include "platform/shell/DefaultHandler.h"
#include "platform/shell/Run.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>
#include <unistd.h>

namespace kf::shell {
namespace {

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A string value with its escapes undone: \s, \n, \t, \r and \\; any other backslash stays as it is.
std::string unescapedValue(std::string_view value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has no letter to pair with, so it is kept as text.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[i + 1]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        // The continue skips the extra step below, so only the backslash is consumed here and the
        // character after it gets its own turn in the loop.
        default: text += value[i]; continue;
        }
        // Steps over the escape's second character. Two backslashes followed by "n" therefore give
        // one backslash and an "n", not a line break.
        ++i;
    }
    return text;
}

// The items of a list value: separated by ";", the last one may end in ";" too; empty items are skipped.
std::vector<std::string> listValue(std::string_view value)
{
    std::vector<std::string> items;
    while (!value.empty()) {
        const auto semicolon = value.find(';');
        // For "a;;b;" this adds "a", skips the empty item where the semicolon is at 0, then adds
        // "b"; the rest is empty and the loop ends.
        if (semicolon != 0) items.emplace_back(value.substr(0, semicolon));
        value = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
    }
    return items;
}

// Appends the folders of a colon-separated list behind those already there, so the earlier ones
// keep their precedence.
void appendFolders(std::vector<std::filesystem::path>& folders, std::string_view list)
{
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view folder = list.substr(0, colon);
        // Only absolute folders count: a relative one would depend on the current folder.
        if (!folder.empty() && folder.front() == '/') folders.emplace_back(std::string(folder));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
}

// The locale suffixes of localised keys ("Name[de_CH]") that match the user's message locale, best first:
// lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang. The message locale is LC_ALL, else LC_MESSAGES,
// else LANG, as the C library takes it; its encoding part never counts. None for "C" and "POSIX".
std::vector<std::string> messageLocaleSuffixes()
{
    std::string locale;
    // A variable that is set but empty counts as unset, and the next one is asked.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) {
            locale = value;
            break;
        }
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::string modifier;
    // The modifier is cut off before the encoding, because it stands last and erasing from the dot
    // would take it along. "de_CH.UTF-8@euro" leaves "de_CH" and "@euro", which give "de_CH@euro",
    // "de_CH", "de@euro" and "de".
    if (const auto at = locale.find('@'); at != std::string::npos) {
        modifier = locale.substr(at);
        locale.erase(at);
    }
    if (const auto dot = locale.find('.'); dot != std::string::npos) locale.erase(dot);
    const auto underscore = locale.find('_');
    const std::string lang = locale.substr(0, underscore);
    std::vector<std::string> suffixes;
    if (underscore != std::string::npos) {
        if (!modifier.empty()) suffixes.push_back(locale + modifier);
        suffixes.push_back(locale);
    }
    if (!modifier.empty()) suffixes.push_back(lang + modifier);
    suffixes.push_back(lang);
    return suffixes;
}

// A localised value of the entry: the one whose suffix matches best so far.
struct LocalisedValue {
    std::string text;
    std::size_t rank = SIZE_MAX; // index of its suffix among the user's; SIZE_MAX: none seen

    // Takes value only when its suffix ranks strictly better than the one held, so the order of
    // keys in the file does not matter and the first of two equal keys stays. With the suffixes
    // "de_CH" and "de", a "de" value gets rank 1 and a later "de_CH" value replaces it with rank
    // 0.
    void offer(std::string_view suffix, const std::vector<std::string>& suffixes, const std::string& value)
    {
        const auto match = std::find(suffixes.begin(), suffixes.end(), suffix);
        const auto index = static_cast<std::size_t>(match - suffixes.begin());
        if (match != suffixes.end() && index < rank) {
            rank = index;
            text = value;
        }
    }
};

} // namespace

bool isDesktopFileId(std::string_view id)
{
    // ".desktop" alone is 8 characters, so a longer id has a name before it. The size test comes
    // first and also covers id[0] for an empty id.
    return id.size() > 8 && id.ends_with(".desktop") && id.find('/') == std::string_view::npos && id[0] != '.';
}

std::vector<std::filesystem::path> dataFolders()
{
    std::vector<std::filesystem::path> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated like an unset one. Without a usable HOME either, the
    // list starts with the system folders.
    if (home && *home == '/') folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user) folders.push_back(std::filesystem::path(user) / ".local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    appendFolders(folders, dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    return folders;
}

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in) return std::nullopt;
    DesktopEntry entry;
    entry.file = file;
    bool seenMainGroup = false;
    bool inMainGroup = false;
    const std::vector<std::string> suffixes = messageLocaleSuffixes();
    LocalisedValue localName, localIcon;
    std::string line;
    while (std::getline(in, line)) {
        // Trimming also removes the "\r" that getline leaves on lines ending in CRLF.
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        if (text[0] == '[') {
            // Any other group header switches reading off, so that the Name or Exec of a later
            // group cannot overwrite the main group's values.
            inMainGroup = text == "[Desktop Entry]";
            seenMainGroup = seenMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        // The first "=" divides key and value, so the value may contain more of them, as in an
        // Exec line with "--mode=x".
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(std::string_view(text).substr(0, equals));
        // Trimming comes before unescaping, so blanks written as "\s" at either end of a value
        // survive.
        const std::string value = unescapedValue(trimmed(std::string_view(text).substr(equals + 1)));
        if (key.ends_with(']')) {
            // A localised key: "Name[de_CH]".
            const auto bracket = key.find('[');
            if (bracket == std::string::npos) continue;
            const std::string_view base = std::string_view(key).substr(0, bracket);
            // The 2 stands for the two brackets: "Name[de_CH]" has 11 characters with the bracket
            // at 4, which gives 11 - 4 - 2 = 5 characters from position 5, "de_CH".
            const std::string_view suffix = std::string_view(key).substr(bracket + 1, key.size() - bracket - 2);
            if (base == "Name") localName.offer(suffix, suffixes, value);
            else if (base == "Icon") localIcon.offer(suffix, suffixes, value);
        } else if (key == "Name") entry.name = value;
        else if (key == "Icon") entry.icon = value;
        else if (key == "Exec") entry.exec = value;
        else if (key == "TryExec") entry.tryExec = value;
        else if (key == "Hidden") entry.hidden = value == "true";
        else if (key == "Terminal") entry.terminal = value == "true";
        else if (key == "MimeType") entry.mimeTypes = listValue(value);
    }
    if (!seenMainGroup) return std::nullopt;
    // Applied after the whole file is read, so a matching localised value wins even when the plain
    // key comes later.
    if (localName.rank != SIZE_MAX) entry.name = localName.text;
    if (localIcon.rank != SIZE_MAX) entry.icon = localIcon.text;
    return entry;
}

std::optional<DesktopEntry> DesktopEntry::find(std::string_view id)
{
    if (!isDesktopFileId(id)) return std::nullopt;
    for (const auto& folder : dataFolders()) {
        const auto file = folder / "applications" / std::string(id);
        std::error_code error;
        // The first regular file ends the search even when read gets nothing from it; later
        // folders are not tried as a substitute.
        if (std::filesystem::is_regular_file(file, error)) return read(file);
    }
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntry::forProgram(const std::filesystem::path& program)
{
    // Paths are compared as text below, with no PATH lookup and no links resolved: an entry with
    // the Exec "mailer" does not match "/usr/bin/mailer".
    if (!program.is_absolute()) return std::nullopt;
    std::set<std::string> seen;
    for (const auto& folder : dataFolders()) {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        // A folder that is missing or cannot be listed sets error and ends this loop without an
        // exception; the search goes on with the next folder.
        for (std::filesystem::directory_iterator it(folder / "applications", error), end; !error && it != end; it.increment(error)) {
            const std::string id = it->path().filename().string();
            // The id is marked as seen before its file is read, so a hidden or unreadable user's
            // copy still shuts out the system's entry.
            if (isDesktopFileId(id) && seen.insert(id).second) files.push_back(it->path());
        }
        // Directory iteration has no defined order; sorting makes the same entry win each time.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            auto entry = read(file);
            if (!entry || entry->hidden) continue;
            const auto command = entry->commandLine();
            if (entry->tryExec == program.string() || (!command.empty() && command.front() == program.string()))
                return entry;
        }
    }
    return std::nullopt;
}

namespace {

// Whether the program a TryExec names is there: an absolute path must be an executable file, a bare
// name must be found on PATH.
bool tryExecPresent(const std::string& program)
{
    if (program.find('/') == std::string::npos) return findProgram(program).has_value();
    std::error_code error;
    // The file type is tested too, because access with X_OK also succeeds for a folder that may be
    // entered.
    return std::filesystem::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0;
}

} // namespace

bool DesktopEntry::available() const
{
    // An entry without TryExec counts as available without a look at its Exec program.
    return !hidden && (tryExec.empty() || tryExecPresent(tryExec));
}

std::vector<DesktopEntry> DesktopEntry::entriesFor(std::string_view mimeType)
{
    std::vector<DesktopEntry> entries;
    std::set<std::string> seen;
    for (const auto& folder : dataFolders()) {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder / "applications", error), end; !error && it != end; it.increment(error)) {
            const std::string id = it->path().filename().string();
            if (isDesktopFileId(id) && seen.insert(id).second) files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            auto entry = read(file);
            if (!entry || !entry->available()) continue;
            // The type must match an item exactly; wildcards and related types are not considered.
            if (std::find(entry->mimeTypes.begin(), entry->mimeTypes.end(), mimeType) != entry->mimeTypes.end())
                entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Walks the line once, collecting a word until an unquoted blank ends it. The line mailer --to=%u
// "" %U gives "mailer", "--to=" and an empty argument; the last word, a bare code, is left out.
std::vector<std::string> DesktopEntry::commandLine() const
{
    std::vector<std::string> arguments;
    std::string word;
    bool inWord = false;     // a word has begun (a quoted empty word counts)
    bool onlyCodes = true;   // the word so far is made of field codes alone
    const auto endWord = [&] {
        // A word that was nothing but field codes stands for files, and there are none.
        if (inWord && !(word.empty() && onlyCodes)) arguments.push_back(word);
        word.clear();
        inWord = false;
        onlyCodes = true;
    };
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                word += exec[++i];
            } else if (c == '%' && i + 1 < exec.size()) {
                // The letter after "%" is consumed in any case, and only a second "%" leaves text
                // behind.
                if (exec[++i] == '%') word += '%';
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            endWord();
        } else if (c == '"') {
            // An opening quote does not end the word, so a"b c"d becomes the single argument "ab
            // cd". Clearing onlyCodes is what keeps a quoted empty word.
            quoted = true;
            inWord = true;
            onlyCodes = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            inWord = true;
            if (exec[++i] == '%') {
                word += '%';
                onlyCodes = false;
            }
        } else {
            // A lone "%" at the end of the line also arrives here and is kept as text.
            word += c;
            inWord = true;
            onlyCodes = false;
        }
    }
    if (quoted) return {};
    // The last word has no blank after it to end it.
    endWord();
    return arguments;
}

std::optional<DesktopEntry> defaultSchemeHandlerEntry(std::string_view scheme)
{
    // npos is the largest size_t, so the id's length is not limited here.
    const auto id = defaultSchemeHandlerId(scheme, std::string::npos);
    if (!id) return std::nullopt;
    auto entry = DesktopEntry::find(*id);
    if (!entry || entry->hidden) return std::nullopt;
    return entry;
}

} // namespace kf::shell
