#pragma once
// The folder command in file managers that run programs named in action files: Dolphin's service menu,
// Caja's FileManager-Actions menu and actions, Nemo's actions and a Nautilus extension (nautilus-python),
// each naming FolderVerbAction. The package ships them; the build writes them with kf-action-files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kf::shellext {

// The menu texts: "Set as scan destination" and its three choices.
struct ActionTexts {
    std::string menu, forAll, forNew, forButton;
};

// An argument as a Desktop Entry Exec key holds it: in double quotes with `"`, `` ` ``, `$` and `\`
// escaped by a backslash, then every backslash doubled for the key file's own escapes, and "%" doubled.
std::string desktopExecArgument(std::string_view argument);

// text as a Python string literal in double quotes; control characters escaped, UTF-8 kept.
std::string pythonString(std::string_view text);

// The files writeActionFiles makes below share, relative to it.
std::vector<std::filesystem::path> actionFiles();

// Writes the action files for program below share (folders created); the Dolphin file is executable.
// Throws HResultError.
void writeActionFiles(const std::filesystem::path& share, const std::filesystem::path& program, const ActionTexts& texts);

} // namespace kf::shellext
