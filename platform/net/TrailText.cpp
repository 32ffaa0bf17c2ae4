// The texts the transfer sessions pass on: protocol trail lines with their secrets masked, and texts cut
// to a bound without splitting a UTF-8 sequence.
#include "platform/net/FileTransfer.h"

#include "platform/core/Text.h"

namespace kf::net {

std::string cutUtf8(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t end = maxBytes;
    // Back off over continuation bytes so the cut never splits a sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string maskTrailLine(std::string_view line)
{
    struct MaskRow {
        std::string_view marker; // a line holding this text carries a secret
        std::string_view masked; // and is shown as this
        bool anyCase;            // HTTP header names match in any letter case
    };
    // A row whose marker holds another's comes first ("Proxy-Authorization:" before "Authorization:").
    static constexpr MaskRow kRows[] = {
        {"PASS ", "PASS ******", false},
        {"proxy-authorization:", "Proxy-Authorization: ******", true},
        {"authorization:", "Authorization: ******", true},
        {"set-cookie:", "Set-Cookie: ******", true},
        {"cookie:", "Cookie: ******", true},
    };
    const std::string lower = kf::core::toLower(line);
    for (const auto& row : kRows) {
        const std::string_view searched = row.anyCase ? std::string_view(lower) : line;
        if (searched.find(row.marker) != std::string_view::npos) return std::string(row.masked);
    }
    // A client's "AUTH <mechanism> <initial response>" carries credentials after the mechanism.
    if (kf::core::startsWithNoCase(line, "AUTH ")) {
        const std::string_view rest = line.substr(5);
        const auto blank = rest.find(' ');
        if (blank != std::string_view::npos) return "AUTH " + std::string(rest.substr(0, blank)) + " ******";
    }
    return std::string(line);
}

} // namespace kf::net
