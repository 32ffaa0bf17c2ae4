/*
 * Reads and edits INI files by parsing the whole text into a list of sections on every call;
 * nothing is cached in between. The readers go through load and findSection and fall back to the
 * default or an empty list when loading fails. The writer loads under a lock, changes the list in
 * memory and renders it back over the file. Lines without a key travel along as raw text, so
 * comments and blank lines survive a rewrite. Element 0 of the list holds what stands before the
 * first header, and parsing, searching and rendering all count on that.
 */
#include "platform/core/IniFile.h"

#include "platform/core/FileLock.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"

namespace fs = std::filesystem;

namespace kf::core {
namespace {

struct Entry {
    std::string key;   // empty for lines that are not key=value (comments, blanks): kept as they are
    std::string value;
    std::string raw;
};

struct Section {
    std::string name;  // empty for lines before the first section
    std::vector<Entry> entries;
};

// Each line joins the section opened last. "[ Main ]" opens section "Main"; a line that starts
// with '[' but has no ']' falls through and is handled as an ordinary line.
std::vector<Section> parse(std::string_view text)
{
    std::vector<Section> sections(1);
    for (const auto& rawLine : split(decodeTextFile(text), '\n')) {
        std::string line = rawLine;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string_view t = trim(line);
        if (t.size() >= 2 && t.front() == '[') {
            const auto close = t.find(']');
            if (close != std::string_view::npos) {
                sections.push_back({std::string(trim(t.substr(1, close - 1))), {}});
                continue;
            }
        }
        Entry entry;
        entry.raw = line;
        const auto eq = t.find('=');
        // The first '=' splits the line, so "path = a=b" gives key "path" and value "a=b". A line
        // starting with ';' keeps an empty key even when it contains '='.
        if (eq != std::string_view::npos && !t.starts_with(';')) {
            entry.key = std::string(trim(t.substr(0, eq)));
            entry.value = std::string(trim(t.substr(eq + 1)));
            // A value in double quotes is read without them, as the system's profile reader does.
            if (entry.value.size() >= 2 && entry.value.front() == '"' && entry.value.back() == '"')
                entry.value = entry.value.substr(1, entry.value.size() - 2);
        }
        sections.back().entries.push_back(std::move(entry));
    }
    // A trailing newline produces one empty line that is not part of the content.
    auto& last = sections.back().entries;
    // render ends every entry with a newline, so keeping this empty line would add one more blank
    // line to the file with each write.
    if (!last.empty() && last.back().key.empty() && last.back().raw.empty()) last.pop_back();
    return sections;
}

// Entries with a key are rebuilt, so "a = 1" comes back as "a=1"; the others are written from raw.
// Element 0 gets no header because it never had one.
std::string render(const std::vector<Section>& sections)
{
    std::string text;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i > 0) text += "[" + sections[i].name + "]\n";
        for (const auto& e : sections[i].entries) text += (e.key.empty() ? e.raw : e.key + "=" + e.value) + "\n";
    }
    return text;
}

// A missing file counts as an empty one, which lets write create it. Other failures are passed on,
// so that write does not take an unreadable file for an empty one and replace its contents.
std::vector<Section> load(const fs::path& file)
{
    try {
        return parse(readFile(file));
    } catch (const HResultError& e) {
        if (e.hresult() == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || e.hresult() == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            return std::vector<Section>(1);
        throw;
    }
}

// Starts at 1 so that an empty name cannot match the lines before the first header. Of several
// sections with one name the first wins. The pointer holds only until the vector is changed.
Section* findSection(std::vector<Section>& sections, std::string_view name)
{
    for (std::size_t i = 1; i < sections.size(); ++i)
        if (equalsNoCase(sections[i].name, name)) return &sections[i];
    return nullptr;
}

} // namespace

std::string IniFile::read(const fs::path& file, std::string_view section, std::string_view key, std::string_view defaultValue)
{
    std::vector<Section> sections;
    try {
        sections = load(file);
    } catch (...) {
        return std::string(defaultValue);
    }
    if (Section* s = findSection(sections, section))
        for (const auto& e : s->entries)
            if (!e.key.empty() && equalsNoCase(e.key, key)) return e.value;
    return std::string(defaultValue);
}

long IniFile::readInt(const fs::path& file, std::string_view section, std::string_view key, long defaultValue)
{
    // The control character stands in as the default, so a missing key can be told from a key with
    // an empty value.
    const std::string text = read(file, section, key, "\x01");
    if (text == "\x01") return defaultValue;
    std::string_view t = trim(text);
    std::size_t digits = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    // Only the sign and the digits after it are parsed: "12px" gives 12. A key that exists but
    // yields no number gives 0, not defaultValue.
    const auto value = parseInteger(t.substr(0, digits));
    return value ? static_cast<long>(*value) : 0;
}

void IniFile::write(const fs::path& file, std::string_view section, std::optional<std::string_view> key,
                    std::optional<std::string_view> value)
{
    FileLock lock(file.string() + ".lock"); // one read-modify-write at a time
    // Loaded after the lock is taken; a copy read earlier could lack another process's change and
    // would then overwrite it.
    auto sections = load(file);
    Section* s = findSection(sections, section);
    if (!key) {
        if (s) sections.erase(sections.begin() + (s - sections.data()));
    } else if (!value) {
        // Removes every duplicate of the key, since one left behind would become the value that
        // read finds.
        if (s) std::erase_if(s->entries, [&](const Entry& e) { return !e.key.empty() && equalsNoCase(e.key, *key); });
    } else {
        if (!s) {
            sections.push_back({std::string(section), {}});
            // push_back may move the sections, so the pointer is taken only afterwards.
            s = &sections.back();
        }
        bool replaced = false;
        for (auto& e : s->entries)
            if (!e.key.empty() && equalsNoCase(e.key, *key)) {
                // Changes the first match, the one read answers with, and leaves the key's
                // spelling as it was.
                e.value = std::string(*value);
                replaced = true;
                break;
            }
        if (!replaced) s->entries.push_back({std::string(*key), std::string(*value), {}});
    }
    writeFileAtomically(file, render(sections));
}

std::vector<std::pair<std::string, std::string>> IniFile::readSection(const fs::path& file, std::string_view section)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<Section> sections;
    try {
        sections = load(file);
    } catch (...) {
        return pairs;
    }
    if (Section* s = findSection(sections, section))
        for (const auto& e : s->entries)
            if (!e.key.empty()) pairs.emplace_back(e.key, e.value);
    return pairs;
}

std::vector<std::string> IniFile::sectionNames(const fs::path& file)
{
    std::vector<std::string> names;
    std::vector<Section> sections;
    try {
        sections = load(file);
    } catch (...) {
        return names;
    }
    for (std::size_t i = 1; i < sections.size(); ++i) names.push_back(sections[i].name);
    return names;
}

} // namespace kf::core
