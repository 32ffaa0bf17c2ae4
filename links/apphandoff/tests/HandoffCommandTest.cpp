// The send-to-application link's starts: typed arguments split without a shell, the program's argument
// vector with the files or the job file, through a desktop entry or not, and the log's view of it.
#include "links/apphandoff/HandoffCommand.h"

#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kf::apphandoff;

namespace {

TEST(HandoffArguments, TypedTextSplitsIntoWordsWithoutExpansion)
{
    // No value in words means the text cannot be split, which differs from an empty list: empty
    // text is valid and gives no words.
    struct Case {
        const char* text;
        std::optional<std::vector<std::string>> words;
    };
    // Quotes group text but do not end a word, so x"y z"w becomes the single word "xy zw", and ''
    // gives an empty word. In 'it\'s the second quote closes the text after the backslash, and the
    // s joins on, giving it\s. Shell characters such as $, * and ; come through as typed.
    const Case cases[] = {
        {"", std::vector<std::string>{}},
        {"  -a\t -b  ", std::vector<std::string>{"-a", "-b"}},
        {"\"a b\" 'c' x\"y z\"w", std::vector<std::string>{"a b", "c", "xy zw"}},
        {R"(\" \\ "q\"t" 'it\'s)", std::vector<std::string>{"\"", "\\", "q\"t", "it\\s"}},  // in single quotes a backslash is text
        {R"(\" \\ "q\"t" \'s)", std::vector<std::string>{"\"", "\\", "q\"t", "'s"}},
        {"'' \"\" a", std::vector<std::string>{"", "", "a"}},
        {"$(rm -rf ~) ~/x *.jpg $HOME;ls|cat", std::vector<std::string>{"$(rm", "-rf", "~)", "~/x", "*.jpg", "$HOME;ls|cat"}},
        {"'$(rm -rf ~)'", std::vector<std::string>{"$(rm -rf ~)"}},
        {"\"unclosed", std::nullopt},
        {"a 'unclosed", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitArguments(c.text), c.words);
    }
}

// Both files go into one start. A blank in the program, a word or a file name needs no quoting,
// because each is its own element of the vector.
TEST(HandoffArguments, ThePlainProgramGetsWordsThenFiles)
{
    const std::vector<fs::path> files{"/scans/a b.jpg", "/scans/-c.pdf"};
    EXPECT_EQ(handoffCommands("/opt/my app/run", {"-x", "y z"}, files),
              (std::vector<ArgumentVector>{{"/opt/my app/run", "-x", "y z", "/scans/a b.jpg", "/scans/-c.pdf"}}));
    EXPECT_EQ(handoffCommands("/opt/run", {}, {"/tmp/kf_1.tmp"}), (std::vector<ArgumentVector>{{"/opt/run", "/tmp/kf_1.tmp"}}));
}

TEST(HandoffArguments, ADesktopEntryStartsAsTheDesktopStartsItWithTheWordsBeforeTheFiles)
{
    kf::testing::TempRoot root;
    const std::vector<fs::path> files{"/scans/a.jpg", "/scans/b.jpg"};
    // No value in starts means the entry must not or cannot be started.
    struct Case {
        const char* why;
        std::string entry;
        std::optional<std::vector<ArgumentVector>> starts;
    };
    // The words go directly before the files, where the file code stands: "--new %F -z" gives
    // --new, -w, both files, then -z. %F takes the whole list in one start, while %u takes one
    // file, so two files make two starts. Without a code the words and one file are appended.
    const Case cases[] = {
        {"a list", "Exec=viewer --new %F -z\n", std::vector<ArgumentVector>{{"viewer", "--new", "-w", "/scans/a.jpg", "/scans/b.jpg", "-z"}}},
        {"one file per start", "Exec=viewer %u\n",
         std::vector<ArgumentVector>{{"viewer", "-w", "/scans/a.jpg"}, {"viewer", "-w", "/scans/b.jpg"}}},
        {"no file code", "Exec=viewer\n", std::vector<ArgumentVector>{{"viewer", "-w", "/scans/a.jpg"}, {"viewer", "-w", "/scans/b.jpg"}}},
        {"a hidden entry", "Exec=viewer %F\nHidden=true\n", std::nullopt},
        {"a terminal entry", "Exec=viewer %F\nTerminal=true\n", std::nullopt},
        {"a broken line", "Exec=viewer \"%F\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path entry = root.path() / "viewer.desktop";
        // The same file is rewritten for each case, so the entry has to be read afresh on each
        // call.
        kf::testing::writeTestFile(entry, "[Desktop Entry]\nType=Application\nName=Viewer\n" + c.entry);
        EXPECT_EQ(handoffCommands(entry, {"-w"}, files), c.starts);
    }
    EXPECT_FALSE(handoffCommands(root.path() / "missing.desktop", {}, files));
}

TEST(HandoffArguments, TheLogLineQuotesArgumentsWithBlanks)
{
    // Blanks and tabs bring quotes, and so does an empty argument, which would otherwise vanish
    // from the line. Plain arguments stay bare.
    EXPECT_EQ(describeCommand({"/opt/my app/run", "-x", "", "a\tb", "/scans/c.jpg"}), "\"/opt/my app/run\" -x \"\" \"a\tb\" /scans/c.jpg");
}

} // namespace
