#pragma once
// The programs the send-to-application link starts: the user's program, the arguments the user typed and
// the scanned files (or the job file that lists them), as argument vectors. Nothing passes through a shell:
// the typed arguments are split here, and no text in them is expanded.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::apphandoff {

using ArgumentVector = std::vector<std::string>;

// The typed arguments as words. Blanks and tabs separate words; '...' and "..." group text, blanks
// included, into a word ('' and "" give an empty word); a backslash outside single quotes takes the next
// character as it is. Nothing else is special: "$(...)", "~" and "*" stay text. Nothing when a quote is
// left open.
std::optional<std::vector<std::string>> splitArguments(std::string_view text);

// The starts that hand files to program with the words in between. A program that is a desktop entry
// (".desktop") starts through its entry, as the desktop starts it, with the words put before the first
// file (after everything the entry adds when no file shows as an argument of its own). Any other program
// gets [program, words..., files...]. Nothing when the entry cannot be read or is refused.
std::optional<std::vector<ArgumentVector>> handoffCommands(const std::filesystem::path& program,
                                                           const std::vector<std::string>& words,
                                                           const std::vector<std::filesystem::path>& files);

// An argument vector as one line for the link log: the arguments separated by blanks, an argument that
// holds a blank or a tab (or is empty) in double quotes.
std::string describeCommand(const ArgumentVector& argv);

} // namespace kf::apphandoff
