/*
 * Loads id-to-text tables from tab-separated files and hands them out by module name. forModule
 * builds the file's path, has load read and decode it, and keeps the result in a map that lives as
 * long as the process. load splits the text into lines, and unescape turns the stored escapes into
 * real characters. Lookups by id then only read the finished table.
 */
#include "platform/core/StringTable.h"

#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace kf::core {

struct StringTable::Impl {
    std::unordered_map<unsigned, std::string> texts;
};

StringTable::StringTable() : m_impl(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete; unique_ptr could not delete the incomplete type from the
// header.
StringTable::~StringTable() = default;
// A moved-from table holds no Impl, so text and empty must not be called on it.
StringTable::StringTable(StringTable&&) noexcept = default;
StringTable& StringTable::operator=(StringTable&&) noexcept = default;

namespace {

std::string unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            // An unlisted escape yields the character itself, which also turns a doubled backslash
            // into one.
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

StringTable StringTable::load(const std::filesystem::path& file)
{
    StringTable table;
    std::string text;
    try {
        text = decodeTextFile(readFile(file));
    } catch (...) {
        return table;
    }
    for (const auto& rawLine : split(text, '\n')) {
        std::string_view line = rawLine;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // Only the first tab separates; later ones belong to the text.
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const auto id = parseInteger(line.substr(0, tab));
        if (!id || *id < 0) continue;
        table.m_impl->texts[static_cast<unsigned>(*id)] = unescape(line.substr(tab + 1));
    }
    return table;
}

const StringTable& StringTable::forModule(std::string_view moduleName)
{
    static std::mutex mutex;
    static std::map<std::string, StringTable, std::less<>> tables;
    static std::set<std::string> missingLogged;
    static const StringTable missing;
    // Held during the load as well, so two threads cannot load the same table twice.
    std::lock_guard lock(mutex);
    if (const auto it = tables.find(moduleName); it != tables.end()) return it->second;
    const auto file = folderPath(Folder::InstallData) / "strings" / (std::string(moduleName) + ".strings");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        // Not kept: a table installed later is found by the next lookup. Said once per table.
        if (missingLogged.insert(file.string()).second)
            logWarning("string table missing, its texts are unavailable: " + file.string());
        return missing;
    }
    // Map nodes stay in place on insertion, so references returned earlier remain valid. A file
    // that exists but cannot be read is kept as an empty table.
    return tables.emplace(std::string(moduleName), load(file)).first->second;
}

std::string StringTable::programName()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
}


std::optional<std::string> StringTable::text(unsigned id) const
{
    const auto it = m_impl->texts.find(id);
    if (it == m_impl->texts.end()) return std::nullopt;
    return it->second;
}

bool StringTable::empty() const { return m_impl->texts.empty(); }

} // namespace kf::core
