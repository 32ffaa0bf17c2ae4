/*
 * Converts GUIDs to and from text, makes random ones and hashes them. parse and create both gather
 * 16 bytes first and build the fields from them with shifts, so the result does not depend on the
 * machine's byte order. What toString writes, parse reads back to the same value.
 */
#include "platform/core/Guid.h"

#include "platform/core/HResult.h"

#include <cstdio>
#include <sys/random.h>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<GUID> GUID::parse(std::string_view text)
{
    // Braces come as a pair or not at all: with just one, the text has 37 characters and fails the
    // length test below.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    std::uint8_t bytes[16];
    std::size_t byteIndex = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // The groups have 8, 4, 4, 4 and 12 digits, all even, so a pair never straddles a dash, i
        // + 1 stays inside the text and exactly 16 bytes are filled.
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byteIndex++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
              static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[static_cast<std::size_t>(i)] = bytes[8 + i];
    return g;
}

GUID GUID::create()
{
    std::uint8_t bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked for, so the loop fetches the rest.
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) kf::core::throwErrno(errno, "getrandom");
        filled += static_cast<std::size_t>(n);
    }
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
              static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]); // version 4
    for (int i = 0; i < 8; ++i) g.Data4[static_cast<std::size_t>(i)] = bytes[8 + i];
    // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF, and the fourth group
    // starts with 8, 9, A or B.
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80); // RFC 4122 variant
    return g;
}

std::string GUID::toString() const
{
    char buffer[39];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Data1, Data2, Data3,
                  Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
    return buffer;
}

std::size_t std::hash<GUID>::operator()(const GUID& g) const noexcept
{
    // Multiplying before each xor makes the position of a value count, not just the value.
    std::size_t h = g.Data1;
    h = h * 1000003u ^ g.Data2;
    h = h * 1000003u ^ g.Data3;
    for (auto b : g.Data4) h = h * 1000003u ^ b;
    return h;
}
