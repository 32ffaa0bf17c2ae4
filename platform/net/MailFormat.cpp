/*
 * Turns text, dates, file names and raw bytes into the forms used in mail headers and bodies, and
 * splits a typed address list into entries. The functions keep no state between calls, so they
 * need no order. Header words and body lines share one base64 encoder; the body variant cuts its
 * input into lines, and a matching size function tells the encoded length beforehand.
 */
#include "platform/net/MailFormat.h"

#include "platform/core/Text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace kf::net {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Three bytes become four characters of 6 bits each; a rest of one or two bytes is padded with
// "=". "M" (0x4D) gives 19 and 16, so "TQ=="; "Ma" gives "TWE=". The casts to unsigned char
// matter: where char is signed, a byte from 0x80 up would yield a negative index.
void appendBase64(std::string& out, std::string_view raw)
{
    std::size_t i = 0;
    for (; i + 3 <= raw.size(); i += 3) {
        const auto a = static_cast<unsigned char>(raw[i]), b = static_cast<unsigned char>(raw[i + 1]),
                   c = static_cast<unsigned char>(raw[i + 2]);
        out += kAlphabet[a >> 2];
        out += kAlphabet[((a & 3) << 4) | (b >> 4)];
        out += kAlphabet[((b & 15) << 2) | (c >> 6)];
        out += kAlphabet[c & 63];
    }
    if (i + 1 == raw.size()) {
        const auto a = static_cast<unsigned char>(raw[i]);
        out += kAlphabet[a >> 2];
        out += kAlphabet[(a & 3) << 4];
        out += "==";
    } else if (i + 2 == raw.size()) {
        const auto a = static_cast<unsigned char>(raw[i]), b = static_cast<unsigned char>(raw[i + 1]);
        out += kAlphabet[a >> 2];
        out += kAlphabet[((a & 3) << 4) | (b >> 4)];
        out += kAlphabet[(b & 15) << 2];
        out += '=';
    }
}

std::string base64(std::string_view raw)
{
    std::string out;
    appendBase64(out, raw);
    return out;
}

// The length of the UTF-8 sequence that starts with byte c (1 for a stray continuation byte).
std::size_t sequenceLength(unsigned char c)
{
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

} // namespace

// Pure ASCII is returned unchanged. Other text is split into encoded words at character
// boundaries, since each word must decode by itself. With 30 two-byte characters, the first word
// takes 22 (44 bytes, as 46 would exceed 45) and the second takes 8.
std::string encodeHeaderText(std::string_view utf8)
{
    if (isAscii(utf8)) return std::string(utf8);
    // "=?UTF-8?B?" + text + "?=" stays within 75 characters with at most 45 raw bytes a word.
    constexpr std::size_t kWordBytes = 45;
    std::string out;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::size_t end = at;
        while (end < utf8.size()) {
            // A sequence is at most 4 bytes, so every word takes at least one and the outer loop
            // advances. A sequence cut off by the end of the text puts next past it, hence the
            // std::min below.
            const std::size_t next = end + sequenceLength(static_cast<unsigned char>(utf8[end]));
            if (next - at > kWordBytes) break;
            end = std::min(next, utf8.size());
        }
        // Words are separated by a folded line; mail readers drop the blank between adjacent
        // encoded words, so the text joins up again.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64(utf8.substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

std::string mailDate(std::chrono::system_clock::time_point when)
{
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    // tm_gmtoff is in seconds east of UTC. The sign is split off so that hours and minutes both
    // print as positive numbers: -12600 s is -210 minutes, printed as "-0330".
    const long offset = local.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays.at(static_cast<std::size_t>(local.tm_wday)),
                  local.tm_mday, kMonths.at(static_cast<std::size_t>(local.tm_mon)), local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string contentTypeOf(std::string_view fileName)
{
    struct Row {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Row kTypes[] = {
        {"pdf", "application/pdf"}, {"tif", "image/tiff"},       {"tiff", "image/tiff"},       {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},     {"png", "image/png"},        {"gif", "image/gif"},         {"bmp", "image/bmp"},
        {"jp2", "image/jp2"},       {"txt", "text/plain"},       {"csv", "text/csv"},          {"rtf", "application/rtf"},
        {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"},
    };
    // Only the part after the last dot counts. A name that ends in a dot has an empty extension,
    // which matches no row and gets the general type.
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string extension = kf::core::toLower(fileName.substr(dot + 1));
    for (const auto& row : kTypes)
        if (row.extension == extension) return std::string(row.type);
    return "application/octet-stream";
}

// Returns the whole header line without its line end. A name of printable ASCII goes into a quoted
// string with quotes and backslashes escaped. One control or non-ASCII byte switches the whole
// name to percent-encoding, so a line break in it can't end the header.
std::string attachmentDisposition(std::string_view fileName)
{
    bool plain = true;
    for (const char c : fileName)
        if (isControl(c) || static_cast<unsigned char>(c) >= 0x80) plain = false;
    if (plain) {
        std::string quoted;
        for (const char c : fileName) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return "Content-Disposition: attachment; filename=\"" + quoted + "\"";
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Works on bytes, not characters: "é" in UTF-8 is C3 A9 and becomes "%C3%A9". The name must
    // already be UTF-8, as the label in the result says so.
    for (const char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                          byte == '.' || byte == '-' || byte == '_';
        if (kept) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 15];
        }
    }
    return "Content-Disposition: attachment; filename*=UTF-8''" + encoded;
}

std::string toCrlf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            // Skips the "\n" of a pair, so text that already has CRLF comes out unchanged.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Must equal what appendBase64Lines() appends: four characters per started group of three bytes,
// plus CRLF per line. Four bytes on one line give 8 + 2 = 10; no bytes give 0. With a
// kBase64LineBytes not divisible by 3, full lines would carry padding that this sum misses.
std::uint64_t base64LinesSize(std::uint64_t bytes)
{
    const std::uint64_t lines = (bytes + kBase64LineBytes - 1) / kBase64LineBytes;
    return (bytes + 2) / 3 * 4 + 2 * lines;
}

// The last line gets its CRLF too. A caller that feeds data in pieces must keep all but the last a
// multiple of kBase64LineBytes, or a short line lands in the middle.
void appendBase64Lines(std::string& out, std::string_view raw)
{
    for (std::size_t at = 0; at < raw.size(); at += kBase64LineBytes) {
        appendBase64(out, raw.substr(at, kBase64LineBytes));
        out += "\r\n";
    }
}

// Entries end at a comma or semicolon. Empty ones are skipped, so blank text gives an empty list,
// while one malformed entry rejects the whole list with nullopt.
std::optional<std::vector<MailAddress>> parseAddressList(std::string_view text)
{
    std::vector<MailAddress> entries;
    std::size_t start = 0;
    // Runs one step past the end so that the last entry is closed without a separator.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ',' && text[i] != ';') continue;
        const std::string_view entry = kf::core::trim(text.substr(start, i - start));
        start = i + 1;
        if (entry.empty()) continue;
        for (const char c : entry)
            if (isControl(c)) return std::nullopt;
        std::string_view address = entry;
        const auto open = entry.find('<');
        if (open != std::string_view::npos) {
            const auto close = entry.find('>', open);
            // Nothing may follow the ">": "Ann <a@b>" yields the address "a@b", "<a@b> Ann" is
            // refused.
            if (close == std::string_view::npos || close + 1 != entry.size()) return std::nullopt;
            address = kf::core::trim(entry.substr(open + 1, close - open - 1));
        }
        // An inner blank usually means a forgotten separator, as in "a@b c@d".
        if (address.empty() || address.find_first_of(" \t<>") != std::string_view::npos) return std::nullopt;
        entries.push_back({std::string(entry), std::string(address)});
    }
    return entries;
}

} // namespace kf::net
