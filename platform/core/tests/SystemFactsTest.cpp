// System facts: the os-release name as outside text, the 64-bit machine names, and the live facts.
#include "platform/core/SystemFacts.h"
#include "platform/core/Text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

using namespace kf::core;

TEST(SystemFactsTest, PrettyNameIsReadBoundedAndCleaned)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    const struct {
        const char* why;
        std::string text;
        std::size_t limit;
        std::string name;
    } rows[] = {
        {"plain quoted", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", 255, "Debian GNU/Linux 12 (bookworm)"},
        {"unquoted", "PRETTY_NAME=Arch Linux\n", 255, "Arch Linux"},
        {"single quotes keep backslashes", "PRETTY_NAME='A\\B'\n", 255, "A\\B"},
        {"escapes undone", "PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\n", 255, "Say \"hi\" $HOME"},
        {"control characters dropped", "PRETTY_NAME=\"Bad\x01\x1b[31mName\x7f\"\r\n", 255, "Bad[31mName"},
        {"absent key", "NAME=Debian\nID=debian\n", 255, ""},
        {"no file at all", "", 255, ""},
        {"the last assignment wins", "PRETTY_NAME=old\nPRETTY_NAME=new\n", 255, "new"},
        {"a prefixed key is another key", "XPRETTY_NAME=no\n", 255, ""},
        {"cut before a split character", "PRETTY_NAME=ab" + euro + "\n", 4, "ab"},
        {"a long name is cut", "PRETTY_NAME=" + std::string(400, 'x') + "\n", 255, std::string(255, 'x')},
    };
    // For the split character, the value is five bytes and the limit four: a plain cut would keep
    // "ab" and two of the euro sign's three bytes, so the cut moves back to "ab". In the control
    // character row only the escape byte goes, and the printable "[31m" after it stays.
    for (const auto& row : rows) EXPECT_EQ(osReleasePrettyName(row.text, row.limit), row.name) << row.why;

    // One comment line of 200 KiB pushes the assignment beyond the part that is read.
    std::string huge(200 * 1024, '#');
    huge += "\nPRETTY_NAME=past the limit\n";
    EXPECT_EQ(osReleasePrettyName(huge), "") << "only the first 64 KiB are read";
    EXPECT_TRUE(isValidUtf8(osReleasePrettyName("PRETTY_NAME=" + std::string(300, 'a') + euro)));
}

TEST(SystemFactsTest, MachineNamesAndLiveFacts)
{
    EXPECT_TRUE(isMachine64Bit("x86_64"));
    EXPECT_TRUE(isMachine64Bit("aarch64"));
    EXPECT_FALSE(isMachine64Bit("i686"));
    EXPECT_FALSE(isMachine64Bit("armv7l"));
    EXPECT_FALSE(isMachine64Bit(""));

    const SystemFacts facts = systemFacts();
    EXPECT_FALSE(facts.kernelRelease.empty());
    EXPECT_GT(facts.physicalMemory, 0u);
    EXPECT_GE(facts.processors, 1u);
    EXPECT_EQ(facts.is64Bit, sizeof(void*) == 8) << "this build's own width on a native machine";
}

TEST(SystemFactsTest, LoweringAThreadsPriorityLeavesTheOthers)
{
    // On Linux the nice value belongs to a thread, and 0 asks for the calling one.
    const int before = getpriority(PRIO_PROCESS, 0);
    int inside = 0;
    bool lowered = false;
    // Done in a thread of its own, since a thread without privileges may be unable to raise its
    // priority again. The join makes both results safe to read afterwards.
    std::thread([&] {
        lowered = lowerThreadPriority();
        inside = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    }).join();
    EXPECT_TRUE(lowered);
    // 19 is the highest nice value on Linux, the lowest priority a normal thread can have.
    EXPECT_EQ(inside, 19);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
}
