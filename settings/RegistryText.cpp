/*
 * Parses registry text into sections and values, and writes them to the registry only after the
 * whole text has passed every check. RecordDefaults puts the text into a file and has
 * RegistryText::Import read it back, decode it, run it through Parser and hand the result to
 * importRegFile. Malformed text or a section outside the allowed trees throws with its line
 * number, so nothing is written; entries that are merely not understood are skipped with a
 * warning. GetDefaultsTempFile makes a file that can serve for this.
 */
#include "settings/RegistryText.h"

#include "settings/ProfileTemplate.h"
#include "settings/TemplateErrors.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/RegFileTransfer.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace kf::settings {
namespace {

using kf::registry::RegFile;
using kf::registry::RegFileSection;
using kf::registry::Value;

// The one root whose sections are accepted; the stored section paths are built with it.
constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";
// The roots a section may name, as written (case counts).
constexpr std::string_view kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER",
                                           "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

// CR is not a blank here, so a stray one inside a section's brackets survives trimming and is
// caught by the control character check.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the same characters, so it lasts only as long as they do.
std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Answers -1 for any other character, which callers turn into an error.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Names compare as the registry compares them.
std::string fold(std::string_view name)
{
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Going through upper case first brings together lower-case letters that share one capital.
    if (!ascii) return kf::core::toLower(kf::core::toUpper(name));
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Empty names are kept: "A\\B" gives "A", "" and "B", and an empty path gives one empty name.
// openSection relies on this to refuse doubled and trailing backslashes.
std::vector<std::string_view> keyNames(std::string_view path)
{
    std::vector<std::string_view> names;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('\\', start);
        names.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return names;
        start = end + 1;
    }
}

// Whether path is tree or lies below it, by whole key names with case ignored.
bool isWithin(const std::vector<std::string_view>& path, std::string_view tree)
{
    const auto treeNames = keyNames(tree);
    // A path shorter than the tree lies above it or elsewhere. Comparing whole names matters too:
    // "Software\AB" is not within "Software\A", although the text begins alike.
    if (treeNames.size() > path.size()) return false;
    for (std::size_t i = 0; i < treeNames.size(); ++i)
        if (!kf::core::equalsNoCase(treeNames[i], path[i])) return false;
    return true;
}

// One pass over the lines; each section and value remembers its line for the limits check.
class Parser {
public:
    // The lines are views into text, and the trees are held by reference, so both must outlive the
    // parser.
    Parser(std::string_view text, const std::vector<std::string>& allowedTrees) : m_allowedTrees(allowedTrees)
    {
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            // Takes off the CR of a CR LF line end, so both kinds of line end parse alike.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            m_lines.push_back(line);
            start = end + 1;
        }
    }

    ParsedRegistryText parse()
    {
        // The loop header does not advance m_next, because continuation() also moves it when a hex
        // value takes up further lines.
        for (m_next = 0; m_next < m_lines.size();) {
            const std::size_t lineNumber = m_next + 1;
            const std::string_view line = trimBlanks(m_lines[m_next++]);
            if (line.empty() || line.front() == ';') continue;
            if (line.front() == '[') {
                // A skipped section yields none here, which also ends the section before it;
                // otherwise its entries would land in that earlier section.
                m_current = openSection(line, lineNumber);
            } else if (m_current) {
                // Lines before the first section and those of a skipped section are not read.
                entry(line, lineNumber);
            }
        }
        checkLimits();
        // Moves the results out of the members, so a parser is good for one call.
        return {std::move(m_file), std::move(m_warnings)};
    }

private:
    // Ends the whole parse; use it for text that must not be imported even in part, and warn()
    // where skipping one item is enough.
    [[noreturn]] static void fail(std::size_t line, const std::string& what)
    {
        kf::core::throwWin32(ERROR_INVALID_DATA, "line " + std::to_string(line) + ": " + what);
    }

    void warn(std::size_t line, const std::string& what)
    {
        std::string text = "line " + std::to_string(line) + ": " + what;
        kf::core::logWarning("registry text: " + text);
        m_warnings.push_back(std::move(text));
    }

    // What the parser remembers about the section at the same index in m_file.sections; the two
    // lists must grow together.
    struct Section {
        std::size_t line = 0;
        // Runs parallel to the section's values: one line number for each, at the same index.
        std::vector<std::size_t> valueLines;
        std::unordered_map<std::string, std::size_t> valueIndex;  // folded name -> index
    };

    // The section a "[...]" line opens (an earlier one of the same name continues), or none when skipped.
    std::optional<std::size_t> openSection(std::string_view line, std::size_t lineNumber)
    {
        // The first "]" closes the name, and whatever follows it on the line is ignored.
        const std::size_t close = line.find(']');
        if (close == std::string_view::npos) fail(lineNumber, "a section line without \"]\"");
        const std::string_view name = trimBlanks(line.substr(1, close - 1));
        const std::size_t separator = name.find('\\');
        if (separator == std::string_view::npos) {
            warn(lineNumber, "the section [" + std::string(name) + "] names no key below a root; skipped");
            return std::nullopt;
        }
        const std::string_view root = name.substr(0, separator);
        if (std::find(std::begin(kRootNames), std::end(kRootNames), root) == std::end(kRootNames)) {
            warn(lineNumber, "the section [" + std::string(name) + "] has no known root; skipped");
            return std::nullopt;
        }
        if (root == "HKEY_CURRENT_CONFIG") {
            warn(lineNumber, "the section [" + std::string(name) + "] is below HKEY_CURRENT_CONFIG, which has no store; skipped");
            return std::nullopt;
        }
        const std::string_view path = name.substr(separator + 1);
        const auto names = keyNames(path);
        for (const std::string_view key : names) {
            if (key.empty() || key == "." || key == "..")
                fail(lineNumber, "the section [" + std::string(name) + "] has an empty, \".\" or \"..\" key name");
            // A control character (a CR before the "]") would not survive the registry's export text.
            if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
                fail(lineNumber, "the section [" + std::string(name) + "] has a control character in a key name");
        }
        // Known roots other than HKEY_CURRENT_USER get this far and then fail, whereas an unknown
        // root was only skipped above. An empty list of trees allows nothing.
        const bool allowed = root == kCurrentUser && std::any_of(m_allowedTrees.begin(), m_allowedTrees.end(),
                                                                 [&](const std::string& tree) { return isWithin(names, tree); });
        if (!allowed) fail(lineNumber, "the section [" + std::string(name) + "] lies outside the keys this import may write");

        // Offers the index a new section would get; if the folded path is already known, the
        // earlier index stays and its entries continue there.
        const auto [it, added] = m_sectionIndex.try_emplace(fold(path), m_file.sections.size());
        if (added) {
            // The spelling of the section's first appearance is the one kept.
            m_file.sections.push_back({std::string(kCurrentUser) + "\\" + std::string(path), {}});
            m_sections.push_back({lineNumber, {}, {}});
        }
        return it->second;
    }

    void entry(std::string_view line, std::size_t lineNumber)
    {
        // Splits at the first "=", so the data may contain more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            warn(lineNumber, "an entry without \"=\"; skipped");
            return;
        }
        std::string_view name = trimBlanks(line.substr(0, equals));
        std::string value(trimBlanks(line.substr(equals + 1)));
        // Each quote is removed on its own, so a name without quotes is accepted as well.
        if (name.starts_with('"')) name.remove_prefix(1);
        if (name.ends_with('"')) name.remove_suffix(1);

        // A byte string continues on the section's next line while its line ends in "\".
        if (value.starts_with("hex:")) {
            while (value.ends_with('\\')) {
                // The backslash goes before the next line is joined on: "hex:01,\" followed by
                // "02" becomes "hex:01,02".
                value.pop_back();
                value += continuation(lineNumber);
            }
        }

        // REG_NONE is only a placeholder: each path below either sets a type or returns before the
        // value is added.
        Value stored{std::string(name), REG_NONE, {}};
        if (value.starts_with('"')) {
            std::string_view text = std::string_view(value).substr(1);
            if (text.ends_with('"')) text.remove_suffix(1);
            setText(stored, text);
        } else {
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos) {
                warn(lineNumber, "the value of \"" + std::string(name) + "\" has neither a quote nor a type; skipped");
                return;
            }
            const std::string_view type = std::string_view(value).substr(0, colon);
            const std::string_view data = std::string_view(value).substr(colon + 1);
            // Same result as the quoted form, except that quotes in the data are kept.
            if (type == "string") {
                setText(stored, data);
            } else if (type == "dword") {
                stored.type = REG_DWORD;
                stored.data = dword(data, lineNumber);
            } else if (type == "hex") {
                stored.type = REG_BINARY;
                stored.data = bytes(data, lineNumber);
            } else {
                warn(lineNumber, "the type \"" + std::string(type) + "\" of \"" + std::string(name) +
                                     "\" is none of string, dword and hex; skipped");
                return;
            }
        }
        add(std::move(stored), lineNumber);
    }

    // Finds the next line with content, passing over blank and comment lines, and advances m_next
    // so that parse() does not read it again as an entry. A section line or the end of the text
    // fails, reported at the line where the entry began.
    std::string_view continuation(std::size_t entryLine)
    {
        while (m_next < m_lines.size()) {
            const std::string_view line = trimBlanks(m_lines[m_next]);
            if (line.starts_with('[')) break;
            ++m_next;
            if (line.empty() || line.front() == ';') continue;
            return line;
        }
        fail(entryLine, "a hex value continued past the end of its section");
    }

    static void setText(Value& value, std::string_view text)
    {
        // The characters are stored as written, without decoding escapes, and closed with the zero
        // that REG_SZ data carries.
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
    }

    static std::vector<std::uint8_t> dword(std::string_view digits, std::size_t line)
    {
        // Eight hexadecimal digits fill 32 bits, so the sum below cannot overflow. A blank after
        // "dword:" is not trimmed and fails as a bad digit.
        if (digits.empty() || digits.size() > 8) fail(line, "dword: needs 1 to 8 hexadecimal digits");
        DWORD number = 0;
        for (const char c : digits) {
            const int digit = hexDigit(c);
            if (digit < 0) fail(line, "dword: needs 1 to 8 hexadecimal digits");
            number = number * 16 + static_cast<DWORD>(digit);
        }
        // Lowest byte first, as REG_DWORD is stored: "1F" gives 1 * 16 + 15 = 31 and the bytes 1F
        // 00 00 00.
        return {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
    }

    // Comma-separated bytes of one or two digits; empty pieces are skipped.
    static std::vector<std::uint8_t> bytes(std::string_view list, std::size_t line)
    {
        std::vector<std::uint8_t> out;
        // Two digits and a comma take three characters; with one-digit bytes the estimate is low
        // and the vector simply grows.
        out.reserve(list.size() / 3 + 1);
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(',', start), list.size());
            const std::string_view piece = trimBlanks(list.substr(start, end - start));
            start = end + 1;
            if (piece.empty()) continue;
            const int high = hexDigit(piece[0]);
            // For a single digit the 0 only lets the check below pass.
            const int low = piece.size() == 2 ? hexDigit(piece[1]) : 0;
            if (piece.size() > 2 || high < 0 || low < 0)
                fail(line, "\"" + std::string(piece.substr(0, 16)) + "\" is not a hexadecimal byte");
            // A lone digit is the whole byte, not its upper half: "A" and "0A" both give 10, "1F"
            // gives 31.
            out.push_back(static_cast<std::uint8_t>(piece.size() == 2 ? high * 16 + low : high));
        }
        return out;
    }

    // A value met again in its section replaces the earlier one in its place.
    void add(Value value, std::size_t line)
    {
        // Needs m_current to be set, which parse() ensures by calling entry() only inside an
        // accepted section.
        RegFileSection& section = m_file.sections[*m_current];
        Section& lines = m_sections[*m_current];
        const auto [it, added] = lines.valueIndex.try_emplace(fold(value.name), section.values.size());
        if (added) {
            section.values.push_back(std::move(value));
            lines.valueLines.push_back(line);
        } else {
            section.values[it->second] = std::move(value);
            // The line moves along with the value, so a later fault points at the entry that took
            // effect.
            lines.valueLines[it->second] = line;
        }
    }

    // The registry's own limits on names, depth and sizes, checked on the whole text before any write.
    void checkLimits() const
    {
        const auto fault = kf::registry::findRegFileFault(m_file);
        if (!fault) return;
        // The fault's indexes refer to m_file; they fit here because m_sections and valueLines are
        // kept in step with it.
        const Section& section = m_sections[fault->section];
        // A fault without a value index concerns the section itself and is reported at the line
        // that first opened it.
        fail(fault->value ? section.valueLines[*fault->value] : section.line, fault->what);
    }

    const std::vector<std::string>& m_allowedTrees;
    std::vector<std::string_view> m_lines;
    // Index of the next unread line, shared by parse() and continuation().
    std::size_t m_next = 0;
    RegFile m_file;
    std::vector<Section> m_sections;
    std::unordered_map<std::string, std::size_t> m_sectionIndex;  // folded key path -> index
    std::optional<std::size_t> m_current;  // the section the next entry belongs to; none: not read
    std::vector<std::string> m_warnings;
};

} // namespace

ParsedRegistryText parseRegistryText(std::string_view text, const std::vector<std::string>& allowedTrees)
{
    return Parser(text, allowedTrees).parse();
}

RegistryText::RegistryText(std::filesystem::path file, std::vector<std::string> allowedTrees)
    : m_file(std::move(file)), m_allowedTrees(std::move(allowedTrees))
{
}

std::vector<std::string> RegistryText::Import() const
{
    ParsedRegistryText parsed;
    try {
        // The decoded text is a temporary that lives until this statement ends, long enough for
        // the parser's views into it.
        parsed = parseRegistryText(decodeProfileTemplate(kf::core::readFile(m_file)), m_allowedTrees);
    } catch (const kf::core::HResultError& e) {
        rethrowAt(e, m_file.string());
    }
    // Reached only when the whole text parsed. It stands outside the try, so errors from writing
    // do not pass through rethrowAt.
    kf::registry::importRegFile(parsed.file);
    // Without the move a member of a local would be copied.
    return std::move(parsed.warnings);
}

// Turns every standard exception into a logged false. The file is not removed here on either
// outcome, so that is left to the caller.
bool RecordDefaults(std::string_view text, const std::filesystem::path& file, const std::vector<std::string>& allowedTrees)
{
    kf::core::logInfo("RecordDefaults  TempFile: " + file.string());
    try {
        kf::core::writeFileAtomically(file, text);
        // The returned warnings can be dropped because the parser has already logged them.
        RegistryText(file, allowedTrees).Import();
        return true;
    } catch (const std::exception& e) {
        kf::core::logError(std::string("RecordDefaults: ") + e.what());
        return false;
    }
}

bool GetDefaultsTempFile(std::filesystem::path& path)
{
    try {
        // Creates the file and not just a name; path is left unchanged if this throws.
        path = kf::core::createUniqueFile("~KF", ".tmp");
        return !path.empty();
    } catch (const std::exception& e) {
        kf::core::logError(std::string("GetDefaultsTempFile: ") + e.what());
        return false;
    }
}

} // namespace kf::settings
