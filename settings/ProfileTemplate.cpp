#include "settings/ProfileTemplate.h"
#include "settings/TemplateErrors.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <system_error>

namespace kf::settings {
namespace {

[[noreturn]] void failAtLine(std::size_t line, const std::string& what)
{
    kf::core::throwWin32(ERROR_INVALID_DATA, "line " + std::to_string(line) + ": " + what);
}

// Every line must be valid UTF-8 without a NUL character: a NUL would cut a name or a value short where it
// is stored, and bytes that are not UTF-8 would be stored as they stand.
void checkLines(std::string_view text)
{
    std::size_t line = 1;
    for (std::size_t start = 0; start <= text.size(); ++line) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        if (piece.find('\0') != std::string_view::npos) failAtLine(line, "a NUL character");
        if (!kf::core::isValidUtf8(piece)) failAtLine(line, "text that is not valid UTF-8");
        start = end + 1;
    }
}

} // namespace

bool isUnicodeTemplate(std::string_view bytes)
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
}

std::string decodeProfileTemplate(std::string_view bytes)
{
    if (isUnicodeTemplate(bytes)) {
        bytes.remove_prefix(2);
        const std::u16string units = kf::core::utf16Units(bytes, false);
        const auto lineOf = [&](std::size_t unit) {
            return 1 + static_cast<std::size_t>(std::count(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(unit), u'\n'));
        };
        if (bytes.size() % 2) failAtLine(lineOf(units.size()), "UTF-16 text of an odd number of bytes");
        if (const auto lone = kf::core::findLoneSurrogate(units)) failAtLine(lineOf(*lone), "a UTF-16 surrogate without its partner");
        std::string text = kf::core::utf16ToUtf8(units);
        checkLines(text);
        return text;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    checkLines(bytes);
    return std::string(bytes);
}

std::string readProfileTemplate(const std::filesystem::path& file)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > kMaxTemplateBytes)
        kf::core::throwWin32(ERROR_INVALID_DATA, file.string() + " holds " + std::to_string(size) +
                                                     " bytes, more than a profile template may (" +
                                                     std::to_string(kMaxTemplateBytes) + ")");
    const std::string bytes = kf::core::readFile(file);
    // The file may have grown between the size and the read.
    if (bytes.size() > kMaxTemplateBytes)
        kf::core::throwWin32(ERROR_INVALID_DATA, file.string() + " is larger than a profile template may be");
    try {
        return decodeProfileTemplate(bytes);
    } catch (const kf::core::HResultError& e) {
        rethrowAt(e, file.string());
    }
}

std::string ReadTemplateGamma(const std::filesystem::path& file)
{
    std::string text;
    try {
        text = readProfileTemplate(file);
    } catch (const kf::core::HResultError&) {
        return {};
    }
    constexpr std::string_view kEntry = "\"CurrentGamma\"=dword:";
    const std::size_t at = text.find(kEntry);
    if (at == std::string::npos) return {};
    const std::size_t start = at + kEntry.find('=') + 1;
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string gamma = text.substr(start, end - start);
    // Only a CR of a CR LF line end is dropped: on an LF line the last character is a digit.
    if (!gamma.empty() && gamma.back() == '\r') gamma.pop_back();
    return gamma;
}

} // namespace kf::settings
