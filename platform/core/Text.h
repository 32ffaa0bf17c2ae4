#pragma once
// Text helpers: UTF-8 is the text of the whole system; UTF-16 appears only in files and records that
// come from outside. Case rules follow the registry's: case-insensitive, case-preserving.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::core {

// UTF-16 to UTF-8 and back. Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);
// Decodes file bytes that may be UTF-16 LE (with or without BOM), UTF-16 BE with BOM, or UTF-8 (a UTF-8
// BOM is dropped). UTF-16 without BOM is recognised by zero high bytes in its first characters.
std::string decodeTextFile(std::string_view bytes);
// What decodeTextFile finds in file bytes: their encoding and the size of the byte-order mark it drops.
enum class TextEncoding { Utf8, Utf16LE, Utf16BE };
struct TextFileForm {
    TextEncoding encoding = TextEncoding::Utf8;
    std::size_t bomSize = 0;
};
TextFileForm textFileForm(std::string_view bytes);
// The UTF-16 code units of bytes in the given byte order; an odd last byte is dropped.
std::u16string utf16Units(std::string_view bytes, bool bigEndian);
// Where the first surrogate without its partner stands in text, if there is one.
std::optional<std::size_t> findLoneSurrogate(std::u16string_view text);
// Whether the text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);
// Outside text made fit for a log line: control characters other than tab (C0, DEL, C1) and bytes that
// are not well-formed UTF-8 become "\xNN", one escape per byte. Everything else stays as it is, backslashes
// included, so escaping twice changes nothing.
std::string escapeForLog(std::string_view text);

// Upper and lower case of ASCII and of the letters that Unicode's simple case mapping covers.
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
// Case-insensitive comparison (by simple case folding); <0, 0 or >0 like strcmp.
int compareNoCase(std::string_view a, std::string_view b);
inline bool equalsNoCase(std::string_view a, std::string_view b) { return compareNoCase(a, b) == 0; }
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Copies text into a fixed-width zero-terminated field of width bytes. When it does not fit with its
// terminating zero the field is left empty and the answer is false. The rest of the field is zeroed.
bool copyToField(char* field, std::size_t width, std::string_view text);
// Copies as much as fits (cut at a whole UTF-8 character), always zero-terminated.
void copyToFieldTruncated(char* field, std::size_t width, std::string_view text);
// The text of a zero-terminated field, never reading past its width.
std::string fieldText(const char* field, std::size_t width);

template <std::size_t N> bool copyToField(char (&field)[N], std::string_view text) { return copyToField(field, N, text); }
template <std::size_t N> std::string fieldText(const char (&field)[N]) { return fieldText(field, N); }

std::string_view trim(std::string_view text);
std::vector<std::string> split(std::string_view text, char separator);

// Locale-independent number parsing and formatting.
std::optional<long long> parseInteger(std::string_view text, int base = 10);
std::optional<double> parseDouble(std::string_view text);
std::string formatDouble(double value, int decimals);

} // namespace kf::core
