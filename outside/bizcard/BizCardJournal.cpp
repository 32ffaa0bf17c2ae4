/*
 * Turns a journal entry into one line of JSON and appends it to a private file in the logs folder.
 * Escaping is done by hand, so an argument or path with quotes or line breaks still yields a
 * single line.
 */
#include "outside/bizcard/BizCardJournal.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"

#include <cstdio>

namespace kf::bizcard {
namespace {

std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; as unsigned they are copied through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

std::filesystem::path journalFile() { return kf::core::folderPath(kf::core::Folder::Logs) / "BizCard.journal"; }

std::string journalLine(const JournalEntry& entry)
{
    std::string line = "{\"argv\":[";
    for (std::size_t i = 0; i < entry.argv.size(); ++i) line += (i ? "," : "") + jsonText(entry.argv[i]);
    line += "],\"pid\":" + std::to_string(entry.pid) + ",\"pages\":[";
    for (std::size_t i = 0; i < entry.pages.size(); ++i) {
        const JournalPage& page = entry.pages[i];
        line += std::string(i ? "," : "") + "{\"path\":" + jsonText(page.path);
        // The optional decides, not the number, so an empty page file is written as "size":0.
        if (page.size) line += ",\"size\":" + std::to_string(*page.size);
        else line += ",\"refused\":" + jsonText(page.refusal);
        line += "}";
    }
    line += "]";
    if (!entry.refusal.empty()) line += ",\"refused\":" + jsonText(entry.refusal);
    return line + "}\n";
}

bool appendToJournal(const JournalEntry& entry)
{
    kf::core::ensureFolder(kf::core::Folder::Logs);
    return kf::core::appendToPrivateFile(journalFile(), journalLine(entry));
}

} // namespace kf::bizcard
