/*
 * Builds the argument vectors for starting the user's program and renders them for the log.
 * splitArguments turns the typed text into words, handoffCommands puts those words between the
 * program and the files, and describeCommand makes one readable line of a result.
 */
#include "links/apphandoff/HandoffCommand.h"

#include "platform/shell/DesktopEntry.h"
#include "platform/shell/EntryLaunch.h"

#include <algorithm>

namespace kf::apphandoff {

std::optional<std::vector<std::string>> splitArguments(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty(), because '' opens a word that has no characters and must still
    // be stored.
    bool inWord = false;
    char quote = 0;  // the open quote, 0 outside quotes
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested before the backslash, which is why a backslash between single quotes stays text.
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else word += c;
        } else if (c == '\\' && i + 1 < text.size()) {
            // Holds inside double quotes too: "a\"b" gives a"b. A backslash at the very end has no
            // next character and is handled as an ordinary one.
            word += text[++i];
            inWord = true;
        } else if (quote == '"') {
            if (c == '"') quote = 0;
            else word += c;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            word.clear();
            inWord = false;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) return std::nullopt;
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::optional<std::vector<ArgumentVector>> handoffCommands(const std::filesystem::path& program,
                                                           const std::vector<std::string>& words,
                                                           const std::vector<std::filesystem::path>& files)
{
    if (program.extension() != ".desktop") {
        ArgumentVector argv{program.string()};
        argv.insert(argv.end(), words.begin(), words.end());
        for (const auto& file : files) argv.push_back(file.string());
        return std::vector<ArgumentVector>{std::move(argv)};
    }
    const auto entry = shell::DesktopEntry::read(program);
    if (!entry || !entry->available()) return std::nullopt;
    auto starts = shell::entryLaunchCommands(*entry, files);
    if (!starts) return std::nullopt;
    // An entry can ask for several starts, for instance one per file, and each of them gets the
    // typed words. Each must hold at least its program, since the search begins at the second
    // argument.
    for (auto& argv : *starts) {
        // The words go before the first file; argument 0 is the program, never a file.
        auto at = std::find_if(argv.begin() + 1, argv.end(), [&files](const std::string& argument) {
            return std::any_of(files.begin(), files.end(), [&argument](const auto& file) { return file.string() == argument; });
        });
        // With the word -r, [view, --new, /tmp/a.tif] becomes [view, --new, -r, /tmp/a.tif]. If no
        // argument equals a file, at is the end and the words are appended.
        argv.insert(at, words.begin(), words.end());
    }
    return starts;
}

std::string describeCommand(const ArgumentVector& argv)
{
    std::string line;
    for (const auto& argument : argv) {
        if (!line.empty()) line += ' ';
        // An empty argument is quoted so that it shows: [view, my scan.tif, ""] reads view "my
        // scan.tif" "".
        const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
        if (quoted) line += '"';
        line += argument;
        if (quoted) line += '"';
    }
    return line;
}

} // namespace kf::apphandoff
