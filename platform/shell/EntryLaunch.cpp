#include "platform/shell/EntryLaunch.h"

#include "platform/shell/Launch.h"

#include <string_view>

namespace kf::shell {
namespace {

constexpr std::string_view kDeprecatedCodes = "dDnNvm";

// One piece of an Exec line: literal text, or a field code.
struct Piece {
    std::string text;  // the literal text, empty for a code
    char code = 0;     // the code's letter; 0 for text
};

// One word of an Exec line, its quoting undone, as literal text and codes in order.
using Word = std::vector<Piece>;

// The Exec line split into words. Quoted text keeps its blanks and loses its escapes (\" \` \$ \\);
// "%%" is literal text. Nothing when the quoting is broken, a code stands inside quotes, a "%" ends the
// line or a code is unknown.
std::optional<std::vector<Word>> splitExec(std::string_view exec)
{
    std::vector<Word> words;
    Word word;
    bool inWord = false;
    const auto addText = [&word](char c) {
        if (word.empty() || word.back().code != 0) word.push_back({});
        word.back().text += c;
    };
    const auto endWord = [&] {
        if (inWord) words.push_back(std::move(word));
        word.clear();
        inWord = false;
    };
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                addText(exec[++i]);
            } else if (c == '%') {
                // Only "%%" may stand inside quotes; a field code there is an error of the entry.
                if (i + 1 >= exec.size() || exec[i + 1] != '%') return std::nullopt;
                addText(exec[++i]);
            } else {
                addText(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            endWord();
        } else if (c == '"') {
            quoted = true;
            inWord = true;
            // A quoted empty word is an empty argument: give it a piece of text.
            if (word.empty()) word.push_back({});
        } else if (c == '%') {
            if (i + 1 >= exec.size()) return std::nullopt;
            const char code = exec[++i];
            inWord = true;
            if (code == '%') addText('%');
            else if (std::string_view("fFuUick").find(code) != std::string_view::npos || kDeprecatedCodes.find(code) != std::string_view::npos)
                word.push_back({{}, code});
            else return std::nullopt;
        } else {
            addText(c);
            inWord = true;
        }
    }
    if (quoted) return std::nullopt;
    endWord();
    return words;
}

bool isFileCode(char code) { return code == 'f' || code == 'F' || code == 'u' || code == 'U'; }
bool isListCode(char code) { return code == 'F' || code == 'U'; }

bool hasFileCode(const std::vector<Word>& words)
{
    for (const auto& word : words)
        for (const auto& piece : word)
            if (isFileCode(piece.code)) return true;
    return false;
}

// The arguments a word gives. A code that expands to several values (a file list, "--icon" and its icon)
// splits the word: the text before it joins the first value, the text after it the last.
void expandWord(const Word& word, const DesktopEntry& entry, const std::vector<std::filesystem::path>& files,
                std::size_t& nextFile, ArgumentVector& argv)
{
    std::vector<std::string> values{std::string()};
    bool onlyEmptyCodes = true;  // the word is nothing but codes that gave nothing: it is left out
    for (const auto& piece : word) {
        std::vector<std::string> expansion;
        if (piece.code == 0) {
            values.back() += piece.text;
            onlyEmptyCodes = false;
            continue;
        }
        if (isListCode(piece.code)) {
            for (; nextFile < files.size(); ++nextFile) expansion.push_back(files[nextFile].string());
        } else if (isFileCode(piece.code)) {
            if (nextFile < files.size()) expansion.push_back(files[nextFile++].string());
        } else if (piece.code == 'i') {
            if (!entry.icon.empty()) expansion = {"--icon", entry.icon};
        } else if (piece.code == 'c') {
            expansion.push_back(entry.name);
        } else if (piece.code == 'k') {
            if (!entry.file.empty()) expansion.push_back(entry.file.string());
        }
        if (expansion.empty()) continue;
        onlyEmptyCodes = false;
        values.back() += expansion.front();
        for (std::size_t i = 1; i < expansion.size(); ++i) values.push_back(expansion[i]);
    }
    if (onlyEmptyCodes) return;
    for (auto& value : values) argv.push_back(std::move(value));
}

} // namespace

std::optional<std::vector<ArgumentVector>> entryLaunchCommands(const DesktopEntry& entry,
                                                              const std::vector<std::filesystem::path>& files)
{
    if (entry.terminal) return std::nullopt;
    const auto words = splitExec(entry.exec);
    if (!words || words->empty()) return std::nullopt;
    // A line without a file code takes one file per start, appended as if it ended in "%f".
    std::vector<Word> line = *words;
    if (!hasFileCode(line)) line.push_back({{{}, 'f'}});

    std::vector<ArgumentVector> starts;
    std::size_t nextFile = 0;
    do {
        ArgumentVector argv;
        const std::size_t before = nextFile;
        for (const auto& word : line) expandWord(word, entry, files, nextFile, argv);
        if (argv.empty()) return std::nullopt;
        starts.push_back(std::move(argv));
        if (nextFile == before) break;  // nothing taken: no more starts would take anything either
    } while (nextFile < files.size());
    return starts;
}

bool entryTakesFileList(const DesktopEntry& entry)
{
    const auto words = splitExec(entry.exec);
    if (!words) return false;
    for (const auto& word : *words)
        for (const auto& piece : word)
            if (isListCode(piece.code)) return true;
    return false;
}

HRESULT startEntry(const DesktopEntry& entry, const std::vector<std::filesystem::path>& files)
{
    const auto starts = entryLaunchCommands(entry, files);
    if (!starts) return E_INVALIDARG;
    HRESULT result = S_OK;
    for (const auto& argv : *starts) {
        const HRESULT started = startDetached(argv);
        if (FAILED(started) && SUCCEEDED(result)) result = started;
    }
    return result;
}

} // namespace kf::shell
