/*
 * Looks up single items in a scanner's template file. Both public functions load the text anew on
 * each call through templateText, cut one value out of it with itemValue, and write their output
 * only when they answer true. Nothing is cached, so a changed template takes effect on the next
 * call.
 */
#include "shared/ProfileKeywords.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <optional>
#include <system_error>

namespace kf::shared {
namespace {

constexpr std::string_view kDefaultSpeckleRange = "100:2,150:2,200:3,300:5,400:6,500:8,600:10,";

// The text of the scanner's template, or nothing when there is none. A scanner name that would leave
// the Profiles folder names no template.
std::optional<std::string> templateText(std::string_view scannerName)
{
    const auto folder = kf::core::folderPath(kf::core::Folder::Profiles);
    for (const char* extension : {".kf", ".kf4"}) {
        std::filesystem::path file;
        try {
            file = kf::core::childPath(folder, std::string(scannerName) + extension);
        } catch (...) {
            // A refused name ends the search; the second extension is not tried.
            return std::nullopt;
        }
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        try {
            return kf::core::decodeTextFile(kf::core::readFile(file));
        } catch (...) {
            // A .kf file that exists but cannot be read or decoded ends the search too, so .kf4
            // never stands in for it.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The value of keyword: from the first "=" at or after it to the next ";".
std::optional<std::string> itemValue(std::string_view text, std::string_view keyword)
{
    const auto at = text.find(keyword);
    if (at == std::string_view::npos) return std::nullopt;
    // Both callers pass a keyword that contains "=", so one is always found here; a new keyword
    // must contain it too.
    const auto equals = text.find('=', at);
    const auto end = text.find(';', equals + 1);
    return std::string(text.substr(equals + 1, end == std::string_view::npos ? std::string_view::npos : end - equals - 1));
}

} // namespace

bool GetProfileSpeckleSize(std::string_view scannerName, LONG* size)
{
    const auto text = templateText(scannerName);
    if (!text) return false;
    const auto value = itemValue(*text, ";SpeckleSize=");
    if (!value) return false;
    const auto number = kf::core::parseInteger(kf::core::trim(*value));
    if (!number) return false;
    // A null size turns the call into a plain test for a readable number.
    if (size) *size = static_cast<LONG>(*number);
    return true;
}

bool GetProfileSpeckleRange(std::string_view scannerName, std::string* range)
{
    const auto text = templateText(scannerName);
    if (!text) return false;
    const auto value = itemValue(*text, ";SpeckleRange=");
    // A missing item still counts as success here, unlike the speckle size, which has no default.
    if (range) *range = value ? *value : std::string(kDefaultSpeckleRange);
    return true;
}

} // namespace kf::shared
