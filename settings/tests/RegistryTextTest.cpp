// Registry text: how entries are read, what is skipped and what refuses the whole text, and the import
// into a real registry below a temporary KEYFOLD_ROOT, compared with "kfreg export" of the user's hive.
#include "settings/ProductKey.h"
#include "settings/ProfileTemplate.h"
#include "settings/RegistryText.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/SmallDisk.h"
#include "platform/registry/RegFileTransfer.h"
#include "platform/registry/tests/RegistryFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace kf::settings;
using kf::registry::Key;
using kf::registry::Value;
namespace fs = std::filesystem;

namespace {

using RegistryTextTest = kf::registry::testing::RegistryTest;

const std::string kScanner = productPath("Scanner");
// The trees handed to each import as its limits, named without the hive. The roots in
// importTemplate point at the same two keys, so both places have to change together.
const std::vector<std::string> kScannerTrees = {kScanner, productPath("LinkProfiles")};

// KF_TEST_DATA has to be set by whatever starts the tests: std::getenv answers null for an unset
// variable, and a path cannot be built from that.
fs::path testData(std::string_view name) { return fs::path(std::getenv("KF_TEST_DATA")) / name; }

// The kfreg program writes the export in a process of its own, so a comparison sees what is stored
// and not what this process holds in memory. Each call overwrites hkcu.reg; only the returned
// strings can be compared with each other.
std::string exportUser(const fs::path& folder)
{
    const fs::path file = folder / "hkcu.reg";
    const auto run = kf::testing::runProgramCapturing({KFREG_PATH, "export", "HKEY_CURRENT_USER", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return kf::core::readFile(file);
}

// Reads, expands for the scanner "Scanner" and imports a template file as a generation does; the error
// text, or empty when it went in.
std::string importTemplate(const fs::path& file, const std::vector<TemplateLink>& links = {})
{
    // Reading, expanding and importing all stand in the try block, so the caller gets the message
    // of whichever step refused the file. Exceptions of other types pass through and fail the
    // test.
    try {
        TemplateInputs inputs;
        inputs.links = links;
        inputs.roots = TemplateRoots{"HKEY_CURRENT_USER\\" + kScanner, "HKEY_CURRENT_USER\\" + productPath("LinkProfiles"), ""};
        const auto expanded = expandProfileTemplate(readProfileTemplate(file), inputs);
        fs::path temp;
        if (!GetDefaultsTempFile(temp)) return "no temporary file";
        kf::core::writeFileAtomically(temp, expanded.text);
        RegistryText(temp, kScannerTrees).Import();
        return {};
    } catch (const kf::core::HResultError& e) {
        return e.what();
    }
}

// The first value of that name in any section, compared with case, or null. The pointer leads into
// parsed and is good only as long as that lives.
const Value* findValue(const ParsedRegistryText& parsed, std::string_view name)
{
    for (const auto& section : parsed.file.sections)
        for (const auto& value : section.values)
            if (value.name == name) return &value;
    return nullptr;
}

// Registry data holds a dword low byte first: 0x30C082 gives 82 C0 30 00.
std::vector<std::uint8_t> dwordBytes(DWORD v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// The closing zero byte counts as part of the data, so the empty text is one byte long.
std::vector<std::uint8_t> textBytes(std::string_view text)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

TEST(RegistryText, ReadsEntriesAsACommonIniReaderDoes)
{
    struct EntryCase {
        const char* why;
        const char* line;
        const char* name;          // of the stored value; nullptr: skipped with a warning
        DWORD type;
        std::vector<std::uint8_t> data;
    };
    // Just the outer pair of quotes is taken off and nothing is unescaped, so "a"b" gives a"b. In
    // hex:1, 2f ,,0A the blanks go and the empty item between the commas is dropped, which leaves
    // 01 2F 0A. A row with a null name expects its line to be skipped while the section itself
    // stays.
    const EntryCase cases[] = {
        {"quoted name", "\"Level\"=dword:0000000a", "Level", REG_DWORD, dwordBytes(10)},
        {"unquoted name names the same value", "Level=dword:0000000a", "Level", REG_DWORD, dwordBytes(10)},
        {"upper-case digits", "\"F\"=dword:0030C082", "F", REG_DWORD, dwordBytes(0x30C082)},
        {"lower-case digits", "\"F\"=dword:0030c082", "F", REG_DWORD, dwordBytes(0x30C082)},
        {"fewer than eight digits", "\"F\"=dword:a", "F", REG_DWORD, dwordBytes(10)},
        {"two backslashes stay two", "\"P\"=\"C:\\\\dir\"", "P", REG_SZ, textBytes("C:\\\\dir")},
        {"no escapes: a quote inside stays", "\"P\"=\"a\"b\"", "P", REG_SZ, textBytes("a\"b")},
        {"blanks around = dropped, inside quotes kept", "  \"S\"  =  \" x \"  ", "S", REG_SZ, textBytes(" x ")},
        {"one quote alone is the empty text", "\"S\"=\"", "S", REG_SZ, textBytes("")},
        {"one quote alone is the empty name", "\"=\"x\"", "", REG_SZ, textBytes("x")},
        {"string type word", "\"S\"=string:a:b", "S", REG_SZ, textBytes("a:b")},
        {"one-digit and blank-padded bytes", "\"B\"=hex:1, 2f ,,0A", "B", REG_BINARY, {0x01, 0x2F, 0x0A}},
        {"empty byte string", "\"B\"=hex:", "B", REG_BINARY, {}},
        {"type word in capitals", "\"F\"=DWORD:0000000a", nullptr, 0, {}},
        {"unknown type word", "\"F\"=hex(2):41,00", nullptr, 0, {}},
        {"neither quote nor colon", "\"F\"=1234", nullptr, 0, {}},
        {"no =", "\"F\" dword:1", nullptr, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto parsed =
            parseRegistryText("; comment\nignored=before any section\n[HKEY_CURRENT_USER\\Software\\X]\n" + std::string(c.line) + "\n",
                              {"Software\\X"});
        ASSERT_EQ(parsed.file.sections.size(), 1u);
        if (!c.name) {
            EXPECT_TRUE(parsed.file.sections[0].values.empty());
            ASSERT_EQ(parsed.warnings.size(), 1u);
            EXPECT_TRUE(parsed.warnings[0].starts_with("line 4:")) << parsed.warnings[0];
            continue;
        }
        EXPECT_TRUE(parsed.warnings.empty());
        const Value* value = findValue(parsed, c.name);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->data, c.data);
    }
}

TEST(RegistryText, SectionsJoinLinesAndRepeatsAndSkipUnknownRoots)
{
    // The last section name differs from the first only in case and continues it, so n=2 replaces
    // N=1 in second place and E is added: B, n, E. The root, in contrast, is compared with case,
    // which is why hkey_current_user is skipped. The blank line among the continued bytes does not
    // end them.
    const std::string lf = "[HKEY_CURRENT_USER\\Software\\X\\A]\n\"B\"=hex:01,02,\\\n  03,04,\\\n\n  05\n\"N\"=dword:1\n"
                           "[hkey_current_user\\Software\\X\\Lower]\n\"L\"=dword:1\n"
                           "[HKEY_CURRENT_CONFIG\\Software\\X]\n\"C\"=dword:1\n"
                           "[NoBackslash]\n\"D\"=dword:1\n"
                           "[HKEY_CURRENT_USER\\software\\x\\a]\n\"n\"=dword:2\n\"E\"=\"e\"\n";
    // The same text with CR LF ends must give the same result: a CR between the backslash and the
    // LF may not hide the continuation.
    std::string crlf;
    for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const auto& text : {lf, crlf}) {
        const auto parsed = parseRegistryText(text, {"Software\\X"});
        ASSERT_EQ(parsed.file.sections.size(), 1u) << "a repeated name continues the section; three are skipped";
        const auto& values = parsed.file.sections[0].values;
        ASSERT_EQ(values.size(), 3u);
        EXPECT_EQ(values[0].data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5})) << "three lines make one byte string";
        EXPECT_EQ(values[1].name, "n") << "the later value wins in its place";
        EXPECT_EQ(values[1].data, dwordBytes(2));
        EXPECT_EQ(values[2].name, "E");
        EXPECT_EQ(parsed.warnings.size(), 3u) << "lower-case root, HKEY_CURRENT_CONFIG, no backslash";
    }
}

TEST_F(RegistryTextTest, ImportsThreeHundredSectionsAndKeepsTheFile)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "[HKEY_CURRENT_USER\\" + kScanner + "\\ScanProfiles\\Configuration number " + std::to_string(i) +
                "]\n\"Index\"=dword:" + std::to_string(i % 10) + "\n";
    ASSERT_GT(text.size(), 5000u * 4) << "the section names alone pass the 5000-byte buffer";
    fs::path temp;
    ASSERT_TRUE(GetDefaultsTempFile(temp));
    EXPECT_TRUE(temp.filename().string().starts_with("~KF"));
    EXPECT_EQ(temp.extension(), ".tmp");
    ASSERT_TRUE(RecordDefaults(text, temp, kScannerTrees));
    EXPECT_EQ(kf::core::readFile(temp), text) << "the file stays in the temporary folder";
    const Key profiles = Key::open(HKEY_CURRENT_USER, kScanner + "\\ScanProfiles");
    EXPECT_EQ(profiles.subkeyNames().size(), 300u);
    EXPECT_EQ(Key::open(profiles.handle(), "Configuration number 299").readDword("Index"), 9u);
}

TEST_F(RegistryTextTest, BadTemplatesAreRefusedWholeAndWriteNothing)
{
    // Without this content an import that clears a key before it fails would go unnoticed, as
    // there would be nothing to lose.
    ASSERT_EQ(importTemplate(kf::core::folderPath(kf::core::Folder::Profiles) / "Noname frontend-tester #1.kf"), "")
        << "a good template sets the stage";
    const std::string before = exportUser(root.path());
    ASSERT_NE(before.find("\"Name\"=\"Scan\""), std::string::npos) << "the stage has content to keep";

    const fs::path big = root.path() / "big.kf";
    {
        // The inner block closes the stream, so the whole text is in the file before it is read. 5
        // << 20 makes 5 MiB of x, which is refused for its size; that row therefore looks for
        // words of the size message and not for a line number.
        std::ofstream out(big, std::ios::binary);
        out << "[%ROOT%\\EventProfiles]\n\"Name\"=\"" << std::string(5 << 20, 'x') << "\"\n";
    }
    struct BadCase {
        fs::path file;
        std::string line;  // the refusal names it
    };
    const BadCase cases[] = {
        {testData("templates/dword-letter.kf"), "line 3"},
        {testData("templates/dword-nine-digits.kf"), "line 3"},
        {testData("templates/dword-no-digit.kf"), "line 3"},
        {testData("templates/hex-three-digits.kf"), "line 3"},
        {testData("templates/hex-no-digit.kf"), "line 3"},
        {testData("templates/hex-continued-at-end.kf"), "line 3"},
        {testData("templates/hex-continued-into-section.kf"), "line 3"},
        {testData("templates/section-without-bracket.kf"), "line 3"},
        {testData("templates/latin1-byte.kf"), "line 3"},
        {testData("templates/nul-byte.kf"), "line 3"},
        {testData("templates/utf16-odd-length.kf"), "line 4"},
        {testData("templates/utf16-lone-surrogate.kf"), "line 3"},
        {testData("templates/machine-classes.kf"), "line 3"},
        {testData("templates/global-settings.kf"), "line 3"},
        {testData("templates/sibling-tree.kf"), "line 3"},
        {testData("templates/dot-dot-key.kf"), "line 3"},
        {testData("templates/dot-key.kf"), "line 3"},
        {testData("templates/empty-key-name.kf"), "line 3"},
        {testData("templates/long-key-name.kf"), "line 3"},
        {testData("templates/control-in-key-name.kf"), "line 3"},
        {big, "bytes, more than a profile template may"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        ASSERT_TRUE(fs::exists(c.file)) << "fixture missing";
        const std::string error = importTemplate(c.file);
        EXPECT_NE(error.find(c.line), std::string::npos) << error;
        EXPECT_EQ(exportUser(root.path()), before);
    }
}

TEST_F(RegistryTextTest, ImportsAMegabyteByteString)
{
    const fs::path file = root.path() / "megabyte.kf";
    {
        std::ofstream out(file, std::ios::binary);
        out << "[%ROOT%\\CalibrationProfiles]\n\"Gamma - 10\"=hex:";
        // A backslash and a new line follow each thousandth byte, 1048 times in all, so joining
        // many lines is tried too. With the 7f behind the loop that makes 1,048,577 bytes, the (1
        // << 20) + 1 below. At three characters a byte the file stays near 3 MiB, less than the 5
        // MiB refused above.
        for (int i = 0; i < (1 << 20); ++i) out << (i % 1000 == 999 ? "7f,\\\n  " : "7f,");
        out << "7f\n";
    }
    ASSERT_EQ(importTemplate(file), "");
    const auto value = Key::open(HKEY_CURRENT_USER, kScanner + "\\CalibrationProfiles").readValue("Gamma - 10");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data.size(), (1u << 20) + 1);
}

TEST_F(RegistryTextTest, LinkWithALineBreakOpensNoSection)
{
    const fs::path file = root.path() / "link.kf";
    kf::testing::writeTestFile(file, "[%ROOT%\\EventProfiles\\Scan]\n\"Link\"=\"%STORAGE%\"\n");
    // Put in as it is, the first LkID would break off the Link entry, open the section Software\X
    // and end in "Owned"="yes", closed by the template's own quote. It is passed over and the
    // second storage link is written.
    const std::vector<TemplateLink> links = {
        {"Evil", "{B}{S}{x}\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n\"Owned\"=\"yes", 0, kLinkTypeStorage},
        {"Folder", "{B}{S}{Folder}", 0, kLinkTypeStorage},
    };
    ASSERT_EQ(importTemplate(file, links), "");
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, "Software\\X"));
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kScanner + "\\EventProfiles\\Scan").readString("Link"), "{B}{S}{Folder}");
}

TEST_F(RegistryTextTest, RecordDefaultsAnswersTheImportAndLeavesTheDatabaseOnAFailedWrite)
{
    // A refused text: false, and the file is kept for a look.
    const fs::path refused = root.path() / "refused.tmp";
    // RecordDefaults writes the text to the file before it imports from there, so the file exists
    // although xyz is no number and the answer is false.
    EXPECT_FALSE(RecordDefaults("[HKEY_CURRENT_USER\\" + kScanner + "\\E]\n\"F\"=dword:xyz\n", refused, kScannerTrees));
    EXPECT_TRUE(fs::exists(refused));
    EXPECT_FALSE(Key::tryOpen(HKEY_CURRENT_USER, kScanner));

    // A write that fails for lack of space, after the first sections were written.
    const fs::path disk = root.path() / "small-disk";
    fs::create_directories(disk);
    const fs::path textFile = root.path() / "full.tmp";  // outside the small disk: only the registry fills it
    const auto run = kf::testing::runOnSmallDisk(disk, 2 << 20, [&] {
        ::setenv("KEYFOLD_ROOT", (disk / "root").c_str(), 1);
        // A database opened earlier would still belong to the old root; closing makes the next
        // access open one below the new KEYFOLD_ROOT.
        kf::registry::closeDatabases();
        Key::create(HKEY_CURRENT_USER, kScanner + "\\Kept").writeString("Name", "kept");
        const std::string before = kf::registry::formatRegFile(kf::registry::exportTree("HKEY_CURRENT_USER"));
        kf::registry::closeDatabases();
        kf::testing::fillDisk(disk);
        // The first section changes a small value that already exists, a write that may well
        // succeed by itself. It has to be undone when a later section fails.
        std::string text = "[HKEY_CURRENT_USER\\" + kScanner + "\\Kept]\n\"Name\"=\"changed\"\n";
        // Forty sections of 64 KiB come to 2.5 MiB, more than the whole 2 MiB disk, so the import
        // cannot fit even if fillDisk leaves some room.
        for (int i = 0; i < 40; ++i)
            text += "[HKEY_CURRENT_USER\\" + kScanner + "\\Big" + std::to_string(i) + "]\n\"Data\"=\"" + std::string(64 << 10, 'd') + "\"\n";
        const bool answered = RecordDefaults(text, textFile, kScannerTrees);
        // Closed once more so that the export reads what is on the disk and not what the failed
        // import left in memory.
        kf::registry::closeDatabases();
        const std::string after = kf::registry::formatRegFile(kf::registry::exportTree("HKEY_CURRENT_USER"));
        return std::string(answered ? "true" : "false") + (after == before ? " unchanged" : " changed:\n" + after);
    });
    if (!run.ran) GTEST_SKIP() << run.skipReason;
    EXPECT_EQ(run.answer, "false unchanged");
}

} // namespace
