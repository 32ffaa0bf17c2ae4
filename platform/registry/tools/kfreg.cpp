// kfreg: the registry from the command line, for people and tests.
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/RegFileTransfer.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <vector>

using namespace kf::registry;

namespace {

constexpr const char* kUsage = R"(usage:
  kfreg dump [KEY]              the tree below KEY with typed values (without KEY: HKEY_LOCAL_MACHINE
                                and HKEY_CURRENT_USER)
  kfreg get KEY [VALUE]         one value's data; without VALUE (or with "") the default value
  kfreg set KEY VALUE TYPE DATA write a value, creating KEY when missing. TYPE is REG_SZ, REG_EXPAND_SZ,
                                REG_MULTI_SZ (texts separated by \0), REG_DWORD (decimal or 0x...),
                                REG_BINARY or REG_NONE (hex bytes, e.g. 01,ff or 01ff)
  kfreg delete KEY [VALUE]      delete a value, or the key with everything below it
  kfreg export KEY FILE         write the tree below KEY as a "Windows Registry Editor Version 5.00" file
  kfreg import FILE             import a version 5 or REGEDIT4 file
KEY starts with a root: HKEY_CURRENT_USER (HKCU), HKEY_LOCAL_MACHINE (HKLM), HKEY_CLASSES_ROOT (HKCR)
or HKEY_USERS (HKU), then "\" and the path, e.g. HKCU\Software\Trevalon.
)";

// An import file is read whole and parsed in memory: a bound far above any export of this system's
// settings (a few megabytes) that still keeps a wrong file from filling the memory.
constexpr std::uint64_t kMaxImportBytes = std::uint64_t{1} << 30;

// Not derived from std::exception, so main can tell a wrong call (usage text, status 2) from a
// failed operation (status 1). An empty text prints the usage alone.
struct UsageError {
    std::string what;
};

struct TypeName {
    DWORD type;
    const char* name;
};
// Only the dump output uses this table. The set command compares type names itself, so a new type
// needs a branch there too.
constexpr TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},     {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
};

// A type missing from the table is shown by its number, e.g. "type 11", so a dump never fails on
// an unusual value.
std::string typeName(DWORD type)
{
    for (const auto& t : kTypeNames)
        if (t.type == type) return t.name;
    return "type " + std::to_string(type);
}

// Turns a path that can't be split into a usage error, so the commands that call it can use the
// root and subkey without checking.
RootedPath rootedKey(const std::string& text)
{
    auto rooted = splitRootedPath(text);
    if (!rooted) throw UsageError{"not a registry key path (it must start with a root name): " + text};
    return *rooted;
}

std::string hexBytes(const std::vector<std::uint8_t>& data)
{
    std::string out;
    // Room for a space, two hex digits and the terminating zero, the longest text one byte can
    // give.
    char byte[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", data[i]);
        out += byte;
    }
    return out;
}

// Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable. The cast matters where char
// is signed: such bytes would be negative and count as control characters. A tab becomes \x09.
std::string quotedText(std::string_view text)
{
    std::string out = "\"";
    char escape[8];
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// The data column of a dump line: texts quoted when the bytes are exactly one zero-terminated text (or a
// well-formed text list), numbers in hex and decimal, anything else as hex bytes.
std::string dumpData(const Value& value)
{
    const std::string_view bytes(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    // The first zero byte must also be the last byte. The test for empty comes first because
    // size() - 1 would wrap round to npos, which is also what find returns when there is no zero.
    const bool oneText = !bytes.empty() && bytes.find('\0') == bytes.size() - 1;
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && oneText) return quotedText(*value.text());
    // A REG_DWORD of any other length falls through to the hex bytes. The longest result,
    // "0xffffffff (4294967295)", fits the buffer easily.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        char number[40];
        std::snprintf(number, sizeof number, "0x%08x (%u)", *value.dword(), *value.dword());
        return number;
    }
    // The explicit length is needed: a view made from the bare literal would stop at its first
    // zero and be empty, and every value ends with an empty text.
    if (value.type == REG_MULTI_SZ && bytes.ends_with(std::string_view("\0\0", 2))) {
        std::string out;
        for (const auto& text : value.multiText()) out += (out.empty() ? "" : " ") + quotedText(text);
        // Only a list that gives back the same bytes is shown as texts.
        std::string again;
        // Each text gets its zero back and the comparison adds the closing one: "a" and "b" give
        // a, 0, b, 0, 0. Bytes that differ from this are shown as hex, so nothing in the value is
        // hidden.
        for (const auto& text : value.multiText()) again += text + '\0';
        if (again + '\0' == bytes) return out.empty() ? "(empty list)" : out;
    }
    return "hex: " + hexBytes(value.data);
}

// Subkeys are opened relative to the handle of their parent, which stays open during the
// recursion; the path is only carried along for the headings. The default value prints as a bare
// @, while a value really named @ is quoted.
void dumpTree(const Key& key, const std::string& path)
{
    std::cout << '[' << path << "]\n";
    for (const auto& value : key.values())
        std::cout << (value.name.empty() ? "@" : quotedText(value.name)) << " = " << typeName(value.type) << ' '
                  << dumpData(value) << '\n';
    std::cout << '\n';
    for (const auto& name : key.subkeyNames()) dumpTree(Key::open(key.handle(), name), path + "\\" + name);
}

int dump(std::span<const std::string> args)
{
    std::vector<std::string> paths(args.begin(), args.end());
    if (paths.empty()) paths = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"};
    // Paths are parsed one at a time, so a wrong second path is reported after the first tree has
    // been printed.
    for (const auto& path : paths) {
        const RootedPath rooted = rootedKey(path);
        dumpTree(Key::open(rooted.root, rooted.subKey),
                 rootName(rooted.root) + (rooted.subKey.empty() ? "" : "\\" + rooted.subKey));
    }
    return 0;
}

// Prints bare data for scripts, without type or quotes, and numbers in decimal only. Leaving out
// the name and passing "" both read the default value. A missing value gives status 1.
int get(std::span<const std::string> args)
{
    const RootedPath rooted = rootedKey(args[0]);
    const std::string name = args.size() > 1 ? args[1] : "";
    const auto value = Key::open(rooted.root, rooted.subKey).readValue(name);
    if (!value) {
        std::cerr << "kfreg: no value \"" << name << "\" in " << args[0] << '\n';
        return 1;
    }
    if (const auto text = value->text())
        std::cout << *text << '\n';
    else if (value->type == REG_MULTI_SZ)
        for (const auto& text : value->multiText()) std::cout << text << '\n';
    else if (const auto number = value->dword())
        std::cout << *number << '\n';
    else
        std::cout << hexBytes(value->data) << '\n';
    return 0;
}

// Separators are dropped before the digits are paired, so "01,ff" and "01ff" both give the bytes 1
// and 255. Empty text gives no bytes. Every digit has been checked by the time parseInteger's
// result is dereferenced.
std::vector<std::uint8_t> parseHexBytes(const std::string& text)
{
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == ',' || c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw UsageError{"not hex bytes: " + text};
        digits += c;
    }
    if (digits.size() % 2) throw UsageError{"an odd number of hex digits: " + text};
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(*kf::core::parseInteger(digits.substr(i, 2), 16)));
    return bytes;
}

// Data is checked before Key::create in each branch that can reject it, so a usage error leaves no
// new key behind. The command table guarantees the four arguments.
int set(std::span<const std::string> args)
{
    const RootedPath rooted = rootedKey(args[0]);
    const std::string& name = args[1];
    const std::string& type = args[2];
    const std::string& data = args[3];
    if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
        Key::create(rooted.root, rooted.subKey).writeString(name, data, type == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ);
    } else if (type == "REG_MULTI_SZ") {
        std::vector<std::string> texts;
        // Splits at the two typed characters backslash and 0, not at a zero byte. For a\0b the
        // first text ends at 1 and the next starts at 3; there find gives npos, min turns it into
        // the size 4, and start becomes 6, which ends the loop.
        for (std::size_t start = 0; start <= data.size();) {
            const std::size_t end = std::min(data.find("\\0", start), data.size());
            texts.push_back(data.substr(start, end - start));
            start = end + 2;
        }
        // Empty data leaves the loop as one empty text; it's taken to mean a list without texts.
        if (texts.size() == 1 && texts[0].empty()) texts.clear();
        Key::create(rooted.root, rooted.subKey).writeMultiString(name, texts);
    } else if (type == "REG_DWORD") {
        const bool hex = data.starts_with("0x") || data.starts_with("0X");
        const auto number = kf::core::parseInteger(hex ? data.substr(2) : data, hex ? 16 : 10);
        // The range is checked on the wider number before the cast, which would keep only the low
        // 32 bits: 4294967296 would be stored as 0.
        if (!number || *number < 0 || *number > 0xFFFFFFFFLL) throw UsageError{"not a 32-bit number: " + data};
        Key::create(rooted.root, rooted.subKey).writeDword(name, static_cast<DWORD>(*number));
    } else if (type == "REG_BINARY" || type == "REG_NONE") {
        const auto bytes = parseHexBytes(data);
        Key::create(rooted.root, rooted.subKey)
            .writeBinary(name, bytes.data(), bytes.size(), type == "REG_BINARY" ? REG_BINARY : REG_NONE);
    } else {
        throw UsageError{"unknown type " + type};
    }
    return 0;
}

int deleteKeyOrValue(std::span<const std::string> args)
{
    const RootedPath rooted = rootedKey(args[0]);
    // The number of arguments decides, not their content: an empty second argument deletes the
    // default value, while leaving it out deletes the whole key.
    if (args.size() > 1) {
        if (!Key::open(rooted.root, rooted.subKey, KEY_ALL_ACCESS).deleteValue(args[1])) {
            std::cerr << "kfreg: no value \"" << args[1] << "\" in " << args[0] << '\n';
            return 1;
        }
        return 0;
    }
    // A bare root name leaves the subkey empty. This has to be stopped before RegDeleteTree, which
    // would otherwise be asked to delete from the root itself.
    if (rooted.subKey.empty()) throw UsageError{"a whole root is never deleted: " + args[0]};
    const LONG error = RegDeleteTree(rooted.root, rooted.subKey.c_str());
    if (error) {
        const std::string detail = lastErrorText();
        kf::core::throwWin32(static_cast<DWORD>(error),
                             "deleting " + args[0] + (detail.empty() ? "" : " (" + detail + ")"));
    }
    return 0;
}

int exportKey(std::span<const std::string> args)
{
    // The tree is read and formatted in full before the write starts, so an export that fails
    // while reading leaves an existing file as it was.
    kf::core::writeFileAtomically(args[1], formatRegFile(exportTree(args[0])));
    return 0;
}

int importFile(std::span<const std::string> args)
{
    // The whole file is parsed before anything is written: a fault in it changes nothing. Only a regular
    // file is read: a device or a FIFO could hold the importer or feed it without end.
    RegFile file;
    // The try block covers reading and parsing only, where the message should name the file.
    // Errors from importRegFile below are left to main.
    try {
        file = parseRegFile(kf::core::readRegularFile(args[0], kMaxImportBytes));
    } catch (const kf::core::HResultError& e) {
        std::cerr << "kfreg: " << args[0] << ": " << e.what() << '\n';
        return 1;
    }
    importRegFile(file);
    return 0;
}

// The bounds are inclusive and count the arguments after the command name. The run functions index
// their arguments without checking, so minArgs must cover every index they use unconditionally.
struct Command {
    const char* name;
    std::size_t minArgs, maxArgs;
    int (*run)(std::span<const std::string>);
};
constexpr Command kCommands[] = {
    {"dump", 0, 16, dump},
    {"get", 1, 2, get},
    {"set", 4, 4, set},
    {"delete", 1, 2, deleteKeyOrValue},
    {"export", 2, 2, exportKey},
    {"import", 1, 1, importFile},
};

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // The empty UsageError prints the usage with no error line before it. Asking for help
        // therefore also goes to the error stream and ends with status 2.
        if (args.empty() || args[0] == "-h" || args[0] == "--help") throw UsageError{};
        for (const auto& command : kCommands) {
            if (args[0] != command.name) continue;
            // A view into args, not a copy; args lives until main returns, so it outlasts the
            // command.
            const std::span<const std::string> rest(args.begin() + 1, args.end());
            if (rest.size() < command.minArgs || rest.size() > command.maxArgs)
                throw UsageError{"wrong number of arguments for " + args[0]};
            return command.run(rest);
        }
        // Reached only when no name matched, since a match either returns or throws.
        throw UsageError{"unknown command " + args[0]};
    } catch (const UsageError& e) {
        if (!e.what.empty()) std::cerr << "kfreg: " << e.what << '\n';
        std::cerr << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "kfreg: " << e.what() << '\n';
        return 1;
    }
}
