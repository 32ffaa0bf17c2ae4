/*
 * Rewrites registry-text profiles as plain strings, searching for fixed markers instead of parsing
 * the text. The two replace helpers change the target in place and answer false when the source
 * lacks a part; the rewrite then joins the target's head to the source's sections. Reading and
 * writing files is kept apart, so the text functions touch no file.
 */
#include "Tools/ProfileText.h"

#include "platform/core/Files.h"
#include "settings/ProfileTemplate.h"

#include <array>
#include <string_view>

namespace kf::tools {

namespace {

constexpr std::string_view kSectionMarker = "[%ROOT%\\ScanProfiles\\*";
constexpr std::string_view kSectionStart = "[%ROOT%\\ScanProfiles\\";
constexpr std::string_view kKeyPart = "\\ScanProfiles\\*";
constexpr std::string_view kReference = "\"ScanConfig\"=\"*";
constexpr std::size_t kIdLength = 36;
constexpr std::array<std::string_view, 4> kEventLines = {"\"Name\"=", "\"Link\"=", "\"Flags\"=", "\"Transfer\"="};

// The end of the line that holds at, before its carriage return and line feed; npos without a line feed.
std::size_t lineEnd(const std::string& text, std::size_t at)
{
    const std::size_t feed = text.find('\n', at);
    if (feed == std::string::npos) return feed;
    return feed > at && text[feed - 1] == '\r' ? feed - 1 : feed;
}

// Gives the target's references the ids of the source's key lines in turn, starting over when they
// run out: with ids A and B, three references become A, B, A. A target without references succeeds
// even when the source has no id.
bool replaceReferences(const std::string& source, std::string& target)
{
    std::size_t sourceFrom = 0;
    std::size_t targetFrom = 0;
    for (;;) {
        const std::size_t reference = target.find(kReference, targetFrom);
        if (reference == std::string::npos) return true;
        std::size_t key = source.find(kKeyPart, sourceFrom);
        if (key == std::string::npos) key = source.find(kKeyPart);  // wraps once to the start
        if (key == std::string::npos || key + kKeyPart.size() + kIdLength > source.size()) return false;
        const std::size_t id = reference + kReference.size();
        target.replace(id, std::min(kIdLength, target.size() - id), source, key + kKeyPart.size(), kIdLength);
        const std::size_t sourceFeed = source.find('\n', key);
        // The next search starts at the end of this line, so one key line gives one id; from the
        // end of the text it finds nothing and wraps.
        sourceFrom = sourceFeed == std::string::npos ? source.size() : sourceFeed - 1;
        const std::size_t targetFeed = target.find('\n', id);
        if (targetFeed == std::string::npos) return true;
        targetFrom = targetFeed;
    }
}

bool replaceEventLines(const std::string& source, std::string& target)
{
    for (const std::string_view marker : kEventLines) {
        const std::size_t at = source.find(marker);
        if (at == std::string::npos) return false;
        const std::size_t end = lineEnd(source, at);
        if (end == std::string::npos) return false;
        const std::string line = source.substr(at, end - at);
        // The inserted line begins with the marker itself, so the search goes on behind it; from
        // the same place it would never end.
        for (std::size_t from = target.find(marker); from != std::string::npos; from = target.find(marker, from + line.size())) {
            std::size_t to = lineEnd(target, from);
            if (to == std::string::npos) to = target.size();
            target.replace(from, to - from, line);
        }
    }
    return true;
}

} // namespace

std::optional<std::string> rewriteFromCustomProfile(const std::string& source, std::string target)
{
    if (!replaceReferences(source, target) || !replaceEventLines(source, target)) return std::nullopt;
    // Searched only now, because replaced lines of another length move the sections.
    const std::size_t sourceSections = source.find(kSectionStart);
    const std::size_t targetSections = target.find(kSectionStart);
    if (sourceSections == std::string::npos || targetSections == std::string::npos) return std::nullopt;
    return target.substr(0, targetSections) + source.substr(sourceSections);
}

std::optional<std::string> textBeforeScanProfiles(const std::string& text)
{
    // A section without the asterisk before its name does not count. Text that starts with the
    // marker gives an empty string, not nothing.
    const std::size_t at = text.find(kSectionMarker);
    if (at == std::string::npos) return std::nullopt;
    return text.substr(0, at);
}

std::string readProfileText(const std::filesystem::path& file)
{
    return kf::settings::decodeProfileTemplate(kf::core::readFile(file));
}

void replaceProfileText(const std::filesystem::path& file, const std::string& text)
{
    kf::core::CompanionFile companion(file);
    companion.write(text);
    companion.commit();
}

} // namespace kf::tools
