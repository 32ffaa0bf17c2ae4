#pragma once
// The folder command in Thunar: three custom actions in Thunar's list of custom actions (uca.xml), merged
// into the list that is there. Every other action, and everything else in the file, stays as it was.
#include "shellext/ActionFiles.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kf::shellext {

// The list Thunar reads when a user has none of their own: "<KEYFOLD_ROOT>/etc/xdg/Thunar/uca.xml" when
// that is set, else Thunar/uca.xml in the system's configuration folder (/etc/xdg for the prefix /usr,
// else <prefix>/etc/xdg).
std::filesystem::path thunarActionsFile();

// text with our actions for program: an earlier copy of them replaced, the other actions kept; a new list
// when text is empty. Throws HResultError (E_INVALIDARG) when text is no list of actions.
std::string withThunarActions(std::string_view text, const std::filesystem::path& program, const ActionTexts& texts);
// text without our actions. Throws HResultError (E_INVALIDARG) when text is no list of actions.
std::string withoutThunarActions(std::string_view text);
// Whether a list holds any action.
bool hasThunarActions(std::string_view text);

// Merges our actions into file (created with its folders when missing). Throws HResultError; a file that
// is no list of actions is left untouched.
void mergeThunarActions(const std::filesystem::path& file, const std::filesystem::path& program,
                        const ActionTexts& texts);
// Removes our actions from file; the file goes when no action is left in it, and its folder when that is
// then empty. A missing file is no error.
// Throws HResultError; a file that is no list of actions is left untouched.
void removeThunarActions(const std::filesystem::path& file);

} // namespace kf::shellext
