// The registry's export text and the kfreg tool, run as a real program.
#include "RegistryFixture.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/RegFileTransfer.h"
#include "platform/core/testing/Programs.h"

#include <filesystem>

using namespace kf::registry;
using kf::registry::testing::bytesOf;
using kf::registry::testing::RawValue;
using kf::registry::testing::readRaw;
using kf::registry::testing::writeRaw;
namespace fs = std::filesystem;

namespace {

using RegistryTest = kf::registry::testing::RegistryTest;

using ToolResult = kf::testing::ProgramRun;

ToolResult runKfreg(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{KFREG_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return kf::testing::runProgramCapturing(argv);
}

struct TypedValue {
    const char* why;
    const char* name;
    DWORD type;
    std::vector<std::uint8_t> data;
};

std::vector<TypedValue> everyKindOfValue()
{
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
        EXPECT_NE(text.find(version5 ? "\"Path\"=hex(2):25,00,54,00" : "\"Path\"=hex(2):25,54,45"), std::string::npos)
            << "expandable text is UTF-16LE in version 5 files only\n" << text;

        ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\RoundTrip"), ERROR_SUCCESS);
        const ToolResult imported = runKfreg({"import", file.string()});
        ASSERT_EQ(imported.status, 0) << imported.err;

        Key key = Key::open(HKEY_CURRENT_USER, "Software\\RoundTrip");
        for (const auto& v : values)
            EXPECT_EQ(readRaw(key.handle(), v.name), (RawValue{ERROR_SUCCESS, v.type, v.data})) << v.why;
        EXPECT_EQ(key.values().size(), values.size());
        EXPECT_EQ(key.subkeyNames(), (std::vector<std::string>{"Empty Key", "Sub"}));
        EXPECT_EQ(Key::open(key.handle(), "Sub\\Deeper").readDword("Depth"), 2u);
        ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\RoundTrip"), ERROR_SUCCESS);
    }
}

std::string utf16WithBom(std::string_view text)
{
    std::string bytes("\xFF\xFE", 2);
    for (const char16_t c : kf::core::utf8ToUtf16(text)) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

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
                                                 "  03\r\n"));
    EXPECT_EQ(v5.format, RegFileFormat::Version5);
    ASSERT_EQ(v5.sections.size(), 1u);
    EXPECT_EQ(v5.sections[0].keyPath, "HKEY_CURRENT_USER\\Software\\Parsed");
    const auto& values = v5.sections[0].values;
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].name, "");
    EXPECT_EQ(values[0].data, bytesOf(std::string_view("Default\0", 8)));
    EXPECT_EQ(values[1].type, REG_EXPAND_SZ);
    EXPECT_EQ(values[1].data, bytesOf(std::string_view("%A\0", 3)));
    EXPECT_EQ(values[2].dword(), 10u);
    EXPECT_EQ(values[3].data, (std::vector<std::uint8_t>{1, 2, 3}));

    const RegFile v4 = parseRegFile("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\X]\n\"E\"=hex(2):25,41,00\n");
    EXPECT_EQ(v4.format, RegFileFormat::Regedit4);
    EXPECT_EQ(v4.sections.at(0).values.at(0).data, bytesOf(std::string_view("%A\0", 3))) << "REGEDIT4 keeps bytes";
}

TEST(RegFile, RefusesBadLinesNamingTheLine)
{
    struct BadCase {
        const char* why;
        std::string text;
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

TEST_F(RegistryTest, KfregReadsWritesDumpsAndDeletes)
{
    const auto run = [&](std::vector<std::string> args) { return runKfreg(args); };
    const std::string key = "HKCU\\Software\\Tool";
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
    EXPECT_EQ(run({"get", key, "level"}).out, "10\n");
    EXPECT_EQ(run({"get", key, "List"}).out, "a\nb\n");
    EXPECT_EQ(run({"get", key, "Blob"}).out, "01 ff\n");
    EXPECT_EQ(run({"get", key}).out, "%TEMP%\n");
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

    EXPECT_EQ(run({"delete", key, "Level"}).status, 0);
    EXPECT_EQ(run({"get", key, "Level"}).status, 1);
    EXPECT_EQ(run({"delete", key}).status, 0);
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, "Software\\Tool"));
    EXPECT_EQ(run({"get", key, "Name"}).status, 1);

    struct UsageCase {
        const char* why;
        std::vector<std::string> args;
    };
    const UsageCase usage[] = {
        {"no command", {}},
        {"unknown type", {"set", key, "v", "REG_BOGUS", "1"}},
        {"number beyond 32 bits", {"set", key, "v", "REG_DWORD", "4294967296"}},
        {"odd hex digits", {"set", key, "v", "REG_BINARY", "012"}},
        {"no root", {"get", "Software\\Tool"}},
        {"a whole root", {"delete", "HKCU"}},
    };
    for (const auto& c : usage) EXPECT_EQ(run(c.args).status, 2) << c.why;
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, "Software\\Tool")) << "refused commands write nothing";
}

} // namespace
