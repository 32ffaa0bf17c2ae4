#pragma once
// The journal of the business-card program's stand-in: one JSON line per start in "<Logs>/BizCard.journal",
// with the arguments, the process id and, for each page handed over, its size or why it was refused.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kf::bizcard {

// One page as the stand-in took it.
struct JournalPage {
    std::string path;
    std::optional<std::uint64_t> size;  // the page's size in bytes when it was taken
    std::string refusal;                // why it was refused, when it was
};

// One start.
struct JournalEntry {
    std::vector<std::string> argv;
    int pid = 0;
    std::vector<JournalPage> pages;
    std::string refusal;  // why the command line as a whole was refused, when it was
};

std::filesystem::path journalFile();
// The entry as one line of JSON, with its line end.
std::string journalLine(const JournalEntry& entry);
// Appends the entry's line in one write, so that programs started side by side never mix their lines.
bool appendToJournal(const JournalEntry& entry);

} // namespace kf::bizcard
