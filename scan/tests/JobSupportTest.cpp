// The job's support routines and utilities: temp space, paper sizes, gamma, test mode and page tokens.
#include "platform/com/TaskMemory.h"
#include "platform/core/Process.h"
#include "platform/core/testing/DataFile.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/LaunchRecord.h"
#include "platform/registry/Registry.h"
#include "scan/JobSupport.h"
#include "scan/tests/DriverTestSupport.h"
#include "settings/ProductKey.h"

#include <signal.h>

#include <filesystem>

namespace kf::scan::testing {
namespace {

// Checks the job's helper routines one by one, mostly with tables that pair an input with the
// expected answer. The temp space, paper size, gamma text and version checks work on plain values,
// while the JobUtilities tests need a virtual device, the registry or files. The last test starts
// real processes and looks at which of them survive. This function wraps a fixed answer in the
// callback that CheckTempSpace asks for free space, so the state of the real drive plays no part;
// an empty optional stands for a query that failed.
FreeSpaceSource freeBytes(std::optional<std::uint64_t> bytes)
{
    return [bytes](const std::filesystem::path&) { return bytes; };
}

TEST(JobSupport, TempSpace)
{
    // One page is 1000 lines of 100 bytes, 100000 bytes in all, so five pages need 500000. The
    // table tries that number and the one just below it.
    _KFSCANINFO page{};
    page.Lines = 1000;
    page.WidthBytes = 100;
    // Five of these pages need 50000000000 bytes. Cut to 32 bits that would be 2755359744, which
    // is less than the 4000000000 offered, so arithmetic in 32 bits would wrongly accept the
    // drive.
    _KFSCANINFO huge{};
    huge.Lines = 100000;
    huge.WidthBytes = 100000;
    struct Case {
        const char* why;
        // May be null. The need is then unknown, and a single free byte is enough.
        const _KFSCANINFO* record;
        std::optional<std::uint64_t> free;
        HRESULT expected;
    };
    const Case cases[] = {
        {"a full drive without a record", nullptr, 0, E_OUTOFMEMORY},
        {"one free byte without a record", nullptr, 1, S_OK},
        {"less than five pages' bytes", &page, 499999, E_OUTOFMEMORY},
        {"exactly five pages' bytes", &page, 500000, S_OK},
        {"a need beyond 32 bits", &huge, 4000000000ull, E_OUTOFMEMORY},
        {"a query that fails passes", &page, std::nullopt, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CheckTempSpace(c.record, freeBytes(c.free)), c.expected);
    }
}

TEST(JobSupport, PaperSizes)
{
    struct Case {
        const char* why;
        PaperLimits limits;
        const char* name;
        bool metric;
    };
    // Sizes are in thousandths of an inch, so 8500 x 11000 is letter and 210 x 297 mm becomes 8268
    // x 11693. In the limits the second flag allows ID cards; then come the least width and
    // height, the greatest width and height, and the size to be named. A size outside the limits
    // is "Custom": 3500 is below the least width of 4000, and 14000 is above the greatest height
    // of 11000.
    const Case cases[] = {
        {"letter", {false, false, 0, 0, 17000, 17000, 8500, 11000}, "Letter 8.5 x 11 in", false},
        {"one thousandth off letter", {false, false, 0, 0, 17000, 17000, 8500, 11001}, "Custom", false},
        {"A4 within two millimetres", {false, false, 0, 0, 17000, 17000, 8268, 11693}, "A4 210 x 297 mm", true},
        {"an ID card without the ID-card flag", {false, false, 0, 0, 17000, 17000, 3375, 2125}, "Custom", false},
        {"the other ID card without the flag", {false, false, 0, 0, 17000, 17000, 4134, 2913}, "Custom", false},
        {"an ID card with the flag", {false, true, 0, 0, 17000, 17000, 3375, 2125}, "ID Card 3.375 x 2.125 in", false},
        {"narrower than the minimum", {true, true, 4000, 0, 17000, 17000, 3500, 5000}, "Custom", false},
        {"above the maximum", {false, false, 0, 0, 8500, 11000, 8500, 14000}, "Custom", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string name;
        // Starts as the opposite of what is expected, so a routine that leaves the flag unwritten
        // fails in every row, "Custom" included.
        bool metric = !c.metric;
        FindPaperSize(c.limits, name, metric);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(metric, c.metric);
    }
}

TEST(JobSupport, GammaFromRegistryText)
{
    // The value for 22 runs over three lines, each continued by a backslash and indented, and
    // mixes upper and lower case digits. The entry after it must not be drawn into the value.
    const std::string text = "[HKEY_CURRENT_USER\\x]\r\n\"Gamma - 1\"=hex:01,02\r\n"
                             "\"Gamma - 22\"=hex:0a,0B,\\\r\n  ff,10,\\\r\n  7f\r\n\"Other\"=dword:1\r\n";
    EXPECT_EQ(ReadGammaFromRegText(text, 22), (std::vector<std::uint8_t>{0x0A, 0x0B, 0xFF, 0x10, 0x7F}))
        << "a value continued over three lines";
    // The number has to match as a whole: 1 finds its own two bytes and not those of 22, and 3
    // finds nothing.
    EXPECT_EQ(ReadGammaFromRegText(text, 1), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(ReadGammaFromRegText(text, 3));
    // 4096 times "ab," and a final "cd" make 4097 bytes on one line of over 12000 characters, far
    // more than a small fixed line buffer would hold.
    const std::string longLine = "\"Gamma - 2\"=hex:" + [] {
        std::string bytes;
        for (int i = 0; i < 4096; ++i) bytes += "ab,";
        return bytes;
    }() + "cd\n";
    EXPECT_EQ(ReadGammaFromRegText(longLine, 2)->size(), 4097u) << "a line of any length is read whole";
}

TEST(JobSupport, VersionComparison)
{
    // Compared as text, "10" would sort before "9" and the newer version would lose.
    EXPECT_TRUE(VersionNewer("4.0.10.1", "4.0.9.911")) << "components compare as numbers";
    EXPECT_FALSE(VersionNewer("4.0.9.911", "4.0.9.911"));
    // Commas separate the fields as well as dots do, with or without a blank after them.
    EXPECT_TRUE(VersionNewer("4, 0, 9, 912", "4.0.9.911"));
    EXPECT_TRUE(VersionNewer("4,0,9,912", "4.0.9.911"));
    EXPECT_FALSE(VersionNewer("4.0.9", "4.0.9.911"));
    // The last field would win, 912 against 911, but the trailing word means that the text is not
    // a version.
    EXPECT_FALSE(VersionNewer("4.0.9.912 beta", "4.0.9.911")) << "no version is newer than any";
}

class JobUtilities : public DriverTest {};

// The version is taken from the name of the file that the library's link leads to, not from its
// content: the files here hold nothing but "ELF". Only the partner model is examined; the other
// device passes in every row, even when there is no library.
TEST_F(JobUtilities, OnlyThePartnerModelsDriverMustBeNewerThanTheVersionAsked)
{
    namespace fs = std::filesystem;
    const auto partner = createDevice(addScanner("", "TREVALON velkin QM 640"));
    const auto other = createDevice(addScanner(""));
    ASSERT_TRUE(partner && other);
    const fs::path programs = m_root.path() / "programs";
    const fs::path folder = programs / "TREVALON velkin QM 640"; // named as the device names itself
    const std::string library(kPartnerDriver.library);
    struct Case {
        const char* why;
        const char* realName; // the file the library's name links to; "": the library itself; null: none
        bool passes;
    };
    const Case cases[] = {
        {"a higher last field", "libtrvqm640.so.4.0.9.912", true},
        {"the version asked for", "libtrvqm640.so.4.0.9.911", false},
        {"a higher third field of fewer digits", "libtrvqm640.so.4.0.10.1", true},
        {"a lower last field of more digits", "libtrvqm640.so.4.0.9.99", false},
        {"a real name that carries no version", "", false},
        {"the link leads to another library", "libother.so.5.0", false},
        {"no library", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Clears the previous row's files; creating the link would fail if one of the same name
        // were still there.
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.realName && *c.realName) {
            kf::testing::writeTestFile(folder / c.realName, "ELF");
            // The target is a bare file name, so the link resolves inside the folder that holds
            // it.
            fs::create_symlink(c.realName, folder / library);
        } else if (c.realName) {
            kf::testing::writeTestFile(folder / library, "ELF");
        }
        EXPECT_EQ(DriverVersionAtLeast(partner.get(), "4.0.9.911", programs), c.passes);
        EXPECT_TRUE(DriverVersionAtLeast(other.get(), "4.0.9.911", programs)) << "every other model passes";
    }
}

TEST_F(JobUtilities, TestModeAndStatus)
{
    EXPECT_EQ(ReadTestMode("Desk Scanner").mode, 0u) << "no scanner key";
    auto key = kf::registry::Key::create(HKEY_CURRENT_USER, kf::settings::productPath("Desk Scanner"));
    // Four bytes with the lowest first, which read as the number 1.
    const std::uint8_t mode[] = {1, 0, 0, 0};
    key.writeBinary("TestMode", mode, sizeof mode); // any type of four bytes
    key.writeDword("FeedCount", 3);
    const auto test = ReadTestMode("Desk Scanner");
    EXPECT_EQ(test.mode, 1u);
    EXPECT_EQ(test.feedCount, 3u);

    WriteTestStatus(1, "Desk Scanner #2", "Start Job");
    EXPECT_FALSE(kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kf::settings::productPath("Desk Scanner #2")))
        << "the friendly name's key is never created";
    // Mode 0 has to be tried before mode 1, because the later call leaves a Status value behind
    // that would hide a wrong write here.
    WriteTestStatus(0, "Desk Scanner", "Start Job");
    EXPECT_FALSE(key.readValue("Status")) << "only in test mode";
    WriteTestStatus(1, "Desk Scanner", "Start Job");
    const auto status = key.readValue("Status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::string(status->data.begin(), status->data.end()), "Start Job") << "without a terminating zero";
}

// WriteCurrentGamma takes over the tone table: it frees the memory, which therefore has to come
// from CoTaskMemAlloc, and clears the pointer so that nobody frees it again. The number is stored
// under the scanner and reads as 0 until then.
TEST_F(JobUtilities, CurrentGammaIsStoredAndTheToneTableFreed)
{
    auto device = createDevice(addScanner(""));
    KFSCANADDRESSES addresses;
    addresses.Value = CoTaskMemAlloc(256);
    EXPECT_EQ(ReadCurrentGamma("Desk Scanner"), 0u);
    WriteCurrentGamma(device.get(), addresses, 22);
    EXPECT_EQ(addresses.Value, nullptr);
    EXPECT_EQ(ReadCurrentGamma("Desk Scanner"), 22u);
}

TEST_F(JobUtilities, PageFileTokens)
{
    // Builds only the 54 header bytes of a bitmap, 14 for the file header and 40 for the info
    // header, without any pixels. Of the two resolutions only the horizontal one, at offset 38, is
    // set, so the size is worked out without the vertical one.
    const auto bmp = [&](int bits, int width, int height, int pelsPerMeter) {
        std::string header(54, '\0');
        const auto put32 = [&](int at, std::uint32_t v) {
            // Bitmap fields are stored with the lowest byte first.
            for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>(v >> (8 * i));
        };
        header[0] = 'B';
        header[1] = 'M';
        put32(14, 40);
        put32(18, static_cast<std::uint32_t>(width));
        put32(22, static_cast<std::uint32_t>(height));
        header[28] = static_cast<char>(bits);
        put32(38, static_cast<std::uint32_t>(pelsPerMeter));
        const auto file = m_root.path() / ("page" + std::to_string(bits) + "-" + std::to_string(pelsPerMeter) + ".bmp");
        kf::testing::writeTestFile(file, header);
        return file;
    };
    // The last two fields, the size to be named, are left at 0 because that size is to come from
    // the page file.
    const PaperLimits device{false, false, 0, 0, 17000, 17000, 0, 0};
    struct Case {
        const char* why;
        std::filesystem::path file;
        std::string name;
        std::string expected;
    };
    // 11811 pixels per metre are 300 per inch, so 2550 x 3300 pixels make 8.5 x 11 inches, which
    // is letter. The dot of the paper name turns into an underscore in the file name. With a
    // resolution of 0 no size can be worked out, and the token stays as it was.
    const Case cases[] = {
        {"1 bit is Mono", bmp(1, 10, 10, 11811), "{Mode}-{Mode}", "Mono-Mono"},
        {"8 bits is Gray", bmp(8, 10, 10, 11811), "{Mode}", "Gray"},
        {"24 bits is Color", bmp(24, 10, 10, 11811), "{Mode}", "Color"},
        {"32 bits is Mono", bmp(32, 10, 10, 11811), "{Mode}", "Mono"},
        {"a letter page at 300 dpi", bmp(24, 2550, 3300, 11811), "p{Size}", "pLetter 8_5 x 11 in"},
        {"no resolution leaves the size token", bmp(24, 2550, 3300, 0), "{Size}", "{Size}"},
        {"a short file changes nothing", m_root.path() / "missing.bmp", "{Mode}", "{Mode}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string name = c.name;
        ExpandPageFileTokens(c.file, device, name);
        EXPECT_EQ(name, c.expected);
    }
}

// Copies of sleep stand for the programs a job may start as local servers.
TEST(JobSupport, EndsOnlyTheOcrProgramsThatThisJobStarted)
{
    kf::testing::TempRoot root;
    // Two conditions must hold for a program to be ended: its name is that of an OCR program, and
    // this job started it. The link broker fails the first and "OmniPage15" the second, so both
    // must survive.
    struct Server {
        const char* why;
        const char* name;
        bool startedHere;
        bool ends;
        int pid = 0;
        std::filesystem::path program = {};
    };
    Server servers[] = {
        {"the OCR application's automation server this job started", "OmniPageStandIn", true, true},
        {"the OCR engine's host this job started", "RecogHost92", true, true},
        {"the link broker is no OCR program", "LinkBroker", true, false},
        {"another job's OCR application", "OmniPage15", false, false},
    };
    for (auto& server : servers) {
        server.program = root.path() / server.name;
        std::filesystem::copy_file("/bin/sleep", server.program);
        server.program = std::filesystem::canonical(server.program);
        server.pid = kf::testing::startProgram({server.program.string(), "600"});
        ASSERT_GT(server.pid, 0);
        // The start time is recorded with the process id because the system can give an id to a
        // new process after the old one has gone.
        const auto start = kf::core::processStartTime(server.pid).value();
        if (server.startedHere) kf::ipc::recordServerLaunchedHere(server.pid, start, server.program);
        else kf::ipc::recordLaunchedServer({server.pid, start, server.program, 1, 1});  // started by another process
    }
    EXPECT_TRUE(EndStrayOcrProgram());
    // The second call comes before the loop below kills the rest, so both survivors are still
    // running when it reports that nothing was left to end.
    const bool again = EndStrayOcrProgram();
    for (const auto& server : servers) {
        SCOPED_TRACE(server.why);
        // An ended program is a zombie until it is reaped: it runs no more.
        EXPECT_EQ(kf::core::processStartTime(server.pid).has_value(), !server.ends);
        ::kill(server.pid, SIGKILL);
        // Reaps the process, so that none outlives the test. For a program already ended, the
        // SIGKILL just sent changes nothing; its status still shows SIGTERM, which proves that the
        // routine ended it and not this loop.
        const int status = kf::testing::waitProgram(server.pid);
        if (server.ends) {
            EXPECT_EQ(status, 128 + SIGTERM);
        }
    }
    EXPECT_FALSE(again) << "none of this job's OCR programs was left";
}

} // namespace
} // namespace kf::scan::testing
