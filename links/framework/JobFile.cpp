/*
 * Builds, writes and reads job files, which hold one item per line: depending on the layout a
 * configuration key and two counts, then the paths. Writing formats and checks the whole content
 * before a file is claimed on disk. Reading holds the bytes to the same key rule and size limits
 * before it returns anything. Bad arguments are thrown as E_INVALIDARG, a malformed file is logged
 * and thrown as ERROR_INVALID_DATA.
 */
#include "interfaces/JobFile.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <charconv>

namespace kf::links {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLinkProfilesKey = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\";

bool isKeyName(std::string_view name)
{
    if (name.empty()) return false;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass; as negative chars they would
    // count as below 0x20.
    for (const unsigned char c : name)
        if (c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

bool isDecimal(std::string_view text, std::uint64_t& value)
{
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    // Catches overflow: 18446744073709551615 still fits, one more is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

void checkPath(std::string_view path)
{
    if (path.empty()) throw kf::core::HResultError(E_INVALIDARG, "a job file cannot name an empty path");
    if (path.size() > JobFile::kMaxLineBytes)
        throw kf::core::HResultError(E_INVALIDARG, "a path of a job file may hold at most 4095 bytes");
    // The explicit length keeps the NUL in the set; without it the view would end after the line
    // feed.
    if (path.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
        throw kf::core::HResultError(E_INVALIDARG, "a path of a job file cannot hold a line feed or NUL");
}

[[noreturn]] void refuse(const fs::path& file, std::string_view rule)
{
    const std::string text = "job file " + file.string() + " refused: " + std::string(rule);
    kf::core::logError(text);
    throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), text);
}

} // namespace

bool JobFile::isConfigurationKey(std::string_view key)
{
    if (key.empty()) return true;
    // The prefix alone is refused too, as a name has to follow it. An empty key is allowed, and a
    // further backslash after the name is not.
    if (key.size() <= kLinkProfilesKey.size() ||
        !kf::core::equalsNoCase(key.substr(0, kLinkProfilesKey.size()), kLinkProfilesKey))
        return false;
    return isKeyName(key.substr(kLinkProfilesKey.size()));
}

std::string JobFile::configurationKey(std::string_view linkProfilesPath, std::string_view profile)
{
    if (!isKeyName(profile)) throw kf::core::HResultError(E_INVALIDARG, "the link profile is not one key name");
    std::string key(linkProfilesPath);
    // The path must come without a trailing backslash; a doubled one makes the name start with a
    // backslash, and the check below throws.
    key += '\\';
    key += profile;
    if (!isConfigurationKey(key)) throw kf::core::HResultError(E_INVALIDARG, "the link profile lies outside the link profiles");
    return key;
}

std::string JobFile::format(JobFileLayout layout, const JobFileContent& content)
{
    std::string bytes;
    if (layout != JobFileLayout::Application) {
        if (!isConfigurationKey(content.key)) throw kf::core::HResultError(E_INVALIDARG, "the configuration key is not a link profile key");
        bytes += content.key;
        bytes += '\n';
    }
    if (layout == JobFileLayout::CountedUpload) {
        // Taken from the list itself, not from declaredCount: three paths give "3" on two lines.
        const std::string count = std::to_string(content.files.size());
        bytes += count + '\n' + count + '\n';
    }
    for (const std::string& path : content.files) {
        checkPath(path);
        bytes += path;
        bytes += '\n';
    }
    if (bytes.size() > kMaxBytes) throw kf::core::HResultError(E_INVALIDARG, "the job file would exceed 16 MiB");
    return bytes;
}

fs::path JobFile::write(std::string_view prefix, JobFileLayout layout, const JobFileContent& content)
{
    const std::string bytes = format(layout, content);
    const fs::path path = kf::core::createUniqueFile(prefix, ".tmp");
    try {
        // The claimed name stays empty until the whole content replaces it in one rename.
        kf::core::CompanionFile file(path);
        file.write(bytes);
        file.commit();
    } catch (...) {
        // Removes the claimed name, so a failed write leaves no empty job file behind.
        kf::core::deleteFile(path);
        throw;
    }
    return path;
}

JobFileContent JobFile::read(const fs::path& file, JobFileLayout layout)
{
    std::string bytes;
    try {
        bytes = kf::core::readPrivateFile(file, kMaxBytes);
    } catch (const kf::core::HResultError& e) {
        kf::core::logError("job file refused: " + std::string(e.what()));
        throw;
    }
    if (bytes.find('\0') != std::string::npos) refuse(file, "it holds a NUL byte");
    // Also guarantees at least one line for lines[0] and a line feed for every find in the loop
    // below.
    if (bytes.empty() || bytes.back() != '\n') refuse(file, "its last line has no line feed");

    std::vector<std::string_view> lines;
    // For "a\nbc\n" the lines start at 0 and 2 and end at 1 and 4.
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\n', start);
        if (end - start > kMaxLineBytes) refuse(file, "a line is longer than 4095 bytes");
        lines.emplace_back(bytes.data() + start, end - start);
        start = end + 1;
    }

    JobFileContent content;
    std::size_t next = 0;
    if (layout != JobFileLayout::Application) {
        if (!isConfigurationKey(lines[0])) refuse(file, "line 1 is not a link profile key");
        content.key = lines[next++];
    }
    if (layout == JobFileLayout::CountedUpload) {
        std::uint64_t repeated = 0;
        // The size is tested first, so lines[1] and lines[2] are not touched in a shorter file.
        if (lines.size() < 3 || !isDecimal(lines[1], content.declaredCount) || !isDecimal(lines[2], repeated))
            refuse(file, "lines 2 and 3 are not decimal counts");
        next = 3;
    }
    for (; next < lines.size(); ++next)
        if (!lines[next].empty()) content.files.emplace_back(lines[next]);
    return content;
}

} // namespace kf::links
