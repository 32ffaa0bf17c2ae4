#include "platform/registry/RegFile.h"

#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/registry/NameLimits.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace kf::registry {
namespace {

constexpr std::string_view kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRegedit4Header = "REGEDIT4";
constexpr std::size_t kLineWidth = 80;

bool isUtf16StringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::string_view asText(const std::vector<std::uint8_t>& data)
{
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The registry's limits on a key path (its root, then key names below it; one closing "\" is allowed),
// a value name and a value: what breaks them, or nothing. The one set of these checks, for parsed files
// and for text that other readers parse into a RegFile.
std::optional<std::string> keyPathFault(std::string_view path)
{
    if (!kf::core::isValidUtf8(path)) return "a key path that is not valid UTF-8";
    if (path.find('\0') != std::string_view::npos) return "a NUL character in a key path";
    std::string_view below = path.substr(std::min(path.find('\\'), path.size()));
    if (!below.empty()) below.remove_prefix(1);
    if (!below.empty() && below.back() == '\\') below.remove_suffix(1);
    std::size_t depth = 0;
    for (std::size_t start = 0; !below.empty() && start <= below.size();) {
        const std::size_t end = std::min(below.find('\\', start), below.size());
        const std::string_view name = below.substr(start, end - start);
        if (name.empty()) return "an empty key name in the path";
        if (auto fault = keyNameLengthFault(name)) return fault;
        if (auto fault = keyDepthFault(++depth)) return fault;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> valueNameFault(std::string_view name)
{
    if (!kf::core::isValidUtf8(name)) return "a value name that is not valid UTF-8";
    if (name.find('\0') != std::string_view::npos) return "a NUL character in a value name";
    return valueNameLengthFault(name);
}

std::optional<std::string> valueSizeFault(const Value& value)
{
    if (value.data.size() > kMaxValueSize)
        return "a value of " + std::to_string(value.data.size()) + " bytes (at most " + std::to_string(kMaxValueSize) + ")";
    return std::nullopt;
}

// A REG_SZ value built from text: UTF-8 without a NUL character before its one terminating zero.
std::optional<std::string> textFault(const Value& value)
{
    if (value.type != REG_SZ) return std::nullopt;
    const std::string_view text = asText(value.data);
    if (text.empty() || text.back() != '\0') return "a text without its terminating zero";
    const std::string_view body = text.substr(0, text.size() - 1);
    if (body.find('\0') != std::string_view::npos) return "a NUL character in a text";
    if (!kf::core::isValidUtf8(body)) return "a text that is not valid UTF-8";
    return std::nullopt;
}

// One pass over the lines of a file, which stay in the caller's text; every fault names its line.
class Parser {
public:
    explicit Parser(std::string_view text)
    {
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            m_lines.push_back(line);
            start = end + 1;
        }
        while (!m_lines.empty() && kf::core::trim(m_lines.back()).empty()) m_lines.pop_back();
    }

    RegFile parse()
    {
        RegFile file;
        while (m_next < m_lines.size() && kf::core::trim(m_lines[m_next]).empty()) ++m_next;
        const std::string_view header = m_next < m_lines.size() ? kf::core::trim(nextLine()) : std::string_view();
        if (header == kVersion5Header)
            file.format = RegFileFormat::Version5;
        else if (header == kRegedit4Header)
            file.format = RegFileFormat::Regedit4;
        else
            fail("not a registry export file: the first line must be \"" + std::string(kVersion5Header) + "\" or \"" +
                 std::string(kRegedit4Header) + "\"");
        m_format = file.format;
        while (m_next < m_lines.size()) {
            const std::string_view line = kf::core::trim(nextLine());
            if (line.empty() || line.front() == ';') continue;
            if (line.front() == '[') {
                file.sections.push_back({sectionPath(line), {}});
            } else {
                if (file.sections.empty()) fail("a value before the first [key] section");
                file.sections.back().values.push_back(entry(line));
            }
        }
        return file;
    }

    // Fails naming the line of the text's offset (the file as decoded) as the line of the entry.
    [[noreturn]] static void failAtLine(std::size_t line, const std::string& what)
    {
        kf::core::throwWin32(ERROR_INVALID_DATA, "line " + std::to_string(line) + ": " + what);
    }

private:
    // The next line, which starts an entry unless it continues one. A NUL character would cut a name
    // short where it is stored, so that the file could write a value other than the one it shows.
    std::string_view nextLine(bool continues = false)
    {
        if (!continues) m_entryLine = m_next + 1;
        const std::string_view line = m_lines[m_next++];
        if (line.find('\0') != std::string_view::npos) {
            m_entryLine = m_next;
            fail("a NUL character");
        }
        return line;
    }

    [[noreturn]] void fail(const std::string& what) const { failAtLine(m_entryLine, what); }

    // Names and texts are stored as UTF-8; bytes that are not would be stored as they stand.
    void checkText(std::string_view text, const char* what) const
    {
        if (!kf::core::isValidUtf8(text)) fail(std::string(what) + " that is not valid UTF-8");
    }

    std::string sectionPath(std::string_view line) const
    {
        if (line.back() != ']') fail("a section line must end with \"]\"");
        std::string_view path = kf::core::trim(line.substr(1, line.size() - 2));
        if (path.empty()) fail("a section without a key path");
        if (path.front() == '-') fail("deleting keys ([-KEY]) is not supported");
        if (const auto fault = keyPathFault(path)) fail(*fault);
        return std::string(path);
    }

    // A quoted text from pos, which holds the opening quote; pos ends past the closing quote.
    std::string quoted(std::string_view line, std::size_t& pos) const
    {
        std::string text;
        for (++pos; pos < line.size(); ++pos) {
            const char c = line[pos];
            if (c == '"') {
                ++pos;
                return text;
            }
            if (c == '\\') {
                if (++pos >= line.size() || (line[pos] != '\\' && line[pos] != '"'))
                    fail("only \\\\ and \\\" may follow a backslash in a quoted text");
            }
            text += line[pos];
        }
        fail("a quoted text without its closing quote");
    }

    Value entry(std::string_view line)
    {
        Value value;
        std::size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            value.name = quoted(line, pos);
            if (const auto fault = valueNameFault(value.name)) fail(*fault);
        } else {
            fail("a value name must be quoted or @");
        }
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        if (pos >= line.size() || line[pos] != '=') fail("\"=\" expected after the value name");
        const std::string_view data = kf::core::trim(line.substr(pos + 1));
        if (data.empty()) fail("a value without data");
        if (data.front() == '"') {
            std::size_t at = 0;
            const std::string text = quoted(data, at);
            if (at != data.size()) fail("text after the closing quote");
            checkText(text, "a text");
            value.type = REG_SZ;
            value.data.reserve(text.size() + 1);
            value.data.assign(text.begin(), text.end());
            value.data.push_back(0);
        } else if (data.front() == '-') {
            fail("deleting values (\"name\"=-) is not supported");
        } else if (data.starts_with("dword:")) {
            value.type = REG_DWORD;
            value.data = dword(data.substr(6));
        } else if (data.starts_with("hex:")) {
            value.type = REG_BINARY;
            value.data = hexList(data.substr(4));
        } else if (data.starts_with("hex(")) {
            const std::size_t close = data.find("):");
            const auto type =
                close == std::string_view::npos ? std::nullopt : kf::core::parseInteger(data.substr(4, close - 4), 16);
            if (!type || *type < 0 || *type > 0xFFFFFFFFLL) fail("hex(N): needs a hexadecimal type number");
            value.type = static_cast<DWORD>(*type);
            value.data = hexList(data.substr(close + 2));
            if (m_format == RegFileFormat::Version5 && isUtf16StringType(value.type))
                value.data = fromUtf16(value.data);
        } else {
            fail("unknown value data \"" + std::string(data.substr(0, 40)) + "\"");
        }
        if (const auto fault = valueSizeFault(value)) fail(*fault);
        return value;
    }

    std::vector<std::uint8_t> dword(std::string_view digits) const
    {
        const auto number =
            digits.size() >= 1 && digits.size() <= 8 ? kf::core::parseInteger(digits, 16) : std::nullopt;
        if (!number || *number < 0) fail("dword: needs 1 to 8 hexadecimal digits");
        const auto v = static_cast<DWORD>(*number);
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 24)};
    }

    // Comma-separated bytes; a line ending in "\" continues on the next one, as if the lines were joined
    // (each without its blanks at either end). Read in one pass straight into the bytes: a list of many
    // megabytes costs its bytes and nothing per byte.
    std::vector<std::uint8_t> hexList(std::string_view first)
    {
        // The list's pieces: the first line's rest and every continuation, each without its "\".
        std::vector<std::string_view> pieces{kf::core::trim(first)};
        std::size_t characters = pieces.back().size();
        while (!pieces.back().empty() && pieces.back().back() == '\\') {
            pieces.back().remove_suffix(1);
            if (m_next >= m_lines.size()) fail("a hex list continued past the end of the file");
            pieces.push_back(kf::core::trim(nextLine(true)));
            characters += pieces.back().size();
        }
        if (characters / 3 + 1 > kMaxValueSize)
            fail("a hex list longer than the largest value (" + std::to_string(kMaxValueSize) + " bytes)");
        std::vector<std::uint8_t> bytes;
        bytes.reserve(characters / 3 + 1);
        int digits = 0;          // of the byte being read
        int number = 0;
        bool closed = false;     // the byte's digits were followed by a blank
        bool sawSeparator = false;
        // The piece's byte that holds position at, between its commas.
        const auto badByte = [&](std::string_view piece, std::size_t at) {
            const std::size_t comma = at == 0 ? std::string_view::npos : piece.rfind(',', at - 1);
            const std::size_t from = comma == std::string_view::npos ? 0 : comma + 1;
            const std::string_view byte = piece.substr(from, piece.find(',', at) - from);
            fail("\"" + std::string(kf::core::trim(byte)) + "\" is not a hexadecimal byte");
        };
        for (const std::string_view piece : pieces) {
            for (std::size_t i = 0; i < piece.size(); ++i) {
                const char c = piece[i];
                if (c == ',') {
                    if (digits == 0) badByte(piece, i);
                    bytes.push_back(static_cast<std::uint8_t>(number));
                    digits = number = 0;
                    closed = false;
                    sawSeparator = true;
                } else if (isBlank(c)) {
                    closed = digits > 0;
                } else {
                    const int digit = hexDigit(c);
                    if (digit < 0 || closed || digits == 2) badByte(piece, i);
                    number = number * 16 + digit;
                    ++digits;
                }
            }
        }
        if (digits > 0) bytes.push_back(static_cast<std::uint8_t>(number));
        else if (sawSeparator) fail("\"\" is not a hexadecimal byte");
        return bytes;
    }

    // A surrogate without its partner has no UTF-8 form: decoded, it would be stored as another character.
    std::vector<std::uint8_t> fromUtf16(const std::vector<std::uint8_t>& bytes) const
    {
        if (bytes.size() % 2) fail("UTF-16 text data of an odd number of bytes");
        const std::u16string units =
            kf::core::utf16Units({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, false);
        if (const auto lone = kf::core::findLoneSurrogate(units))
            fail("a UTF-16 surrogate without its partner at byte " + std::to_string(*lone * 2) + " of the text data");
        const std::string utf8 = kf::core::utf16ToUtf8(units);
        return {utf8.begin(), utf8.end()};
    }

    std::vector<std::string_view> m_lines;
    std::size_t m_next = 0;
    std::size_t m_entryLine = 1;
    RegFileFormat m_format = RegFileFormat::Version5;
};

// The file's text as UTF-8: a view of bytes when they are UTF-8, else the decoded UTF-16 held in storage.
// A surrogate without its partner in UTF-16 text is refused: it would be stored as another character.
std::string_view fileText(std::string_view bytes, std::string& storage)
{
    const auto form = kf::core::textFileForm(bytes);
    bytes.remove_prefix(form.bomSize);
    if (form.encoding == kf::core::TextEncoding::Utf8) return bytes;
    const auto units = kf::core::utf16Units(bytes, form.encoding == kf::core::TextEncoding::Utf16BE);
    if (const auto lone = kf::core::findLoneSurrogate(units)) {
        const auto line = 1 + std::count(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(*lone), u'\n');
        Parser::failAtLine(static_cast<std::size_t>(line), "a UTF-16 surrogate without its partner");
    }
    storage = kf::core::utf16ToUtf8(units);
    return storage;
}

std::string quote(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// Whether a string value can be written as "text" and read back to the same bytes.
bool isPlainText(const Value& value)
{
    if (value.type != REG_SZ || value.data.empty() || value.data.back() != 0) return false;
    const std::string_view text = asText(value.data).substr(0, value.data.size() - 1);
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return kf::core::isValidUtf8(text);
}

void appendHexList(std::string& out, std::string line, const std::vector<std::uint8_t>& bytes)
{
    char piece[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(piece, sizeof piece, i + 1 < bytes.size() ? "%02x," : "%02x", bytes[i]);
        // Break only after a comma, keeping room for the continuation mark.
        if (line.size() + 3 >= kLineWidth - 1 && line.back() == ',') {
            out += line + "\\\n";
            line = "  ";
        }
        line += piece;
    }
    out += line + '\n';
}

std::vector<std::uint8_t> toUtf16(const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> bytes;
    for (const char16_t c : kf::core::utf8ToUtf16(asText(data))) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

void appendValue(std::string& out, const Value& value, RegFileFormat format)
{
    std::string line = value.name.empty() ? "@=" : quote(value.name) + "=";
    if (isPlainText(value)) {
        out += line + quote(asText(value.data).substr(0, value.data.size() - 1)) + '\n';
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", *value.dword());
        out += line + digits + '\n';
    } else if (value.type == REG_BINARY) {
        appendHexList(out, line + "hex:", value.data);
    } else {
        char type[24];
        std::snprintf(type, sizeof type, "hex(%x):", value.type);
        const bool utf16 = format == RegFileFormat::Version5 && isUtf16StringType(value.type);
        appendHexList(out, line + type, utf16 ? toUtf16(value.data) : value.data);
    }
}

} // namespace

RegFile parseRegFile(std::string_view bytes)
{
    std::string storage;
    return Parser(fileText(bytes, storage)).parse();
}

std::optional<RegFileFault> findRegFileFault(const RegFile& file)
{
    for (std::size_t i = 0; i < file.sections.size(); ++i) {
        const RegFileSection& section = file.sections[i];
        if (auto fault = keyPathFault(section.keyPath)) return RegFileFault{i, std::nullopt, std::move(*fault)};
        for (std::size_t k = 0; k < section.values.size(); ++k) {
            auto fault = valueNameFault(section.values[k].name);
            if (!fault) fault = valueSizeFault(section.values[k]);
            if (!fault) fault = textFault(section.values[k]);
            if (fault) return RegFileFault{i, k, std::move(*fault)};
        }
    }
    return std::nullopt;
}

std::string formatRegFile(const RegFile& file)
{
    std::string out(file.format == RegFileFormat::Version5 ? kVersion5Header : kRegedit4Header);
    out += "\n\n";
    for (const auto& section : file.sections) {
        out += "[" + section.keyPath + "]\n";
        for (const auto& value : section.values) appendValue(out, value, file.format);
        out += '\n';
    }
    return out;
}

} // namespace kf::registry
