// The registry's export text and the kfreg tool, run as a real program.
#include "RegistryFixture.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/RegFileTransfer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kf::registry;
using kf::registry::testing::bytesOf;
using kf::registry::testing::RawValue;
using kf::registry::testing::readRaw;
using kf::registry::testing::writeRaw;
namespace fs = std::filesystem;

namespace {

using RegistryTest = kf::registry::testing::RegistryTest;

using ToolResult = kf::testing::ProgramRun;

// Starts the tool as a process of its own, so a test sees what has really reached the database
// files, together with the exit status and both output streams.
ToolResult runKfreg(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{KFREG_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return kf::testing::runProgramCapturing(argv);
}

// One value as raw bytes and a type number, the way it is stored, so that a missing zero or an odd
// size is compared exactly and not smoothed over by a typed reader.
struct TypedValue {
    const char* why;
    const char* name;
    DWORD type;
    std::vector<std::uint8_t> data;
};

// Besides the ordinary types this holds values whose bytes do not fit their type, such as text
// without its zero or a two-byte number. Text with zeros inside is given with its length, because
// a plain literal would end at the first one: "one", "twö" and the closing zero take 4 + 5 + 1 =
// 10 bytes.
std::vector<TypedValue> everyKindOfValue()
{
    // Runs from 0 to 255 and on from 0 to 43, so every byte value occurs and the list is long
    // enough to be broken over lines.
    std::vector<std::uint8_t> blob(300);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i);
    return {
        {"text with quotes, backslashes and a non-ASCII letter", "Name", REG_SZ,
         bytesOf(std::string_view("Caf\xC3\xA9 \"one\" C:\\dir\\\0", 20))},
        {"text stored without its zero", "Raw", REG_SZ, bytesOf("abc")},
        {"text with a line break", "Lines", REG_SZ, bytesOf(std::string_view("a\r\nb\0", 5))},
        {"empty text", "EmptyText", REG_SZ, {0}},
        {"expandable text", "Path", REG_EXPAND_SZ, bytesOf(std::string_view("%TEMP%\\K\xC3\xA9y\0", 12))},
        {"text list", "List", REG_MULTI_SZ, bytesOf(std::string_view("one\0tw\xC3\xB6\0\0", 10))},
        {"empty text list", "EmptyList", REG_MULTI_SZ, {0}},
        {"number", "Level", REG_DWORD, {0x0A, 0x00, 0x00, 0x80}},
        {"number of the wrong size", "Short", REG_DWORD, {1, 2}},
        {"binary over several lines", "Blob", REG_BINARY, blob},
        {"empty binary", "Nothing", REG_BINARY, {}},
        {"typeless", "None", REG_NONE, {0xDE, 0xAD}},
        {"a type without a name here", "Qword", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"the default value", "", REG_SZ, bytesOf(std::string_view("LINKENGINE\0", 11))},
        {"a name with a quote and a backslash", "a\"b\\c", REG_DWORD, {1, 0, 0, 0}},
    };
}

// For each format the tree is written, exported, deleted, imported and compared byte by byte.
// Version 5 goes out through the tool, REGEDIT4 through the library; both come back through the
// tool's import.
TEST_F(RegistryTest, EveryValueTypeRoundTripsThroughExportAndImport)
{
    const auto values = everyKindOfValue();
    for (const auto format : {RegFileFormat::Version5, RegFileFormat::Regedit4}) {
        const bool version5 = format == RegFileFormat::Version5;
        SCOPED_TRACE(version5 ? "version 5" : "REGEDIT4");
        {
            Key key = Key::create(HKEY_CURRENT_USER, "Software\\RoundTrip");
            for (const auto& v : values)
                ASSERT_EQ(writeRaw(key.handle(), v.name, v.type, v.data), ERROR_SUCCESS) << v.why;
            // A key without values has no lines of its own below its heading, so it would vanish
            // if the export skipped empty sections.
            Key::create(key.handle(), "Empty Key");
            Key::create(key.handle(), "Sub\\Deeper").writeDword("Depth", 2);
        }
        const fs::path file = root.path() / "export.reg";
        if (version5) {
            ASSERT_EQ(runKfreg({"export", "HKCU\\Software\\RoundTrip", file.string()}).status, 0);
        } else {
            const RegFile exported = exportTree("HKEY_CURRENT_USER\\Software\\RoundTrip", format);
            kf::testing::writeTestFile(file, formatRegFile(exported));
        }
        const std::string text = kf::core::readFile(file);
        EXPECT_TRUE(text.starts_with(version5 ? "Windows Registry Editor Version 5.00\n" : "REGEDIT4\n")) << text;
        // The first characters of "%TEMP%" are 25 and 54 in hex. As UTF-16LE each takes two bytes,
        // 25,00,54,00; REGEDIT4 writes the stored bytes 25,54,45.
        EXPECT_NE(text.find(version5 ? "\"Path\"=hex(2):25,00,54,00" : "\"Path\"=hex(2):25,54,45"), std::string::npos)
            << "expandable text is UTF-16LE in version 5 files only\n" << text;

        // With the tree gone, what is read below can come from the import alone.
        ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\RoundTrip"), ERROR_SUCCESS);
        const ToolResult imported = runKfreg({"import", file.string()});
        ASSERT_EQ(imported.status, 0) << imported.err;

        Key key = Key::open(HKEY_CURRENT_USER, "Software\\RoundTrip");
        for (const auto& v : values)
            EXPECT_EQ(readRaw(key.handle(), v.name), (RawValue{ERROR_SUCCESS, v.type, v.data})) << v.why;
        // The loop above finds missing or changed values; the count finds extra ones.
        EXPECT_EQ(key.values().size(), values.size());
        // "Sub" was not created by itself but on the way to "Deeper", and has to come back as
        // well.
        EXPECT_EQ(key.subkeyNames(), (std::vector<std::string>{"Empty Key", "Sub"}));
        EXPECT_EQ(Key::open(key.handle(), "Sub\\Deeper").readDword("Depth"), 2u);
        // Leaves nothing of this format behind that could make the next one pass.
        ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\RoundTrip"), ERROR_SUCCESS);
    }
}

// Builds the bytes of a UTF-16LE file: the mark FF FE, then each unit with its low byte first, so
// "é" (U+00E9) becomes E9 00.
std::string utf16WithBom(std::string_view text)
{
    std::string bytes("\xFF\xFE", 2);
    for (const char16_t c : kf::core::utf8ToUtf16(text)) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// One version 5 text holds a comment, the default value, continued lines and CR LF ends, in UTF-16
// with its mark; a short REGEDIT4 text has plain bytes and LF ends. The expected data is the
// stored form, UTF-8 with a closing zero.
TEST(RegFile, ReadsRegeditFilesOfBothVersions)
{
    const RegFile v5 = parseRegFile(utf16WithBom("Windows Registry Editor Version 5.00\r\n\r\n"
                                                 "; a comment\r\n"
                                                 "[HKEY_CURRENT_USER\\Software\\Parsed]\r\n"
                                                 "@=\"Default\"\r\n"
                                                 "\"Path\"=hex(2):25,00,41,00,\\\r\n"
                                                 "  00,00\r\n"
                                                 "\"Level\"=dword:0000000A\r\n"
                                                 "\"Bytes\"=hex:01,02,\\\r\n"
                                                 "  03\r\n"
                                                 "\"Pair\"=hex(1):3d,d8,e0,dc,00,00\r\n"));
    EXPECT_EQ(v5.format, RegFileFormat::Version5);
    ASSERT_EQ(v5.sections.size(), 1u);
    EXPECT_EQ(v5.sections[0].keyPath, "HKEY_CURRENT_USER\\Software\\Parsed");
    const auto& values = v5.sections[0].values;
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0].name, "");
    EXPECT_EQ(values[0].data, bytesOf(std::string_view("Default\0", 8)));
    EXPECT_EQ(values[1].type, REG_EXPAND_SZ);
    // The six bytes come from two lines joined at the backslash: 25,00,41,00,00,00 is "%", "A" and
    // the zero, stored as the three bytes 25 41 00.
    EXPECT_EQ(values[1].data, bytesOf(std::string_view("%A\0", 3)));
    // The digits after dword: are hexadecimal, so 0000000A is 10.
    EXPECT_EQ(values[2].dword(), 10u);
    EXPECT_EQ(values[3].data, (std::vector<std::uint8_t>{1, 2, 3}));
    // The units D83D and DCE0 together are U+1F4E0, which takes four bytes in UTF-8; converting
    // them one by one would give two broken characters.
    EXPECT_EQ(values[4].data, bytesOf(std::string_view("\xF0\x9F\x93\xA0\0", 5))) << "a surrogate pair: one character";

    // The same hex(2) mark as above, but here each byte is one byte of text, with no second byte
    // per character.
    const RegFile v4 = parseRegFile("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\X]\n\"E\"=hex(2):25,41,00\n");
    EXPECT_EQ(v4.format, RegFileFormat::Regedit4);
    EXPECT_EQ(v4.sections.at(0).values.at(0).data, bytesOf(std::string_view("%A\0", 3))) << "REGEDIT4 keeps bytes";
}

// The std::string fill constructor repeats a single char; path parts and characters of several
// bytes need this.
std::string repeat(std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A UTF-16 LE file whose third line names a value with a high surrogate that has no low one after it.
std::string loneSurrogateFile()
{
    // The file is put together from three pieces, because utf16WithBom takes UTF-8 and a lone
    // surrogate has no form there.
    std::string bytes = utf16WithBom("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n\"a");
    bytes += std::string("\x3D\xD8", 2);  // U+D83D
    // Cuts off the mark of the second piece, which would otherwise stand in the middle of the file
    // as a character of the name.
    return bytes + utf16WithBom("\"=dword:1\r\n").substr(2);
}

// Each text has one fault and must be refused with ERROR_INVALID_DATA and a message that starts
// with the number of the line. Deletion entries are among them: they are refused, not skipped.
TEST(RegFile, RefusesBadLinesNamingTheLine)
{
    struct BadCase {
        const char* why;
        std::string text;
        // Counted from 1, and matched against the start of the message.
        int line;
    };
    const std::string head = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\n";
    const BadCase cases[] = {
        {"no header", "[HKEY_CURRENT_USER\\X]\n", 1},
        {"a value before any section", "REGEDIT4\n\"a\"=\"b\"\n", 2},
        {"unterminated quote", head + "\"a\"=\"b\n", 3},
        {"unquoted name", head + "a=\"b\"\n", 3},
        {"backslash before another character", head + "\"a\"=\"C:\\dir\"\n", 3},
        {"dword with a letter past F", head + "\"a\"=dword:0000000g\n", 3},
        {"dword of nine digits", head + "\"a\"=dword:123456789\n", 3},
        {"not a hex byte", head + "\"a\"=hex:01,1g\n", 3},
        {"UTF-16 text of odd length", head + "\"a\"=hex(2):41\n", 3},
        {"continued past the end", head + "\"a\"=hex:01,\\\n", 3},
        {"type word in capitals", head + "\"a\"=DWORD:1\n", 3},
        {"key deletion", head + "[-HKEY_CURRENT_USER\\Y]\n", 3},
        {"value deletion", head + "\"a\"=-\n", 3},
        // A name is stored up to its first NUL: the file would write a value other than the one it shows.
        {"NUL inside a quoted value name", head + std::string("\"na\0me\"=\"x\"\n", 11), 3},
        {"NUL inside a key path", head + std::string("[HKEY_CURRENT_USER\\N\0ul]\n", 25), 3},
        {"NUL on a continuation line", head + std::string("\"a\"=hex:01,\\\n 0\0" "2\n", 18), 4},
        {"Latin-1 byte in a value name", head + "\"caf\xE9\"=\"x\"\n", 3},
        {"Latin-1 byte in a key path", head + "[HKEY_CURRENT_USER\\Caf\xE9]\n", 3},
        {"Latin-1 byte in a text", head + "\"a\"=\"caf\xE9\"\n", 3},
        {"surrogate written as UTF-8", head + "\"\xED\xA0\x80\"=\"x\"\n", 3},
        {"UTF-16 file with a lone surrogate in a name", loneSurrogateFile(), 3},
        // A surrogate without its partner has no UTF-8 form; decoded, it would be stored as U+FFFD.
        {"lone high surrogate in hex(1) text", head + "\"b\"=hex(1):00,d8,41,00,00,00\n", 3},
        {"lone low surrogate in hex(2) text", head + "\"b\"=hex(2):41,00,00,dc,00,00\n", 3},
        {"surrogates in the wrong order in hex(7) text", head + "\"b\"=hex(7):00,dc,3d,d8,00,00,00,00\n", 3},
        {"high surrogate ending continued hex(1) text", head + "\"a\"=dword:1\n\"b\"=hex(1):41,00,\\\n 3d,d8\n", 4},
        {"empty key name inside the path", head + "[HKEY_CURRENT_USER\\A\\\\B]\n", 3},
        {"key name of 256 characters", head + "[HKEY_CURRENT_USER\\" + std::string(256, 'k') + "]\n", 3},
        {"key name of 128 two-unit characters", head + "[HKEY_CURRENT_USER\\" + repeat("\xF0\x9F\x93\xA0", 128) + "]\n", 3},
        {"key path of 513 levels", head + "[HKEY_CURRENT_USER" + repeat("\\k", 513) + "]\n", 3},
        {"value name of 16384 characters", head + "\"" + std::string(16384, 'v') + "\"=dword:1\n", 3},
        {"empty byte in a hex list", head + "\"a\"=hex:01,,02\n", 3},
        {"hex list ending in a comma", head + "\"a\"=hex:01,02,\n", 3},
        {"three digits in a hex byte", head + "\"a\"=hex:01,\\\n  023\n", 3},
        {"blank inside a hex byte", head + "\"a\"=hex:0 1\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            parseRegFile(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const kf::core::HResultError& e) {
            EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
            EXPECT_TRUE(std::string(e.what()).starts_with("line " + std::to_string(c.line) + ":")) << e.what();
        }
    }
}

// Another reader's parsed text meets the same limits as an export file: the fault names its section and value.
TEST(RegFile, FindsTheFirstFaultOfAParsedFile)
{
    // Builds text the way it is stored, with its closing zero, so that a case has just the fault
    // it names. The case without the zero is written out by hand for that reason.
    const auto text = [](std::string_view s) {
        Value v{"v", REG_SZ, {s.begin(), s.end()}};
        v.data.push_back(0);
        return v;
    };
    struct FaultCase {
        const char* why;
        RegFileSection section;
        // The index of the value the fault must name, within its section.
        std::optional<std::size_t> value;  // none: the key path
        bool faulty;
    };
    // The first case has no fault and guards against a check that refuses everything. In the case
    // of the long value name a good value comes first, so the expected index is 1 and an answer
    // fixed at 0 would fail.
    const FaultCase cases[] = {
        {"within every limit", {"HKEY_CURRENT_USER\\A\\B", {text("x"), {"n", REG_DWORD, {1, 0, 0, 0}}}}, {}, false},
        {"empty key name", {"HKEY_CURRENT_USER\\A\\\\B", {}}, {}, true},
        {"key name of 256 characters", {"HKEY_CURRENT_USER\\" + std::string(256, 'k'), {}}, {}, true},
        {"key path of 513 levels", {"HKEY_CURRENT_USER" + repeat("\\k", 513), {}}, {}, true},
        {"NUL in a key path", {std::string("HKEY_CURRENT_USER\\a\0b", 21), {}}, {}, true},
        {"value name of 16384 characters", {"HKEY_CURRENT_USER\\A", {text("x"), {std::string(16384, 'v'), REG_DWORD, {0, 0, 0, 0}}}}, 1, true},
        {"invalid UTF-8 in a text", {"HKEY_CURRENT_USER\\A", {text("caf\xE9")}}, 0, true},
        {"NUL inside a text", {"HKEY_CURRENT_USER\\A", {text(std::string_view("a\0b", 3))}}, 0, true},
        {"text without its zero", {"HKEY_CURRENT_USER\\A", {{"v", REG_SZ, {'a'}}}}, 0, true},
        {"surrogate written as UTF-8 in a name", {"HKEY_CURRENT_USER\\A", {{"\xED\xA0\x80", REG_DWORD, {0, 0, 0, 0}}}}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RegFile file;
        // A sound section goes first, so the faulty one has index 1 and the check has to move past
        // a good section to find it.
        file.sections.push_back({"HKEY_CURRENT_USER\\Fine", {text("ok")}});
        file.sections.push_back(c.section);
        const auto fault = findRegFileFault(file);
        ASSERT_EQ(fault.has_value(), c.faulty);
        // Nothing to look at for the case without a fault; the assertion above has already matched
        // it.
        if (!fault) continue;
        EXPECT_EQ(fault->section, 1u);
        EXPECT_EQ(fault->value, c.value);
        EXPECT_FALSE(fault->what.empty());
    }
}

// Checks where a hex list may be broken and where blanks may stand: around a byte, and on either
// side of a continuation, but not inside a byte, which the refused cases above cover.
TEST(RegFile, HexListsReadAsTheirLinesJoined)
{
    struct HexCase {
        const char* why;
        // Everything after the equals sign, including line breaks within the list.
        std::string list;
        std::vector<std::uint8_t> bytes;
    };
    const HexCase cases[] = {
        {"one line", "hex:01,ff,A0", {0x01, 0xFF, 0xA0}},
        {"blanks around bytes", "hex: 1 ,\t2 , 3", {1, 2, 3}},
        {"continued after a comma", "hex:01,02,\\\n  03,04", {1, 2, 3, 4}},
        {"continued before a comma", "hex:01\\\n  ,02", {1, 2}},
        {"continuation with CR LF and blanks", "hex:01, \\\r\n\t02\r", {1, 2}},
        {"empty list", "hex:", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The second entry shows where the reader stopped: if it ended the list too early or ran
        // on into the next line, "after" would be missing or spoiled. In the case that ends in CR,
        // the LF added here completes the line end.
        const RegFile file = parseRegFile("REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"v\"=" + c.list + "\n\"after\"=dword:1\n");
        ASSERT_EQ(file.sections.at(0).values.size(), 2u);
        EXPECT_EQ(file.sections[0].values[0].data, c.bytes);
        EXPECT_EQ(file.sections[0].values[1].name, "after") << "the next entry starts after the list";
    }
}

// The accepting side of the limits whose first refused sizes are tested above: 255 units in a key
// name, 512 levels and 16383 units in a value name.
TEST_F(RegistryTest, NamesUpToTheRegistryLimitsImport)
{
    const std::string longKey(255, 'k');
    // "Software" is the first level and the 511 repeats make up the rest.
    const std::string deepPath = "Software" + repeat("\\d", 511);  // 512 levels below the root
    const std::string longValueName(16383, 'v');
    // 127 characters of two units and one of a single unit: 254 + 1 = 255. In UTF-8 this takes 509
    // bytes, so a limit counted in bytes would refuse it.
    const std::string wideKey = repeat("\xF0\x9F\x93\xA0", 127) + "x";  // 255 UTF-16 units
    importRegFile(parseRegFile("Windows Registry Editor Version 5.00\n"
                               "[HKEY_CURRENT_USER\\Software\\" + longKey + "]\n\"" + longValueName + "\"=dword:5\n"
                               "[HKEY_CURRENT_USER\\Software\\" + wideKey + "]\n@=\"w\"\n"
                               "[HKEY_CURRENT_USER\\" + deepPath + "]\n@=\"deep\"\n"));
    // Reading back by the full names shows that none was cut on its way into the database.
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, "Software\\" + longKey).readDword(longValueName), 5u);
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, "Software\\" + wideKey).readString(""), "w");
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, deepPath).readString(""), "deep");
}

// Both files start with a section that could be written, and the fault comes after it. That
// earlier key must be missing afterwards, so an import that writes section by section as it reads
// would fail here.
TEST_F(RegistryTest, ImportOfABadFileWritesNothing)
{
    const fs::path file = root.path() / "bad.reg";
    kf::testing::writeTestFile(file, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Good]\n\"a\"=dword:1\n\n"
                                     "[HKEY_CURRENT_USER\\Software\\Bad]\n\"b\"=dword:zz\n");
    const ToolResult result = runKfreg({"import", file.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("line 7"), std::string::npos) << result.err;
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, "Software\\Good"));

    kf::testing::writeTestFile(file, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Good]\n\"a\"=dword:1\n\n"
                                     "[HKEY_CURRENT_CONFIG\\Software]\n\"b\"=dword:2\n");
    EXPECT_EQ(runKfreg({"import", file.string()}).status, 1) << "a root this registry does not have";
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, "Software\\Good"));
}

// The import touches the user's and the machine's databases before it fails, so undoing it in just
// one of them would leave the other changed. Changed values, added values and new keys are each
// checked.
TEST_F(RegistryTest, ImportThatFailsWhileWritingLeavesBothDatabasesAsTheyWere)
{
    // The two databases start with different numbers, so that a mix-up between them would show
    // too.
    Key::create(HKEY_CURRENT_USER, "Software\\Kept").writeDword("Before", 1);
    Key::create(HKEY_LOCAL_MACHINE, "Software\\Kept").writeDword("Before", 2);
    struct FailCase {
        const char* why;
        std::string failingSection;
    };
    // Lines that read without fault but name a place where this registry cannot write, so the
    // failure comes during the writing.
    const FailCase cases[] = {
        {"another user's key below HKEY_USERS", "[HKEY_USERS\\S-1-5-18\\Software\\X]\n\"v\"=dword:1\n"},
        {"a root's own value cannot be created below HKEY_USERS", "[HKEY_USERS]\n\"v\"=dword:1\n"},
    };
    const fs::path file = root.path() / "partly-bad.reg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Sections of both databases come first; the last one fails only when it is written.
        kf::testing::writeTestFile(file, "Windows Registry Editor Version 5.00\n\n"
                                         "[HKEY_LOCAL_MACHINE\\Software\\Kept]\n\"Before\"=dword:00000063\n\"New\"=\"m\"\n\n"
                                         "[HKEY_CURRENT_USER\\Software\\Kept]\n\"Before\"=dword:00000063\n\n"
                                         "[HKEY_CURRENT_USER\\Software\\Fresh\\Deep]\n\"a\"=\"b\"\n\n" +
                                             c.failingSection);
        const ToolResult result = runKfreg({"import", file.string()});
        EXPECT_EQ(result.status, 1) << result.err;
        // The file sets this value to hexadecimal 63, so 99 here would mean that the import was
        // not undone.
        EXPECT_EQ(Key::open(HKEY_CURRENT_USER, "Software\\Kept").readDword("Before"), 1u);
        EXPECT_EQ(Key::open(HKEY_LOCAL_MACHINE, "Software\\Kept").readDword("Before"), 2u);
        EXPECT_FALSE(Key::open(HKEY_LOCAL_MACHINE, "Software\\Kept").readValue("New"));
        // Looks for the upper key and not for "Deep", because keys made on the way have to go as
        // well.
        EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, "Software\\Fresh")) << "keys created by the import are gone too";
    }
    // The same file without its failing section goes in whole.
    kf::testing::writeTestFile(file, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Kept]\n\"New\"=\"m\"\n"
                                     "[HKEY_CURRENT_USER\\Software\\Fresh\\Deep]\n\"a\"=\"b\"\n");
    // Shows that the sections themselves can be imported, so the refusals above were due to the
    // failing section.
    ASSERT_EQ(runKfreg({"import", file.string()}).status, 0);
    EXPECT_EQ(Key::open(HKEY_LOCAL_MACHINE, "Software\\Kept").readString("New"), "m");
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, "Software\\Fresh\\Deep").readString("a"), "b");
}

// Kills the importer while its writes are under way, then opens the database as the next program
// would. The file must have gone in whole or not at all, and what was there before must still be
// there.
TEST_F(RegistryTest, KilledImportLeavesNothingOfTheFile)
{
    // Enough keys that the import is still writing when its log has grown past a megabyte.
    constexpr int kKeys = 100000;
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < kKeys; ++i)
        text += "[HKEY_CURRENT_USER\\Software\\Bulk\\K" + std::to_string(i) + "]\n\"v\"=dword:" + std::to_string(i % 10) + "\n";
    const fs::path file = root.path() / "bulk.reg";
    kf::testing::writeTestFile(file, text);
    // K1 is also in the file, but the value "old" is not, so it has to survive whether or not the
    // import was completed.
    Key::create(HKEY_CURRENT_USER, "Software\\Bulk\\K1").writeDword("old", 7);
    // With no connection left in this process, the log whose size is watched below is the
    // importer's.
    closeDatabases();

    const int importer = kf::testing::startProgram({KFREG_PATH, "import", file.string()});
    ASSERT_GT(importer, 0);
    const fs::path log = userDatabasePath() + "-wal";
    bool ended = false;
    // Waits for the log to pass 1 MiB, looking every millisecond. As long as the log does not
    // exist, file_size sets error and the loop goes on.
    for (;;) {
        std::error_code error;
        const auto size = fs::file_size(log, error);
        if (!error && size > (1u << 20)) break;
        int status = 0;
        // WNOHANG makes this a look and not a wait. When it succeeds the process has been reaped
        // and its number may be used again.
        if (::waitpid(importer, &status, WNOHANG) == importer) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Has to stand before the kill, as an importer that has ended is no longer there to receive
    // the signal.
    ASSERT_FALSE(ended) << "the import ended before it could be killed";
    ::kill(importer, SIGKILL);
    // Confirms that the signal ended the importer, with status 128 + 9 = 137.
    EXPECT_EQ(kf::testing::waitProgram(importer), 128 + SIGKILL);

    const auto bulk = Key::open(HKEY_CURRENT_USER, "Software\\Bulk");
    const auto names = bulk.subkeyNames();
    // One name is the K1 from before the import. The full number means that the import was
    // committed just before the signal; K1 is one of the 100000, so the total is not one higher. A
    // number in between is a partly written file.
    EXPECT_TRUE(names.size() == 1 || names.size() == kKeys) << names.size() << " of " << kKeys << " keys written";
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, "Software\\Bulk\\K1").readDword("old"), 7u);
}

// What kfreg set stores, kfreg export writes and kfreg import reads back; a name or path past the
// registry's limits is refused, naming the limit, and nothing of it is written.
TEST_F(RegistryTest, KfregSetHoldsNamesToTheLimitsThatImportKeeps)
{
    const std::string key = "HKCU\\Software\\Set";
    const std::string below = key + "\\";
    struct SetCase {
        const char* why;
        std::string key;
        std::string value;
        // A part of the error text that must appear, with the length that was found.
        const char* refusal;  // empty: stored
    };
    // Pairs the largest size that is stored with the first one refused, and adds sizes far beyond.
    // The key already has two levels below the root, "Software" and "Set", so 510 more make 512
    // and 511 make 513.
    const SetCase cases[] = {
        {"key name of 255 characters", below + std::string(255, 'k'), "v", ""},
        {"key name of 256 characters", below + std::string(256, 'k'), "v", "a key name of 256 characters (at most 255)"},
        {"key name of 100,000 characters", below + std::string(100000, 'k'), "v", "a key name of 100000 characters"},
        {"value name of 16383 characters", key, std::string(16383, 'v'), ""},
        {"value name of 16384 characters", key, std::string(16384, 'v'), "a value name of 16384 characters (at most"},
        {"value name of 20,000 characters", key, std::string(20000, 'v'), "a value name of 20000 characters"},
        {"512 levels below the root", key + repeat("\\d", 510), "v", ""},
        {"513 levels below the root", key + repeat("\\d", 511), "v", "a key path of more than 512 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolResult result = runKfreg({"set", c.key, c.value, "REG_SZ", "x"});
        const std::string& err = result.err;
        // Such an error may repeat a name of 100,000 characters, so failures show the last 200
        // characters. The min keeps the start from going below zero when the text is shorter.
        const std::string errorEnd = err.substr(err.size() - std::min(err.size(), std::size_t{200}));
        // The first character of refusal is zero when it is empty, which selects the expected
        // status 0.
        EXPECT_EQ(result.status, *c.refusal ? 1 : 0) << errorEnd;
        if (*c.refusal) {
            EXPECT_NE(err.find(c.refusal), std::string::npos) << "the error names the limit: " << errorEnd;
        }
    }

    const fs::path file = root.path() / "limits.reg";
    // Takes the stored cases through a file and back, so a name that set accepts but import
    // refuses would fail here.
    ASSERT_EQ(runKfreg({"export", key, file.string()}).status, 0);
    ASSERT_EQ(runKfreg({"delete", key}).status, 0);
    const ToolResult imported = runKfreg({"import", file.string()});
    ASSERT_EQ(imported.status, 0) << imported.err.substr(0, 300);
    const Key set = Key::open(HKEY_CURRENT_USER, "Software\\Set");
    // Of the long key names just the one with 255 characters is there; the refused ones were not
    // cut short and stored either.
    EXPECT_EQ(set.subkeyNames(), (std::vector<std::string>{"d", std::string(255, 'k')}));
    ASSERT_EQ(set.values().size(), 1u);
    EXPECT_EQ(set.values()[0].name, std::string(16383, 'v'));
    // The deepest key, at level 512, still has its value after the round trip.
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, "Software\\Set" + repeat("\\d", 510)).readString("v"), "x");
}

// A program's resident memory in kB, 0 when it cannot be read.
long residentKb(int pid)
{
    // The first two numbers in statm are the total and the resident size in pages. With pages of
    // 4096 bytes, 250 resident pages give 250 * 4 = 1000 kB.
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    // The zeros matter: when the file cannot be opened, the reads below leave both unchanged.
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// How a watched kfreg run ended: on its own, or killed for holding too much memory or running too long.
// The memory is the program's resident size, looked at every few milliseconds while it runs (the usage
// figures after its end would count the test process it was forked from).
struct WatchedRun {
    // When true, status is the result and killedFor is empty; when false, killedFor says why and
    // status stays -1.
    bool ended = false;
    int status = -1;
    std::string killedFor;
};

// Starts kfreg and looks at it every 5 ms until it ends or passes one of the two bounds, so a tool
// that hangs or eats memory fails one check and does not block the whole test run.
WatchedRun runKfregWatched(const std::vector<std::string>& args, long memoryLimitKb, std::chrono::seconds timeLimit)
{
    std::vector<std::string> argv{KFREG_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    WatchedRun run;
    const int pid = kf::testing::startProgram(argv);
    if (pid <= 0) {
        run.killedFor = "it could not be started";
        return run;
    }
    // The steady clock does not jump when the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = 0;
    for (;;) {
        // Asked before the bounds are looked at, so a run that has already ended is not reported
        // as killed.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.ended = true;
            // The same form as a shell uses: the exit status, or 128 plus the number of the
            // signal.
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return run;
        }
        if (const long resident = residentKb(pid); resident > memoryLimitKb)
            run.killedFor = "it held " + std::to_string(resident) + " kB";
        else if (std::chrono::steady_clock::now() > deadline)
            run.killedFor = "it still ran after " + std::to_string(timeLimit.count()) + " s";
        // The second waitpid, after SIGKILL, waits without WNOHANG and reaps the process, so no
        // zombie is left behind.
        if (!run.killedFor.empty()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A device or a FIFO never ends: the importer refuses it at once instead of waiting for a writer or
// reading without end.
TEST_F(RegistryTest, KfregImportRefusesWhatIsNotARegularFile)
{
    // The memory bound stands far above what kfreg takes to start (a few MB, more under the sanitizers);
    // the time bound only catches a hang, as a refusal takes milliseconds.
    constexpr long kMemoryLimitKb = 50 * 1024;
    constexpr std::chrono::seconds kHangLimit{30};
    // Nobody opens it for writing, so a plain open for reading would wait for good. /dev/zero is
    // the opposite: it opens at once and its data does not end.
    const fs::path fifo = root.path() / "import.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // If the tool tried to read them, /dev/zero would run into the memory bound and the FIFO into
    // the time bound.
    for (const fs::path& source : {fs::path("/dev/zero"), fifo}) {
        SCOPED_TRACE(source.string());
        const WatchedRun run = runKfregWatched({"import", source.string()}, kMemoryLimitKb, kHangLimit);
        if (!run.ended) {
            ADD_FAILURE() << "killed because " << run.killedFor;
            // Goes on to the next source and skips the second run, which would meet the same hang
            // without the bounds of the watched one.
            continue;
        }
        EXPECT_EQ(run.status, 1);
        // The watched run keeps no output, so the message is taken from a second run, made once
        // the first has ended by itself.
        const ToolResult result = runKfreg({"import", source.string()});
        EXPECT_NE(result.err.find("is not a regular file"), std::string::npos) << result.err;
    }
}

// Follows one key through the commands of the tool and pins down the exact output, as scripts may
// depend on it. Status 1 stands for a request that failed, 2 for a command line that cannot be
// carried out as written.
TEST_F(RegistryTest, KfregReadsWritesDumpsAndDeletes)
{
    const auto run = [&](std::vector<std::string> args) { return runKfreg(args); };
    const std::string key = "HKCU\\Software\\Tool";
    // The arguments are key, value name, type and text. An empty name means the default value, and
    // in a list a backslash followed by 0 separates the entries.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"set", key, "Name", "REG_SZ", "Scanner One"},
             {"set", key, "Level", "REG_DWORD", "0x0a"},
             {"set", key, "List", "REG_MULTI_SZ", "a\\0b"},
             {"set", key, "Blob", "REG_BINARY", "01,ff"},
             {"set", key, "", "REG_EXPAND_SZ", "%TEMP%"},
             {"set", key + "\\Sub", "X", "REG_DWORD", "1"},
         })
        ASSERT_EQ(run(args).status, 0) << args[2];

    EXPECT_EQ(run({"get", key, "Name"}).out, "Scanner One\n");
    // The value was stored as "Level": names are found without regard to case. Numbers are printed
    // in decimal, so 0x0a comes back as 10.
    EXPECT_EQ(run({"get", key, "level"}).out, "10\n");
    EXPECT_EQ(run({"get", key, "List"}).out, "a\nb\n");
    EXPECT_EQ(run({"get", key, "Blob"}).out, "01 ff\n");
    // Without a name, get reads the default value, and the text is printed as stored, with %TEMP%
    // not expanded.
    EXPECT_EQ(run({"get", key}).out, "%TEMP%\n");
    // Values appear in the order in which they were set, with the default value written as @. The
    // subkey follows its parent as a section of its own, and a blank line closes each section.
    EXPECT_EQ(run({"dump", key}).out, "[HKEY_CURRENT_USER\\Software\\Tool]\n"
                                      "\"Name\" = REG_SZ \"Scanner One\"\n"
                                      "\"Level\" = REG_DWORD 0x0000000a (10)\n"
                                      "\"List\" = REG_MULTI_SZ \"a\" \"b\"\n"
                                      "\"Blob\" = REG_BINARY hex: 01 ff\n"
                                      "@ = REG_EXPAND_SZ \"%TEMP%\"\n"
                                      "\n"
                                      "[HKEY_CURRENT_USER\\Software\\Tool\\Sub]\n"
                                      "\"X\" = REG_DWORD 0x00000001 (1)\n"
                                      "\n");

    // With a name, delete removes that value alone; without one, as two lines below, the key goes
    // together with "Sub".
    EXPECT_EQ(run({"delete", key, "Level"}).status, 0);
    EXPECT_EQ(run({"get", key, "Level"}).status, 1);
    EXPECT_EQ(run({"delete", key}).status, 0);
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, "Software\\Tool"));
    EXPECT_EQ(run({"get", key, "Name"}).status, 1);

    struct UsageCase {
        const char* why;
        std::vector<std::string> args;
    };
    // The number is 2 to the power of 32, one more than a REG_DWORD can hold, and three hex digits
    // do not make whole bytes. Deleting a whole root is refused here as well, before anything is
    // removed.
    const UsageCase usage[] = {
        {"no command", {}},
        {"unknown type", {"set", key, "v", "REG_BOGUS", "1"}},
        {"number beyond 32 bits", {"set", key, "v", "REG_DWORD", "4294967296"}},
        {"odd hex digits", {"set", key, "v", "REG_BINARY", "012"}},
        {"no root", {"get", "Software\\Tool"}},
        {"a whole root", {"delete", "HKCU"}},
    };
    for (const auto& c : usage) EXPECT_EQ(run(c.args).status, 2) << c.why;
    // The key was deleted above, so a refused set that first created its key would be found here.
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, "Software\\Tool")) << "refused commands write nothing";
}

} // namespace
