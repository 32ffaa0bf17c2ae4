#pragma once
// The user dictionary dialogs of the SDK bridge. "User Dictionary Files" lists the dictionaries the
// global settings remember (".ud" files), makes one current (or none), adds and removes entries and
// opens "Edit User Dictionary", which adds, deletes, imports and exports the words of one dictionary and
// saves them into its file when it closes. Both work through the bridge's engine settings.
#include "ocr/RecogKit/GlueFlavour.h"
#include "platform/ui/Window.h"

#include <string>
#include <string_view>
#include <vector>

namespace kf::ocr {

// Results of the edit dialog besides its "Close" button's id.
inline constexpr int kEditOpenFailed = -1;
inline constexpr int kEditSaveFailed = -2;
inline constexpr int IDC_UD_EDIT_CLOSE = 1307;
inline constexpr int IDC_UD_FILES_CLOSE = 1206;

// Runs "User Dictionary Files" modally on the bridge; current holds the current dictionary's path (empty
// for none) and, on return, the one the user left current. Answers the dialog's result.
template <typename Flavour> int runUserDictionaryFiles(IUnknown* bridge, std::string& current, const kf::ui::Window& owner);
// Runs "Edit User Dictionary" modally on one dictionary: 1307 after a normal close, kEditOpenFailed when
// the dictionary cannot be opened, kEditSaveFailed when its changes cannot be saved.
template <typename Flavour> int runEditUserDictionary(IUnknown* bridge, const std::string& path, const kf::ui::Window& owner);

// The export file of a chosen name: the part of the file name from its last dot is replaced by ".ud",
// or ".ud" is appended when the file name has none.
std::string exportFileName(const std::string& chosen);

// The pieces of a word list line: at most 64 characters each (cut at whole UTF-8 characters), trimmed,
// empty pieces left out.
std::vector<std::string> wordPieces(std::string_view line);

} // namespace kf::ocr
