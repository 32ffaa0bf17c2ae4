/*
 * Converts text between UTF-8 and UTF-16, recognises the encoding of text files, compares and maps
 * case, and moves text into and out of fixed-width fields and numbers. The UTF-8 readers share
 * decodeUtf8, which advances an index past one character, and UTF-8 is written by appendUtf8.
 * Malformed input does not throw: it becomes U+FFFD, is kept as it is, or is reported, depending
 * on the function. The only state kept between calls is a locale created on first use.
 */
#include "platform/core/Text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <locale.h>
#include <wctype.h>

namespace kf::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at text[i], advancing i; malformed bytes decode as U+FFFD one at a time.
char32_t decodeUtf8(std::string_view text, std::size_t& i)
{
    // The caller guarantees i < text.size(). Each path advances i by at least one, so loops over
    // the text end.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) { length = 2; cp = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; cp = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; cp = lead & 0x07; }
    else { ++i; return kReplacement; }
    // A sequence cut off by the end of the text costs one byte at a time: E2 82 at the end gives
    // two replacements.
    if (i + static_cast<std::size_t>(length) > text.size()) { ++i; return kReplacement; }
    for (int k = 1; k < length; ++k) {
        const unsigned char c = byte(i + static_cast<std::size_t>(k));
        // Only the lead byte is consumed, so the byte that broke the sequence is decoded on its
        // own: C3 41 gives U+FFFD, then 'A'.
        if ((c & 0xC0) != 0x80) { ++i; return kReplacement; }
        cp = (cp << 6) | (c & 0x3F);
    }
    // A longer form than needed is refused, so each character has one accepted encoding: C0 AF
    // would give 2F, which is below 0x80.
    const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return kReplacement; }
    i += static_cast<std::size_t>(length);
    return cp;
}

// Does not check cp: it must be at most 0x10FFFF and no surrogate for the output to be valid.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The C.UTF-8 character classes, used without touching the process's locale.
locale_t utf8Locale()
{
    // Created once, in a thread-safe way, and kept until the process ends. It is null where the
    // system lacks C.UTF-8; upper and lower then leave characters beyond ASCII unchanged.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char32_t upper(char32_t cp)
{
    // ASCII is mapped without the locale, so it works even when none could be created.
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    const locale_t l = utf8Locale();
    return l ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), l)) : cp;
}

char32_t lower(char32_t cp)
{
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const locale_t l = utf8Locale();
    return l ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), l)) : cp;
}

// Maps one character to one character, so no letter expands into several. The result may still
// differ in byte length, which makes the reserved size only an estimate.
template <typename Map> std::string mapCase(std::string_view text, Map map)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t cp = decodeUtf8(text, i);
        if (cp == kReplacement && !(i - start == 3))
            out.append(text.substr(start, i - start)); // keep malformed bytes as they are
        else
            appendUtf8(out, map(cp));
    }
    return out;
}

} // namespace

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10)
                // + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                // Only the lone high half is replaced; the unit after it is handled in its own
                // turn.
                cp = kReplacement;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decodeUtf8(text, i);
        if (cp >= 0x10000) {
            // Reverses the joining in utf16ToUtf8: 0x1F600 - 0x10000 = 0xF600, whose upper ten
            // bits 0x3D give D83D and lower ten 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Byte order marks are tested first, and their size is returned so that the caller can skip them.
// Without one, the content is probed, and UTF-8 is the answer when nothing else fits.
TextFileForm textFileForm(std::string_view bytes)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) return {TextEncoding::Utf16LE, 2};
    if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) return {TextEncoding::Utf16BE, 2};
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return {TextEncoding::Utf8, 3};
    // UTF-16 LE without BOM: text files of the system start with ASCII, so every odd byte of the first
    // characters is zero.
    if (bytes.size() >= 4 && bytes.size() % 2 == 0) {
        bool looksUtf16 = true;
        // At most eight units are probed, and the even size keeps i + 1 in range. The bytes 48 00
        // 69 00 pass as UTF-16 LE; plain "Hiya" fails at its second byte.
        const std::size_t probe = std::min<std::size_t>(bytes.size(), 16);
        for (std::size_t i = 0; i < probe; i += 2)
            if (bytes[i] == 0 || bytes[i + 1] != 0) looksUtf16 = false;
        if (looksUtf16) return {TextEncoding::Utf16LE, 0};
    }
    return {TextEncoding::Utf8, 0};
}

// Combines byte pairs without checking surrogates; an odd last byte is dropped. The bytes 41 00
// give 0x0041 in little endian and 0x4100 in big endian.
std::u16string utf16Units(std::string_view bytes, bool bigEndian)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return units;
}

// Returns the index of the first surrogate without its partner. A proper pair is stepped over as a
// whole, so its low half is not taken for a lone one.
std::optional<std::size_t> findLoneSurrogate(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            return i;
    }
    return std::nullopt;
}

std::string decodeTextFile(std::string_view bytes)
{
    const auto form = textFileForm(bytes);
    bytes.remove_prefix(form.bomSize);
    // UTF-8 is passed on unvalidated; callers that need valid text can ask isValidUtf8. Lone
    // surrogates in UTF-16 input, by contrast, come out as U+FFFD.
    if (form.encoding == TextEncoding::Utf8) return std::string(bytes);
    return utf16ToUtf8(utf16Units(bytes, form.encoding == TextEncoding::Utf16BE));
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        // A malformed sequence decodes as U+FFFD while advancing one byte; a real U+FFFD takes three.
        if (decodeUtf8(text, i) == kReplacement && i - start != 3) return false;
    }
    return true;
}

std::string escapeForLog(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t cp = decodeUtf8(text, i);
        const std::string_view bytes = text.substr(start, i - start);
        const bool malformed = cp == kReplacement && bytes.size() != 3;
        // Covers the C1 controls too, which take two bytes in UTF-8: U+0085 is written as
        // \xC2\x85. A line feed becomes \x0A, so one text stays on one log line, while tabs are
        // kept.
        const bool control = (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
        if (!malformed && !control) {
            out += bytes;
            continue;
        }
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string toUpper(std::string_view text) { return mapCase(text, upper); }
std::string toLower(std::string_view text) { return mapCase(text, lower); }

// Orders by folded code points, not by any language's rules. When one text is a prefix of the
// other, the shorter sorts first: "ab" before "ABC" gives -1.
int compareNoCase(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        char32_t x, y;
        // Shortcut for the common case; for ASCII, lower alone gives the same result as the double
        // mapping below.
        if (ca < 0x80 && cb < 0x80) {
            x = lower(ca);
            y = lower(cb);
            ++i;
            ++j;
        } else {
            // Going up and then down joins letters that share a capital: final and normal small
            // sigma both become the normal one. The indexes advance separately because equal
            // characters may differ in byte length.
            x = lower(upper(decodeUtf8(a, i)));
            y = lower(upper(decodeUtf8(b, j)));
        }
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    // Compare character by character so that a prefix ending inside a multi-byte character never matches.
    std::size_t i = 0, j = 0;
    while (j < prefix.size()) {
        // The text ran out before the prefix did. An empty prefix never gets here and matches
        // everything.
        if (i >= text.size()) return false;
        if (lower(upper(decodeUtf8(text, i))) != lower(upper(decodeUtf8(prefix, j)))) return false;
    }
    return true;
}

// One byte is reserved for the terminating zero, so a width of 8 takes 7 bytes at most. Text that
// does not fit leaves the field all zeros and returns false. The field is cleared before the copy,
// so text must not point into it.
bool copyToField(char* field, std::size_t width, std::string_view text)
{
    if (width == 0) return false;
    std::memset(field, 0, width);
    if (text.size() + 1 > width) return false;
    std::memcpy(field, text.data(), text.size());
    return true;
}

void copyToFieldTruncated(char* field, std::size_t width, std::string_view text)
{
    if (width == 0) return;
    std::memset(field, 0, width);
    // With width 4 and the bytes 61 62 C3 A9, length starts at 3; the first byte left out is a
    // continuation byte, so length drops to 2 and C3 is not stored alone.
    std::size_t length = std::min(text.size(), width - 1);
    // Do not cut a UTF-8 character in half.
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    std::memcpy(field, text.data(), length);
}

std::string fieldText(const char* field, std::size_t width)
{
    // A field filled to its full width has no terminator, so the search and the length are bounded
    // by width.
    const void* end = std::memchr(field, 0, width);
    return std::string(field, end ? static_cast<const char*>(end) - field : width);
}

// Returns a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Empty parts are kept: an empty text gives one empty part, and a text ending in the separator
// gives an empty last one.
std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

std::optional<long long> parseInteger(std::string_view text, int base)
{
    text = trim(text);
    // from_chars accepts neither a leading plus nor a 0x prefix, so both are removed first. A bare
    // "0x" keeps its prefix and fails below at the x.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be used up: "12a" gives nothing, as do an empty text and a number too
    // large for long long.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<double> parseDouble(std::string_view text)
{
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    // from_chars ignores the locale, so the decimal sign is a point everywhere. It also reads
    // "inf" and "nan"; callers that need a finite number must check for that.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Writes fixed notation with a point in any locale: 1.5 with two decimals gives "1.50". A result
// longer than the buffer, such as 1e70 with its 71 digits, gives an empty string.
std::string formatDouble(double value, int decimals)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

} // namespace kf::core
