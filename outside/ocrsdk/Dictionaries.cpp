/*
 * Lists the vertical dictionaries that lie beside this module, and reads, edits and writes user
 * word lists. DictionaryMaintenance holds one open list per sid, guarded by m_mutex: open loads
 * it, first and next walk it with a cursor, add and remove change it in memory, and only save
 * writes it to disk. Closing a list drops changes that were not saved.
 */
#include "outside/ocrsdk/Dictionaries.h"

#include "outside/ocrsdk/EngineError.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_set>

namespace kf::ocrsdk {

namespace fs = std::filesystem;

namespace {

// A user dictionary is a small list; a larger file is no dictionary of ours.
constexpr std::uintmax_t kMaxWordListBytes = 64u << 20;

} // namespace

// Asks the loader which file holds this very function, so inside a shared library the answer is
// the library's folder and not the program's. Gives an empty path when the loader cannot tell.
fs::path verticalDictFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&verticalDictFolder), &info) == 0 || !info.dli_fname) return {};
    return fs::absolute(info.dli_fname).parent_path() / "VerticalDicts";
}

std::vector<std::string> verticalDictNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder sets ec at construction, so the loop is skipped and the list stays empty.
    for (fs::directory_iterator it(verticalDictFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Strictly shorter, so the name and a terminating zero fit a buffer of that size.
        if (it->is_regular_file(ec) && name.size() < REC_VERTICAL_DICT_NAME_SIZE) names.push_back(name);
    }
    // Directory iteration has no defined order; sorting makes the list repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Empty parts are dropped: "a//b/" gives a and b.
std::vector<std::string> splitDictNames(const std::string& text)
{
    std::vector<std::string> names;
    std::istringstream in(text);
    for (std::string name; std::getline(in, name, '/');)
        if (!name.empty()) names.push_back(name);
    return names;
}

std::string joinDictNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : "/") + name;
    return text;
}

// Tests bytes, which works for UTF-8 because all bytes of a multi-byte character are 0x80 or
// above. Blanks and line ends are refused since a list holds one word per line, and a word with a
// line end would be read back as two.
bool isDictionaryWord(std::string_view word)
{
    if (word.empty() || !kf::core::isValidUtf8(word)) return false;
    return std::none_of(word.begin(), word.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

std::vector<std::string> readWordList(const fs::path& file)
{
    std::error_code ec;
    const auto status = fs::status(file, ec);
    // A missing file is an empty list, so a new dictionary can be opened before it exists. This
    // test must precede the one on ec, which can be set for a missing file too.
    if (status.type() == fs::file_type::not_found) return {};
    if (ec || status.type() != fs::file_type::regular)
        throw EngineError(REC_UD_CANNOT_OPEN, file.string() + " is no readable file");
    // The size is taken before ec is looked at, so a failed query is refused as well.
    if (fs::file_size(file, ec) > kMaxWordListBytes || ec)
        throw EngineError(REC_NOT_USER_DICT, file.string() + " is too large for a word list");
    std::string text;
    try {
        text = kf::core::readFile(file);
    } catch (const std::exception& e) {
        throw EngineError(REC_UD_CANNOT_OPEN, file.string() + ": " + e.what());
    }
    std::vector<std::string> words;
    std::unordered_set<std::string> seen;
    std::istringstream lines(text);
    // Blanks around a word and lines of blanks are layout, as in a hand-written word list.
    for (std::string raw; std::getline(lines, raw);) {
        const std::string line(kf::core::trim(raw));
        if (line.empty()) continue;
        // One bad line rejects the whole file: "hot dog" fails for its inner blank.
        if (!isDictionaryWord(line)) throw EngineError(REC_NOT_USER_DICT, file.string() + " is no word list");
        // The first occurrence keeps its place and later duplicates are dropped.
        if (seen.insert(line).second) words.push_back(line);
    }
    return words;
}

// An empty list writes an empty file, which readWordList reads back as no words.
void writeWordList(const fs::path& file, const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words) text += word + "\n";
    try {
        kf::core::writeFileAtomically(file, text);
    } catch (const std::exception& e) {
        throw EngineError(REC_ERR_FILE, file.string() + ": " + e.what());
    }
}

// The caller must hold m_mutex, and may use the reference only while it does, since close or open
// can remove or replace the entry.
DictionaryMaintenance::Open& DictionaryMaintenance::opened(std::int32_t sid)
{
    const auto it = m_open.find(sid);
    if (it == m_open.end()) throw EngineError(REC_UD_NOT_OPEN, "no user dictionary is open for maintenance");
    return it->second;
}

void DictionaryMaintenance::open(std::int32_t sid, const fs::path& file)
{
    // The file is read before the lock is taken, so a slow read does not block other lists, and a
    // failing one leaves a list already open under this sid as it was.
    Open dictionary{file, readWordList(file), 0, {}};
    dictionary.known.insert(dictionary.words.begin(), dictionary.words.end());
    std::lock_guard lock(m_mutex);
    m_open[sid] = std::move(dictionary);
}

void DictionaryMaintenance::close(std::int32_t sid)
{
    std::lock_guard lock(m_mutex);
    // Called for its exception when nothing is open.
    opened(sid);
    m_open.erase(sid);
}

// Rewinds and delivers the first word, after which next goes on. An empty list answers false and
// leaves *word alone.
bool DictionaryMaintenance::first(std::int32_t sid, std::string* word)
{
    std::lock_guard lock(m_mutex);
    opened(sid).cursor = 0;
    Open& dictionary = opened(sid);
    if (dictionary.words.empty()) return false;
    *word = dictionary.words[dictionary.cursor++];
    return true;
}

bool DictionaryMaintenance::next(std::int32_t sid, std::string* word)
{
    std::lock_guard lock(m_mutex);
    Open& dictionary = opened(sid);
    // The cursor stays at the end, so a word added afterwards is still delivered by a later call.
    if (dictionary.cursor >= dictionary.words.size()) return false;
    *word = dictionary.words[dictionary.cursor++];
    return true;
}

void DictionaryMaintenance::add(std::int32_t sid, const std::string& word)
{
    std::lock_guard lock(m_mutex);
    Open& dictionary = opened(sid);
    if (!isDictionaryWord(word)) throw EngineError(REC_UD_BAD_WORD, "\"" + word + "\" is no word");
    // The set and the vector must change together: the set finds duplicates, the vector keeps the
    // order. Adding a known word does nothing.
    if (dictionary.known.insert(word).second) dictionary.words.push_back(word);
}

void DictionaryMaintenance::remove(std::int32_t sid, const std::string& word)
{
    std::lock_guard lock(m_mutex);
    Open& dictionary = opened(sid);
    const auto it = std::find(dictionary.words.begin(), dictionary.words.end(), word);
    if (it == dictionary.words.end()) throw EngineError(REC_UD_NO_SUCH_WORD, "the dictionary has no word \"" + word + "\"");
    const auto index = static_cast<std::size_t>(it - dictionary.words.begin());
    dictionary.known.erase(word);
    dictionary.words.erase(it);
    // The cursor is the index of the next word to deliver. With a, b, c and the cursor at 2,
    // removing a shifts c to index 1, and without this step next would skip it.
    if (dictionary.cursor > index) --dictionary.cursor;
}

void DictionaryMaintenance::save(std::int32_t sid, const fs::path& file, bool select)
{
    std::lock_guard lock(m_mutex);
    Open& dictionary = opened(sid);
    writeWordList(file, dictionary.words);
    // Reached only after a successful write, so a failed save keeps the former file.
    if (select) dictionary.file = file;
}

} // namespace kf::ocrsdk
