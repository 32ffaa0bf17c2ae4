#pragma once
// Where a help file lies in the installation's data folder.
#include <string>
#include <string_view>

namespace kf::shared {

// The first of these that exists, below the installation's data folder D: D/name, D/subfolder/name,
// D/subfolder/Help/name, D/Help/name, D/QuickReference/name; the name unchanged when none does.
// "\" in subfolder and name is taken as "/". A candidate that would leave its folder (an absolute path,
// "..") is skipped.
std::string GetHelpFilePath(std::string_view subfolder, std::string_view fileName);

} // namespace kf::shared
