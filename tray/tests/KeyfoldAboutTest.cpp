// The About box: its lines from injected facts as a table, the box offscreen (OK, the close box and
// Escape, the notification window's place), and the facts of a process without a desktop.
#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/testing/Programs.h"
#include "platform/msg/Message.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Messages.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldAbout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace kf::tray;

namespace {

// Builds facts in which only the system name, processor count, word size and memory vary; kernel,
// user and file version are fixed, so the tests can expect the same text for them everywhere.
AboutFacts facts(std::string os, unsigned processors, bool wide, std::uint64_t memory)
{
    AboutFacts f;
    f.system.osName = std::move(os);
    f.system.kernelRelease = "6.1.0-18-amd64";
    f.system.processors = processors;
    f.system.is64Bit = wide;
    f.system.physicalMemory = memory;
    f.userName = "ada";
    f.fileVersion = "4, 6, 0, 12";
    return f;
}

// The 64-bit literal keeps products such as 64 * GiB from overflowing 32 bits.
constexpr std::uint64_t GiB = 1ull << 30;

TEST(AboutLinesTest, LinesFromTheFacts)
{
    // Needed before any line is composed, as the texts come from this module's resources.
    kf::shared::SetResourceModule("TrayWatch");
    // The memory figure is whole megabytes plus one: 2 GiB is 2048, shown as 2049, and
    // 4,294,967,295 bytes divide down to 4095, shown as 4096. Zero memory or zero processors gives
    // an empty line, not a figure of 0.
    const struct {
        const char* why;
        AboutFacts facts;
        std::string os;
        std::string memory;
        std::string processors;
    } rows[] = {
        {"one processor, 32 bits", facts("Debian GNU/Linux 12 (bookworm)", 1, false, 2 * GiB),
         "Debian GNU/Linux 12 (bookworm) Kernel 6.1.0-18-amd64", "Total physical Memory: 2049 Mbyte",
         "Single processor running 32 bit Linux"},
        {"two processors, 64 bits", facts("Debian", 2, true, 8 * GiB), "Debian Kernel 6.1.0-18-amd64",
         "Total physical Memory: 8193 Mbyte", "Dual processors running 64 bit Linux"},
        {"four processors; a memory size past 32 bits keeps its +1", facts("Debian", 4, true, 64 * GiB),
         "Debian Kernel 6.1.0-18-amd64", "Total physical Memory: 65537 Mbyte", "Multi processors running 64 bit Linux"},
        {"4,294,967,295 bytes", facts("Debian", 4, false, 4294967295ull), "Debian Kernel 6.1.0-18-amd64",
         "Total physical Memory: 4096 Mbyte", "Multi processors running 32 bit Linux"},
        {"no os-release: the line keeps its template text; no memory or processor figure either",
         facts("", 0, true, 0), "", "", ""},
    };
    for (const auto& row : rows) {
        const AboutLines lines = composeAboutLines(row.facts);
        EXPECT_EQ(lines.os, row.os) << row.why;
        EXPECT_EQ(lines.memory, row.memory) << row.why;
        EXPECT_EQ(lines.processors, row.processors) << row.why;
        // Version and user do not depend on the system facts, so they are checked in each row,
        // even the one with nothing else known.
        EXPECT_EQ(lines.version, "Version 4.6.0.12") << row.why;
        EXPECT_EQ(lines.user, "ada") << row.why;
    }
    // Without a release the word "Kernel" must go too, not just the number after it.
    AboutFacts noKernel = facts("Debian", 1, true, GiB);
    noKernel.system.kernelRelease.clear();
    EXPECT_EQ(composeAboutLines(noKernel).os, "Debian");
    // Nine characters cover the first three parts; the fourth is left open so that a new build
    // number does not break the test.
    EXPECT_EQ(programFileVersion().substr(0, 9), "4, 6, 0, ");
}

class KeyfoldAboutTest : public ::testing::Test {
protected:
    void SetUp() override { kf::shared::SetResourceModule("TrayWatch"); }
    // Empties the place even when a test stopped early, so no dead window handle is left in it.
    void TearDown() override { Module().configurationWindow = nullptr; }

    CExeModule module;

    // Runs a box with the facts; inside runs inside its loop and ends it.
    int run(const AboutFacts& shown, const std::function<void(CKeyfoldAbout&)>& inside)
    {
        // The facts are captured by value, so the box can ask for them at any time during its
        // life.
        CKeyfoldAbout box([shown] { return shown; });
        // A made-up handle that no window owns. The box has to overwrite it on opening, and
        // closing has to leave null instead of putting it back.
        Module().configurationWindow = reinterpret_cast<HWND>(0x4321); // another window held the place
        // Must be set before doModal, which blocks until the session ends. The callback then runs
        // in place of the user, with the box already open.
        kf::ui::testing::scripted().modal.onNextRun([&](kf::ui::ModalSession& session) {
            inside(box);
            // When inside has already ended the session, as a click on OK does, the loop is
            // skipped; otherwise it runs until a message ends the box.
            if (!session.isEnded()) session.runEventLoop();
        });
        const int result = box.doModal(kf::ui::Window());
        EXPECT_EQ(Module().configurationWindow.load(), nullptr) << "closing empties the place";
        return result;
    }
};

// OK gives the result 1, while the close box and Escape give 0. Each run also checks, in run(),
// that the place is empty afterwards.
TEST_F(KeyfoldAboutTest, OkCloseBoxAndEscapeEndTheBoxAndEmptyThePlace)
{
    const AboutFacts shown = facts("Debian GNU/Linux 12 (bookworm)", 2, true, 8 * GiB);
    EXPECT_EQ(run(shown, [](CKeyfoldAbout& box) {
                  EXPECT_EQ(Module().configurationWindow.load(), box.hwnd()) << "the box holds the place while open";
                  EXPECT_EQ(box.window().text(), "  About Keyfold");
                  EXPECT_EQ(box.staticControl(CKeyfoldAbout::kVersion).text(), "Version 4.6.0.12");
                  EXPECT_EQ(box.staticControl(CKeyfoldAbout::kOs).text(), "Debian GNU/Linux 12 (bookworm) Kernel 6.1.0-18-amd64");
                  EXPECT_EQ(box.staticControl(CKeyfoldAbout::kUser).text(), "ada");
                  EXPECT_EQ(box.staticControl(CKeyfoldAbout::kMemory).text(), "Total physical Memory: 8193 Mbyte");
                  EXPECT_EQ(box.staticControl(CKeyfoldAbout::kProcessors).text(), "Dual processors running 64 bit Linux");
                  kf::ui::testing::saveScreenshot(box.window(), "about");
                  EXPECT_EQ(kf::ui::testing::layoutProblems(box.window()), std::vector<std::string>{});
                  // Comes last because it ends the box; the controls have to be read before it.
                  kf::ui::testing::click(box.item(kf::ui::IDOK));
              }),
              1);
    EXPECT_EQ(run(shown, [](CKeyfoldAbout& box) { box.sendMessage(WM_CLOSE); }), 0);
    EXPECT_EQ(run(shown, [](CKeyfoldAbout& box) { kf::ui::testing::pressKey(box.window(), kf::ui::VK_ESCAPE); }), 0);
    // A second About command sends OK to the window in the place, from the tray window's thread.
    std::thread sender;
    // SendMessage waits until the box's thread handles the message, so the callback must return
    // and let the loop run. Joining the thread in here would block both sides for good.
    EXPECT_EQ(run(shown, [&sender](CKeyfoldAbout&) {
                  // Read on the box's own thread and passed by value, as the place is empty again
                  // once the box closes.
                  const HWND open = Module().configurationWindow.load();
                  sender = std::thread([open] { SendMessage(open, WM_COMMAND, kf::ui::IDOK, 0); });
              }),
              1);
    // The loop has answered the message by now, so the sender can finish.
    sender.join();
}

TEST_F(KeyfoldAboutTest, OutsideTextIsCutToItsLabelAndMissingFactsKeepTheTemplate)
{
    // 400 wide letters are far more than the label holds, and memory 0 leaves that line without a
    // text.
    const AboutFacts shown = facts(std::string(400, 'W'), 1, false, 0);
    run(shown, [](CKeyfoldAbout& box) {
        const std::string os = box.staticControl(CKeyfoldAbout::kOs).text();
        EXPECT_LT(os.size(), 400u);
        // The ellipsis is one character but three bytes in UTF-8, hence the last three bytes.
        EXPECT_EQ(os.substr(os.size() - 3), "\xE2\x80\xA6") << "elided with an ellipsis";
        EXPECT_EQ(kf::ui::testing::layoutProblems(box.window()), std::vector<std::string>{});
        // An empty line is not written to its label, which keeps the text of the dialog template.
        EXPECT_EQ(box.staticControl(CKeyfoldAbout::kMemory).text(), "Static");
        box.sendMessage(WM_CLOSE);
    });
}

// Run in a child without a display, a Wayland socket or a session bus (see below): every line is filled
// and none names the host or the machine.
TEST(AboutChild, FactsWithoutADesktop)
{
    // The variable is set only by the parent test below; in a normal run the desktop would be
    // there and the check would prove nothing.
    if (!std::getenv("KF_ABOUT_CHILD")) GTEST_SKIP() << "runs in the child of the next test";
    kf::shared::SetResourceModule("TrayWatch");
    const AboutLines lines = composeAboutLines(defaultAboutFacts());
    const std::string host = kf::core::computerName();
    std::string machineId;
    try {
        // The file may be missing, in which case the id stays empty and its check is left out. The
        // loop after it strips the line end, since an id with a newline would never be found in a
        // line.
        machineId = kf::core::readFile("/etc/machine-id");
    } catch (const std::exception&) {
    }
    while (!machineId.empty() && (machineId.back() == '\n' || machineId.back() == ' ')) machineId.pop_back();
    for (const std::string* line : {&lines.version, &lines.os, &lines.user, &lines.memory, &lines.processors}) {
        EXPECT_FALSE(line->empty());
        // An empty text is found at position 0 of every string, so searching for an empty host
        // name would always fail the test.
        if (!host.empty()) { EXPECT_EQ(line->find(host), std::string::npos) << *line; }
        if (!machineId.empty()) { EXPECT_EQ(line->find(machineId), std::string::npos) << *line; }
    }
}

TEST(AboutChild, AProcessWithoutDesktopFillsEveryLine)
{
    // Keeps the child from starting a child of its own.
    if (std::getenv("KF_ABOUT_CHILD")) GTEST_SKIP();
    // The link gives the path of the running test program, so the child is the same build wherever
    // it was started from.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // env removes the three desktop variables and sets the marker for the child alone; this
    // process keeps its environment. The filter limits the child to the one test.
    const kf::testing::ProgramRun run = kf::testing::runProgramCapturing(
        {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS",
         "KF_ABOUT_CHILD=1", self, "--gtest_filter=AboutChild.FactsWithoutADesktop"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Status 0 is not enough, because a skipped test or a filter that matches nothing also ends
    // with 0. Only a test that really ran is counted as passed.
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

} // namespace
