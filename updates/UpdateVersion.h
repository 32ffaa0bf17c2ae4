#pragma once
// Version texts of installed files and Debian packages, and how two of them compare.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::updates {

// The leading numbers of a dotted version ("4.6.912.4240" -> 4 6 912 4240); reading stops at the first
// part that does not start with a digit. "" gives no numbers.
std::vector<unsigned long> versionNumbers(std::string_view version);
// Compares two dotted versions number by number in order, missing numbers counting 0: negative when a is
// older, 0 when equal, positive when newer (5.0.0.0 is newer than 4.6.0.0).
int compareDottedVersions(std::string_view a, std::string_view b);
// The upstream part of a Debian version: without its epoch ("1:") and its revision ("-1").
std::string upstreamVersion(std::string_view debianVersion);
// Whether text follows Debian's rule for package names: lower-case letters, digits, "+", "-" and ".",
// at least two characters, starting with a letter or digit.
bool isDebianPackageName(std::string_view text);

// The version of an installed Debian package ("" when it is not installed or unknown).
std::string installedPackageVersion(std::string_view package);
// The Debian package that owns an absolute path, when one does.
std::optional<std::string> owningPackage(std::string_view path);
// Whether Debian version a is strictly newer than b (dpkg --compare-versions); false when dpkg fails.
bool isNewerDebianVersion(std::string_view a, std::string_view b);

} // namespace kf::updates
