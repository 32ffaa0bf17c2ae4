#pragma once
// The engine's dictionaries, all plain word lists in UTF-8, one word a line:
//   vertical dictionaries  the files of the folder "VerticalDicts" beside the engine library, named by
//                          their file names; the setting Kernel.VerticalDictionaries holds the selected
//                          names joined by '/' (no file name holds one);
//   user dictionaries      any file (the dialogs name them "*.ud"), the setting Kernel.UserDictionary
//                          holds the collection's path; a missing file is a new, empty dictionary.
// A collection's dictionaries give the recogniser its user words. One user dictionary per collection can
// be open for maintenance: the words are edited in memory and written only when saved.
#include "interfaces/RecApi.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kf::ocrsdk {

// The folder of the vertical dictionaries, and their names in order.
std::filesystem::path verticalDictFolder();
std::vector<std::string> verticalDictNames();
// The selected names of a setting text, and the text of names.
std::vector<std::string> splitDictNames(const std::string& text);
std::string joinDictNames(const std::vector<std::string>& names);

// True for a word the dictionaries hold: not empty, valid UTF-8, no white space or control character.
bool isDictionaryWord(std::string_view word);
// The words of a word list; a missing file has none. Throws EngineError: REC_UD_CANNOT_OPEN for a file
// that is not a regular file or cannot be read, REC_NOT_USER_DICT for one that is no word list.
std::vector<std::string> readWordList(const std::filesystem::path& file);
// Writes words through a companion file renamed into place; throws EngineError(REC_ERR_FILE).
void writeWordList(const std::filesystem::path& file, const std::vector<std::string>& words);

// The user dictionaries open for maintenance, one per collection.
class DictionaryMaintenance {
public:
    // Reads the file and opens it for the collection (an open one is replaced).
    void open(std::int32_t sid, const std::filesystem::path& file);
    // Throws EngineError(REC_UD_NOT_OPEN) when none is open.
    void close(std::int32_t sid);
    // The first or next word; false at the end of the list.
    bool first(std::int32_t sid, std::string* word);
    bool next(std::int32_t sid, std::string* word);
    // Throw EngineError: REC_UD_NOT_OPEN, REC_UD_BAD_WORD, REC_UD_NO_SUCH_WORD.
    void add(std::int32_t sid, const std::string& word);
    void remove(std::int32_t sid, const std::string& word);
    // Writes the open dictionary into file; the file it was opened from becomes file when select is set.
    void save(std::int32_t sid, const std::filesystem::path& file, bool select);

private:
    struct Open {
        std::filesystem::path file;
        std::vector<std::string> words;
        std::size_t cursor = 0;
        std::unordered_set<std::string> known; // the words, for the duplicate test of a large dictionary
    };
    Open& opened(std::int32_t sid);

    std::mutex m_mutex;
    std::map<std::int32_t, Open> m_open;
};

} // namespace kf::ocrsdk
