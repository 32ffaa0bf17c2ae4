#pragma once
// The profile texts the profile-locking tool changes: the registry-text profiles of the Profiles folder
// (UTF-16LE after FF FE, else UTF-8), rewritten as UTF-8 without a mark, line ends kept.
#include <filesystem>
#include <optional>
#include <string>

namespace kf::tools {

// target rewritten from the custom profile source: its scan configuration references take the custom
// profile's ids, its Name, Link, Flags and Transfer lines become the custom profile's first ones, and its
// scan profile sections are replaced by the custom profile's. Nothing when the custom profile lacks what
// the rewrite needs.
std::optional<std::string> rewriteFromCustomProfile(const std::string& source, std::string target);

// The text before the first scan profile section, or nothing when the text has none.
std::optional<std::string> textBeforeScanProfiles(const std::string& text);

// Reads and decodes a profile file. Throws HResultError.
std::string readProfileText(const std::filesystem::path& file);
// Writes text to file through a companion file renamed into place, keeping the file's mode: a failed
// write leaves the old file whole. Throws HResultError.
void replaceProfileText(const std::filesystem::path& file, const std::string& text);

} // namespace kf::tools
