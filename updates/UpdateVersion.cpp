/*
 * Reads and compares version numbers and asks the Debian tools about packages. Dotted versions are
 * compared here number by number, while the ordering of full Debian versions is left to dpkg
 * itself. The package queries run dpkg-query and judge its exit code and output. A query that
 * fails gives an empty result, and a failed comparison gives false, so callers cannot tell a
 * failure from a plain "no".
 */
#include "updates/UpdateVersion.h"

#include "platform/shell/Run.h"

#include <cctype>

namespace kf::updates {

std::vector<unsigned long> versionNumbers(std::string_view version)
{
    std::vector<unsigned long> numbers;
    std::size_t at = 0;
    while (at < version.size() && std::isdigit(static_cast<unsigned char>(version[at]))) {
        unsigned long number = 0;
        while (at < version.size() && std::isdigit(static_cast<unsigned char>(version[at]))) {
            // Nine digits are the most that get in: "12345678901" is read as 123456789 and the
            // loop below skips the rest. The value thus stays under 1,000,000,000 and cannot
            // overflow.
            if (number > 99'999'999) break; // a longer number is no version; keep what was read
            number = number * 10 + static_cast<unsigned long>(version[at++] - '0');
        }
        numbers.push_back(number);
        while (at < version.size() && std::isdigit(static_cast<unsigned char>(version[at]))) ++at;
        // Reading ends at the first thing that is not a dot, so "1.2rc3" gives 1 and 2, while "v1"
        // gives nothing.
        if (at >= version.size() || version[at] != '.') break;
        ++at;
    }
    return numbers;
}

int compareDottedVersions(std::string_view a, std::string_view b)
{
    const auto left = versionNumbers(a), right = versionNumbers(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // Missing places count as 0, so "1.2" equals "1.2.0"; "1.10" is above "1.9" because 10 is
        // compared with 9 as a number.
        const unsigned long l = i < left.size() ? left[i] : 0, r = i < right.size() ? right[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

std::string upstreamVersion(std::string_view debianVersion)
{
    std::string_view text = debianVersion;
    if (const auto colon = text.find(':'); colon != std::string_view::npos) text.remove_prefix(colon + 1);
    // The last hyphen starts the revision, since an upstream version may hold hyphens itself:
    // "1:2.3-4-5" becomes "2.3-4".
    if (const auto hyphen = text.rfind('-'); hyphen != std::string_view::npos) text = text.substr(0, hyphen);
    return std::string(text);
}

bool isDebianPackageName(std::string_view text)
{
    if (text.size() < 2) return false;
    const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // A name cannot start with '-', so dpkg-query does not take it for an option.
    if (!lowerOrDigit(text.front())) return false;
    for (const char c : text)
        if (!lowerOrDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

std::string installedPackageVersion(std::string_view package)
{
    if (!isDebianPackageName(package)) return {};
    kf::shell::RunResult run;
    if (FAILED(kf::shell::runAndCapture({"dpkg-query", "-W", "-f=${db:Status-Status}\t${Version}", std::string(package)}, &run)) ||
        run.exitCode != 0)
        return {};
    const auto tab = run.output.find('\t');
    // dpkg can still know a removed package whose configuration files remain; its status is not
    // "installed", so its version does not count.
    if (tab == std::string::npos || run.output.substr(0, tab) != "installed") return {};
    return run.output.substr(tab + 1);
}

std::optional<std::string> owningPackage(std::string_view path)
{
    if (path.empty() || path.front() != '/') return std::nullopt;
    kf::shell::RunResult run;
    if (FAILED(kf::shell::runAndCapture({"dpkg-query", "-S", std::string(path)}, &run)) || run.exitCode != 0) return std::nullopt;
    // "package[:arch][, other]: /path" per line; a diversion line names no owner.
    for (std::string_view rest = run.output; !rest.empty();) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with("diversion ")) continue;
        const auto colonBlank = line.find(": ");
        // dpkg-query -S treats its argument as a pattern, so only a line with exactly this path
        // counts.
        if (colonBlank == std::string_view::npos || line.substr(colonBlank + 2) != path) continue;
        // "libx:amd64, y: /p" gives "libx": the first of several owners, without its architecture.
        std::string_view name = line.substr(0, line.find_first_of(",:"));
        if (isDebianPackageName(name)) return std::string(name);
    }
    return std::nullopt;
}

bool isNewerDebianVersion(std::string_view a, std::string_view b)
{
    kf::shell::RunResult run;
    // If dpkg cannot be run the answer is false, which makes UpdateDownload's check refuse the
    // package when one is already installed.
    return SUCCEEDED(kf::shell::runAndCapture({"dpkg", "--compare-versions", std::string(a), "gt", std::string(b)}, &run)) &&
           run.exitCode == 0;
}

} // namespace kf::updates
