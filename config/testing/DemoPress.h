#pragma once
// Presses of the demo scanner's buttons, for the programs that run inside the world of `scripts/demo
// --hold` (KEYFOLD_STAGE names its programs): sheets loaded into the feeder, a button pressed, and the
// files the press delivers.
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kf::config::testing {

// The regular files with that extension (".jpg") below folder, at any depth.
std::set<std::filesystem::path> filesBelow(const std::filesystem::path& folder, const std::string& extension);

// Loads sheets into the demo scanner's feeder and presses the button. Fails the running test (fatally)
// when either step fails.
void pressDemoButton(const std::string& button, int sheets);

// Waits (at most 120 s) until count files with that extension below folder are there that before does not
// hold, then a moment more for the job's last transfers; the new files in path order, fewer when the wait
// ran out.
std::vector<std::filesystem::path> newFilesBelow(const std::filesystem::path& folder, const std::string& extension,
                                                 const std::set<std::filesystem::path>& before, std::size_t count);

} // namespace kf::config::testing
