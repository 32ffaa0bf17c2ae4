#include "platform/registry/RegFile.h"

#include "platform/core/HResult.h"
#include "platform/core/Text.h"

#include <cstdio>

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

// One pass over the lines of a file; every fault names its line.
class Parser {
public:
    explicit Parser(std::string_view text) : m_lines(kf::core::split(text, '\n'))
    {
        for (auto& line : m_lines)
            if (!line.empty() && line.back() == '\r') line.pop_back();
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

private:
    // The next line, which starts an entry unless it continues one.
    const std::string& nextLine(bool continues = false)
    {
        if (!continues) m_entryLine = m_next + 1;
        return m_lines[m_next++];
    }

    [[noreturn]] void fail(const std::string& what) const
    {
        kf::core::throwWin32(ERROR_INVALID_DATA, "line " + std::to_string(m_entryLine) + ": " + what);
    }

    std::string sectionPath(std::string_view line) const
    {
        if (line.back() != ']') fail("a section line must end with \"]\"");
        const std::string_view path = kf::core::trim(line.substr(1, line.size() - 2));
        if (path.empty()) fail("a section without a key path");
        if (path.front() == '-') fail("deleting keys ([-KEY]) is not supported");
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
        if (line.front() == '@')
            pos = 1;
        else if (line.front() == '"')
            value.name = quoted(line, pos);
        else
            fail("a value name must be quoted or @");
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size() || line[pos] != '=') fail("\"=\" expected after the value name");
        const std::string_view data = kf::core::trim(line.substr(pos + 1));
        if (data.empty()) fail("a value without data");
        if (data.front() == '"') {
            std::size_t at = 0;
            const std::string text = quoted(data, at);
            if (at != data.size()) fail("text after the closing quote");
            value.type = REG_SZ;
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
            fail("unknown value data \"" + std::string(data) + "\"");
        }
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

    // Comma-separated bytes; a line ending in "\" continues on the next one.
    std::vector<std::uint8_t> hexList(std::string_view first)
    {
        std::string text(kf::core::trim(first));
        while (!text.empty() && text.back() == '\\') {
            text.pop_back();
            if (m_next >= m_lines.size()) fail("a hex list continued past the end of the file");
            text += kf::core::trim(nextLine(true));
        }
        std::vector<std::uint8_t> bytes;
        if (kf::core::trim(text).empty()) return bytes;
        for (const auto& piece : kf::core::split(text, ',')) {
            const std::string_view byte = kf::core::trim(piece);
            if (byte.empty() || byte.size() > 2 || hexDigit(byte.front()) < 0 || hexDigit(byte.back()) < 0)
                fail("\"" + std::string(byte) + "\" is not a hexadecimal byte");
            int number = 0;
            for (const char c : byte) number = number * 16 + hexDigit(c);
            bytes.push_back(static_cast<std::uint8_t>(number));
        }
        return bytes;
    }

    std::vector<std::uint8_t> fromUtf16(const std::vector<std::uint8_t>& bytes) const
    {
        if (bytes.size() % 2) fail("UTF-16 text data of an odd number of bytes");
        std::u16string text;
        for (std::size_t i = 0; i < bytes.size(); i += 2) text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        const std::string utf8 = kf::core::utf16ToUtf8(text);
        return {utf8.begin(), utf8.end()};
    }

    std::vector<std::string> m_lines;
    std::size_t m_next = 0;
    std::size_t m_entryLine = 1;
    RegFileFormat m_format = RegFileFormat::Version5;
};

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

RegFile parseRegFile(std::string_view bytes) { return Parser(kf::core::decodeTextFile(bytes)).parse(); }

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
