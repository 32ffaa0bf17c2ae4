// The tray program's module, switches, status queue, helpers and log, without a bus.
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/core/Time.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/Registry.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/HardwareTable.h"
#include "tray/Switches.h"
#include "tray/TrayHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace kf::tray;
namespace fs = std::filesystem;

namespace {

// Checks the parts of the tray that need no device service: switch parsing, the status queue, text
// helpers, the naming and lookup of device records, and the log. Most tests run a table of cases
// straight through a function, and SCOPED_TRACE names the row that failed. The status and log
// tests make a CExeModule of their own, so queue contents and message numbers start afresh in
// each. The log file setting lives outside that module, which is why the log tests share a fixture
// that resets it.
TEST(TraySwitches, TheWholeRestOfTheLineMustNameTheSwitch)
{
    // The name compared runs from a dash or slash to the end of the line. In "-x -regserver" the
    // first dash gives "x -regserver", which names nothing, and the second gives "regserver",
    // which does. "RegServer now" names nothing, so a switch followed by other text is not taken.
    const struct {
        const char* why;
        const char* line;
        Switch expected;
    } cases[] = {
        {"plain", "-RegServer", Switch::RegServer},
        {"slash and lower case", "/regserver", Switch::RegServer},
        {"a trailing dash before the switch", "-x -regserver", Switch::RegServer},
        {"a dash at the end of the text", "-- -UNREGSERVER", Switch::UnregServer},
        {"text after the switch", "-RegServer now", Switch::None},
        {"activation's arguments", "-Embedding --kf-bus-name=com.trevalon.Keyfold4.TrayWatch.p12", Switch::None},
        {"stand-alone", "/StandAlone", Switch::StandAlone},
        {"simulate", "-simulate", Switch::Simulate},
        {"the menu entry's configure", "-Configure", Switch::Configure},
        {"no switch", "", Switch::None},
        {"a dash alone", "-", Switch::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parseSwitches(c.line), c.expected);
    }
    // Activation is recognised with further arguments behind -Embedding, but the word itself must
    // be whole: "-EmbeddingX" does not count.
    EXPECT_TRUE(isStartedByActivation("-Embedding --kf-bus-name=com.trevalon.Keyfold4.TrayWatch.p12"));
    EXPECT_FALSE(isStartedByActivation("-Configure"));
    EXPECT_FALSE(isStartedByActivation("-EmbeddingX"));
    // The program's own name in argv[0] is dropped and the rest is joined with single spaces,
    // which gives the one line that parseSwitches takes.
    const char* argv[] = {"TrayWatch", "-x", "-regserver"};
    EXPECT_EQ(joinArguments(3, argv), "-x -regserver");
}

TEST(TrayStatusQueue, NowEmptiesTheQueueAndTextsAreCutAtACharacter)
{
    CExeModule module;
    // The first number is the tick count plus one, and the exact tick is unknown here. Readings on
    // both sides of the call bound it between before + 1 and after + 1.
    const DWORD before = kf::core::tickCount();
    const DWORD first = module.PrivateAddStatus(false, kStatusProgress, 3, "first %1", {std::string("page")});
    const DWORD after = kf::core::tickCount();
    EXPECT_GE(first, before + 1) << "numbers start at the tick count of the first use";
    EXPECT_LE(first, after + 1);
    // Later numbers count up by one and no longer follow the clock. Both calls pass false and both
    // messages stay queued; the insert %1!d! needs an integer argument, where plain %1 takes text.
    EXPECT_EQ(module.PrivateAddStatus(false, kStatusAttention, 3, "second %1!d!", {std::int64_t{7}}), first + 1);
    ASSERT_EQ(module.statusQueue().messages().size(), 2u);
    EXPECT_STREQ(module.statusQueue().messages()[0].text, "first page");
    EXPECT_STREQ(module.statusQueue().messages()[1].text, "second 7");

    // 258 ASCII bytes and a two-byte character: the character does not fit in 259 bytes.
    const std::string longText = std::string(258, 'x') + "\xC3\xA9" + std::string(140, 'y');
    // The text has 258 + 2 + 140 = 400 bytes. A cut at 259 would keep only the first byte of the
    // two-byte character, so the text ends before it, at 258.
    const DWORD third = module.AddStatusNow(kStatusFailure, 5, longText.c_str());
    EXPECT_EQ(third, first + 2);
    const auto messages = module.statusQueue().messages();
    ASSERT_EQ(messages.size(), 1u) << "AddStatusNow empties the queue first";
    EXPECT_EQ(std::string(messages[0].text), std::string(258, 'x'));
    // The 5 given to the call fills both the timeout and the time remaining, and shownAt stays -1
    // as long as no window has shown the message.
    EXPECT_EQ(messages[0].timeout, 5u);
    EXPECT_EQ(messages[0].remaining, 5u);
    EXPECT_EQ(messages[0].shownAt, -1);
    EXPECT_EQ(messages[0].type, kStatusFailure);
    EXPECT_EQ(std::strlen(module.statusQueue().messages()[0].text), 258u);

    // With one-byte characters the full 259 bytes are kept, so the 258 above comes from the
    // character boundary and not from a smaller limit.
    const std::string plain400(400, 'z');
    module.AddStatusNow(kStatusProgress, 1, plain400.c_str());
    EXPECT_EQ(std::string(module.statusQueue().messages()[0].text), std::string(259, 'z'));

    // An insert that does not fit its argument queues nothing and answers 0.
    EXPECT_EQ(module.PrivateAddStatus(false, kStatusProgress, 1, "%1!d!", {std::string("text")}), 0u);
    // The one message left is the text of z characters from before: the failed call neither added
    // to the queue nor emptied it.
    EXPECT_EQ(module.statusQueue().messages().size(), 1u);
}

TEST(TrayHelpers, TransferExtensionsAndInterfaceTexts)
{
    kf::shared::SetResourceModule("TrayWatch");
    // The PDF row carries an extra bit, 0x100000, which must not change the answer. Code 0 and a
    // format without a text of its own both give "Unknown", never an empty string.
    const struct {
        DWORD code;
        const char* text;
    } extensions[] = {
        {KFTRANSFER_PDF | 0x100000, "PDF"}, {KFTRANSFER_TIFF, "TIFF"}, {KFTRANSFER_JPG, "JPG"}, {KFTRANSFER_BMP, "BMP"},
        {KFTRANSFER_SPDF, "sPDF"},          {KFTRANSFER_IPDF, "nPDF"}, {KFTRANSFER_HTML, "HTML"}, {KFTRANSFER_TXT, "TXT"},
        {KFTRANSFER_RTF, "RTF"},            {KFTRANSFER_DOC, "DOC"},   {KFTRANSFER_CSV, "CSV"},   {KFTRANSFER_XLS, "XLS"},
        {0, "Unknown"},                     {KFTRANSFER_GIF, "Unknown"},
    };
    for (const auto& c : extensions) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetTransferExtension(c.code), c.text);
    }
    _KFCONFIG config{};
    // A mode is compared as a whole value and not bit by bit: TWAIN combined with COLOR is neither
    // an interface mode nor a colour. Colour modes give an empty interface text, and interface
    // modes give "Unknown" as their colour.
    const struct {
        DWORD mode;
        bool isInterface;
        const char* interfaceText;
        const char* colourText;
    } modes[] = {
        {KFCNFGMODE_COLOR, false, "", "Color"},
        {KFCNFGMODE_BITONAL, false, "", "Black & White"},
        {KFCNFGMODE_GREY, false, "", "Grayscale"},
        {KFCNFGMODE_GREY16, false, "", "Unknown"},
        {KFCNFGMODE_TWAIN, true, "- Interface: TWAIN", "Unknown"},
        {KFCNFGMODE_ZEZIR, true, "- Interface: VirtualReScan", "Unknown"},
        {KFCNFGMODE_TWAIN | KFCNFGMODE_COLOR, false, "", "Unknown"},
    };
    for (const auto& c : modes) {
        SCOPED_TRACE(c.mode);
        config.DataType = c.mode;
        EXPECT_EQ(IsDriverInterfaceMode(config), c.isInterface);
        EXPECT_EQ(GetDriverInterfaceText(config), c.interfaceText);
        EXPECT_EQ(GetColourModeText(config), c.colourText);
    }
    kf::ui::Rect area{};
    EXPECT_FALSE(GetTaskbarWorkArea(&area)) << "no application object, no screen";
}

TEST(TrayHardwareTable, ShortNamesKeepTheirUnitAndFitTheField)
{
    // At most 15 bytes are kept, and the unit goes in first. For unit 12 the suffix "#12" takes 3
    // bytes, which leaves 12 for the name: "Extraordinar". For unit 7 the suffix takes 2, and the
    // 13 left hold "Scanner" with three two-byte characters.
    const struct {
        const char* why;
        const char* shortName;
        int unit;
        const char* expected;
    } cases[] = {
        {"unit 2 is appended, spaces removed", "Fast Scan", 2, "FastScan#2"},
        {"unit 0: spaces removed only", "Fast Scan", 0, "FastScan"},
        {"a short name with # keeps it", "Scan #3", 3, "Scan#3"},
        {"too long: cut before the unit", "Extraordinarily Long", 12, "Extraordinar#12"},
        {"cut at a whole character", "Scanner\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 7, "Scanner\xC3\xA9\xC3\xA9\xC3\xA9#7"},
        {"too long without a unit", "Extraordinarily Long", 0, "Extraordinarily"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string result = shortNameForUnit(c.shortName, c.unit);
        EXPECT_EQ(result, c.expected);
        // Strictly less, because the record's field also has to hold the terminating zero.
        EXPECT_LT(result.size(), sizeof(HardwareRecord::shortName));
    }
    // Missing digits and a missing # both read as 0, the same value as a real unit 0. That is the
    // value for which shortNameForUnit adds no suffix.
    EXPECT_EQ(unitNumber("Scanner #12"), 12);
    EXPECT_EQ(unitNumber("Scanner #"), 0);
    EXPECT_EQ(unitNumber("Scanner"), 0);
}

TEST(TrayHardwareTable, DeviceTextsNameOneRecord)
{
    // Records 0 and 1 share a class and differ in host, so a bare class text must stop at record 0
    // and only the host form can reach record 1.
    HardwareTable table(3);
    table[0].clsid = *GUID::parse("{11111111-0000-0000-0000-000000000001}");
    std::strcpy(table[0].host, "alpha");
    table[1].clsid = table[0].clsid;
    std::strcpy(table[1].host, "Beta");
    table[2].clsid = *GUID::parse("{11111111-0000-0000-0000-000000000002}");
    // Record 2 does hold the class of the row with two backslashes, so that miss has to come from
    // the text in front of the class.
    const struct {
        const char* why;
        const char* hw;
        std::optional<std::size_t> index;
    } cases[] = {
        {"bare class: first of the class", "{11111111-0000-0000-0000-000000000001}", 0},
        {"host form, other case", "BETA\\{11111111-0000-0000-0000-000000000001}", 1},
        {"host that holds no such class", "gamma\\{11111111-0000-0000-0000-000000000001}", std::nullopt},
        {"class after the last backslash", "a\\b\\{11111111-0000-0000-0000-000000000002}", std::nullopt},
        {"no braces", "11111111-0000-0000-0000-000000000002", std::nullopt},
        {"not a class", "{nonsense}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto device = parseDeviceText(c.hw);
        // An empty index stands for both failures: a text that does not parse, and a device that
        // parses but has no record.
        const auto index = device ? findLockRecord(table, *device) : std::nullopt;
        EXPECT_EQ(index, c.index);
    }
}

class TrayLogTest : public ::testing::Test {
protected:
    // Without this reset, lines logged after the test would still go to the file that the test
    // chose.
    void TearDown() override { kf::core::configureLogFile({}); }
    // A value passed as nullopt is not written, so one written earlier stays in the key. A second
    // call overwrites the values it is given.
    static void writeSettings(std::optional<DWORD> enabled, std::optional<DWORD> size, std::optional<std::string> file)
    {
        auto key = kf::registry::Key::create(HKEY_LOCAL_MACHINE, "Software\\Trevalon\\Keyfold 4.0\\TrayWatch");
        if (enabled) key.writeDword("LogEnabled", *enabled);
        if (size) key.writeDword("LogSize", *size);
        if (file) key.writeString("LogFile", *file);
    }
};

TEST_F(TrayLogTest, SettingsTakeOnlyUsableValues)
{
    // Read before the test writes anything, so these are the defaults that the later checks
    // compare with.
    const auto defaults = readTrayLogSettings();
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.sizeLimit, 2'097'152u);
    EXPECT_EQ(defaults.path, kf::core::folderPath(kf::core::Folder::Logs) / "TrayWatch.log");

    // The three values are judged separately: enabled is taken although the size and the path
    // beside it are refused. The path starts with a drive letter and not with a slash, so it is
    // relative here.
    writeSettings(1, 10, "C:\\Log\\TrayWatch.log");
    auto settings = readTrayLogSettings();
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.sizeLimit, 2'097'152u) << "a size of 10 or less keeps the default";
    EXPECT_EQ(settings.path, defaults.path) << "a path that is not absolute gives the default";

    const fs::path own = kf::core::keyfoldRoot() / "own.log";
    // 11 is the smallest size accepted, one above the refused 10, and it is stored as given.
    writeSettings(0, 11, own.string());
    settings = readTrayLogSettings();
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.sizeLimit, 11u);
    EXPECT_EQ(settings.path, own);
}

TEST_F(TrayLogTest, LinesGoThroughTheOneWriterOnlyWhenEnabled)
{
    CExeModule module;
    const fs::path file = kf::core::keyfoldRoot() / "tray.log";
    module.configureLog({false, 1000, file});
    WriteLog("off %s\r\n", "x");
    // This line also puts text in the file, so the missing "off" is not just the result of an
    // empty log.
    kf::core::logInfo("diagnostic line");
    std::string text = kf::core::readFile(file);
    EXPECT_EQ(text.find("off"), std::string::npos) << "the tray's own lines wait for LogEnabled";
    EXPECT_NE(text.find("diagnostic line"), std::string::npos) << "diagnostic lines always go to the same file";

    module.configureLog({true, 1000, file});
    // The percent signs are part of a device name passed as an argument. They must reach the file
    // as they are and not be read as format directives.
    const std::string device = "Scanner %s%n #2";
    WriteLog("CTrayHandler::RefreshHardware %s\r\n", device.c_str());
    text = kf::core::readFile(file);
    const auto at = text.find("CTrayHandler::RefreshHardware Scanner %s%n #2\r\n************PID: ");
    ASSERT_NE(at, std::string::npos) << text;
    // The search starts at the line found above, so the thread number belongs to that line's own
    // trailer and not to another entry.
    EXPECT_NE(text.find(", TID: ", at), std::string::npos);
}

TEST_F(TrayLogTest, EveryStatusLineNamesItsOwnTextWhileOtherThreadsShowTheirsNow)
{
    // Each message shown now empties the queue; the line logged for one must still carry its text.
    CExeModule module;
    const fs::path file = kf::core::keyfoldRoot() / "tray.log";
    // The large limit leaves room for the lines of all threads, so the count at the end does not
    // depend on how the log treats a full file.
    module.configureLog({true, 100'000'000, file});
    auto show = [&module](const char* text) {
        for (int i = 0; i < 500; ++i) module.AddStatusNow(kStatusProgress, 1, text);
    };
    std::vector<std::thread> threads;
    for (const char* text : {"first link", "second link", "first link", "second link"}) threads.emplace_back(show, text);
    // The threads use the module by reference, so they must end before it goes, and before the
    // file is read and counted.
    for (auto& thread : threads) thread.join();
    const std::string log = kf::core::readFile(file);
    EXPECT_EQ(log.find("' : ''"), std::string::npos);
    std::size_t lines = 0;
    for (auto at = log.find("-- StatusNOW: "); at != std::string::npos; at = log.find("-- StatusNOW: ", at + 1)) {
        ++lines;
        const auto end = log.find("\r\n", at);
        const std::string line = log.substr(at, end - at);
        // The line must end with one complete text. A text that is cut, mixed with another or
        // missing fails here, whichever thread wrote the line.
        EXPECT_TRUE(line.ends_with(" : 'first link'") || line.ends_with(" : 'second link'")) << line;
    }
    // 4 threads with 500 messages each make 2000 lines: none lost and none written twice.
    EXPECT_EQ(lines, 2000u);
}

} // namespace
