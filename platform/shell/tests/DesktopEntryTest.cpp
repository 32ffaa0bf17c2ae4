// Desktop entries: their values, their Exec lines as argument vectors, and finding one by its id; and
// finding programs on PATH.
#include "platform/core/testing/TempRoot.h"
#include "platform/shell/ContentType.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/shell/Run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace fs = std::filesystem;
using kf::shell::DesktopEntry;

namespace {

// Each row sets exec directly and reads no file, so only the quoting and field codes of the Exec
// line are at work here; the escapes of the file format have a test of their own below.
TEST(DesktopEntry, ExecLinesBecomeArgumentVectorsWithoutFieldCodes)
{
    struct Case {
        const char* why;
        std::string exec;
        std::vector<std::string> argv;
    };
    // A word that is nothing but a code vanishes, while a code inside a word leaves the rest:
    // "--file=%f" becomes "--file=". A quoted empty word is an argument and stays. A refused line
    // and an empty line both give an empty vector.
    const Case cases[] = {
        {"plain words, the address code dropped", "mailer -compose %u", {"mailer", "-compose"}},
        {"a quoted program with a blank", "\"/opt/my mail/mailer\" %U", {"/opt/my mail/mailer"}},
        {"escapes inside quotes", R"(sh -c "echo \"\$HOME\" \\ \`x\`")", {"sh", "-c", R"(echo "$HOME" \ `x`)"}},
        {"%% is a percent sign, a code inside a word goes", "mailer --ratio=50%% --file=%f", {"mailer", "--ratio=50%", "--file="}},
        {"a quoted empty word stays", "mailer \"\" x", {"mailer", "", "x"}},
        {"runs of blanks and tabs", "  mailer \t  -a  ", {"mailer", "-a"}},
        {"deprecated and icon codes go too", "mailer %i %c %k %d %n", {"mailer"}},
        {"an unclosed quote refuses the line", "\"mailer -a", {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DesktopEntry entry;
        entry.exec = c.exec;
        EXPECT_EQ(entry.commandLine(), c.argv);
    }
}

// Three data folders below a temporary root, in falling precedence: user, first, second. They hold
// only what a test writes into them, so the entries installed on the machine do not take part.
class DesktopEntryFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_DATA_HOME", (m_root.path() / "user").c_str(), 1);
        // The relative folder at the front is there for all tests of the fixture: a lookup has to
        // step over it and still reach first and second.
        setenv("XDG_DATA_DIRS", ("relative:" + (m_root.path() / "first").string() + ":" + (m_root.path() / "second").string()).c_str(), 1);
        // Unlocalised names unless a test sets a language.
        setenv("LC_ALL", "C", 1);
    }
    // The environment belongs to the whole process, so the variables must go before another test
    // runs; otherwise its lookups would still point below this test's root. LC_MESSAGES and LANG
    // are set by the language test alone.
    void TearDown() override
    {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(variable);
    }
    // The folder is "user", "first" or "second"; the id is the file name below its applications
    // folder.
    void write(const std::string& folder, const std::string& id, const std::string& text)
    {
        kf::testing::writeTestFile(m_root.path() / folder / "applications" / id, text);
    }
    kf::testing::TempRoot m_root;
};

TEST_F(DesktopEntryFiles, ValuesOfTheMainGroupWithTheirEscapesUndone)
{
    // Decoys stand in the groups before and after the main one: a reader that ignored group
    // headers would take "Not this" or the icon "no". After the C++ escapes the file holds
    // "Mail\sClient\\x", which must read as a blank and one backslash; "\t" in Exec becomes a tab
    // in the same way.
    write("first", "mail.desktop",
          "# comment\n[Desktop Action Compose]\nName=Not this\n[Desktop Entry]\nName = Mail\\sClient\\\\x\nName[de]=Post\n"
          "Icon=/opt/mail/icon.png\nExec=mail\\t%u\nHidden=false\n[Other]\nIcon=no\n");
    const auto entry = DesktopEntry::find("mail.desktop");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Mail Client\\x");
    EXPECT_EQ(entry->icon, "/opt/mail/icon.png");
    EXPECT_EQ(entry->exec, "mail\t%u");
    EXPECT_FALSE(entry->hidden);
    EXPECT_EQ(entry->file, m_root.path() / "first/applications/mail.desktop");

    // The key is well formed, but no group header comes before it.
    write("first", "none.desktop", "Name=No group\n");
    EXPECT_FALSE(DesktopEntry::find("none.desktop")) << "a file without a main group is no entry";
}

TEST_F(DesktopEntryFiles, NameAndIconComeInTheUsersMessageLanguage)
{
    // One localised name stands before the plain one and the others after it, so neither the first
    // nor the last line read may simply win.
    write("first", "viewer.desktop",
          "[Desktop Entry]\nName[sr@latin]=Pregledac\nName=Viewer\nName[de]=Betrachter\nName[de_CH]=Aazeiger\n"
          "Name[sr_RS@latin]=Preglednik\nName[pt_BR]=Visualizador\nIcon=viewer\nIcon[de]=betrachter\nExec=viewer %f\n");
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* name;
        const char* icon;
    };
    // Name and Icon are matched separately. With de_CH the name comes from Name[de_CH], but there
    // is no Icon[de_CH], so the icon falls back to Icon[de]. For sr_RS.UTF-8@latin the encoding is
    // cut out first, which leaves the key sr_RS@latin.
    const Case cases[] = {
        {"C", "de_DE.UTF-8", "de_DE.UTF-8", "Viewer", "viewer"},          // C wins over the others
        {"", "de_CH.UTF-8", "fr_FR.UTF-8", "Aazeiger", "betrachter"},     // country before language
        {"", "", "de_AT.UTF-8", "Betrachter", "betrachter"},              // language alone when no country matches
        {"", "", "sr_RS.UTF-8@latin", "Preglednik", "viewer"},            // the encoding never counts
        {"", "", "sr_ME@latin", "Pregledac", "viewer"},                   // language with modifier
        {"", "", "pt", "Viewer", "viewer"},                               // a country-only key is no match
        {"", "", "", "Viewer", "viewer"},                                 // no locale at all
    };
    // The file stays the same and only the environment changes, so the language must be read at
    // each lookup and not once per process.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll) + "|" + c.lcMessages + "|" + c.lang);
        // An empty value has to count as unset, so that the next variable in the order LC_ALL,
        // LC_MESSAGES, LANG decides.
        setenv("LC_ALL", c.lcAll, 1);
        setenv("LC_MESSAGES", c.lcMessages, 1);
        setenv("LANG", c.lang, 1);
        const auto entry = DesktopEntry::find("viewer.desktop");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->icon, c.icon);
    }
}

TEST_F(DesktopEntryFiles, TheFirstFolderHoldingTheIdDecides)
{
    // The copies are added from the lowest precedence to the highest, and each lookup must see the
    // file just written; a result remembered from the lookup before would fail here.
    write("second", "mail.desktop", "[Desktop Entry]\nName=Second\n");
    EXPECT_EQ(DesktopEntry::find("mail.desktop")->name, "Second");
    write("first", "mail.desktop", "[Desktop Entry]\nName=First\n");
    EXPECT_EQ(DesktopEntry::find("mail.desktop")->name, "First");
    write("user", "mail.desktop", "[Desktop Entry]\nName=Mine\nHidden=true\n");
    // A hidden entry is still returned, with its flag set, so a caller of find has to look at
    // hidden itself.
    const auto mine = DesktopEntry::find("mail.desktop");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->hidden) << "the user's hidden copy is what counts";
    EXPECT_EQ(kf::shell::dataFolders().size(), 3u) << "the relative data folder is left out";

    // An id must be a plain file name with something before ".desktop"; a path, a bare suffix,
    // another suffix and an empty id are all refused.
    for (const char* id : {"../first/applications/mail.desktop", "sub/mail.desktop", ".desktop", "mail.txt", ""}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(DesktopEntry::find(id));
    }
}

TEST_F(DesktopEntryFiles, TheEntryOfAProgramIsFoundByItsTryExecOrItsCommand)
{
    // The blank in the path means that Exec has to quote it, while TryExec takes it as it is. The
    // program is never created, so the lookup compares paths and does not ask for the file.
    const std::string program = (m_root.path() / "bin/desk link").string();
    write("second", "a-other.desktop", "[Desktop Entry]\nName=Other\nExec=/usr/bin/other %F\n");
    write("second", "b-desk.desktop", "[Desktop Entry]\nName=By command\nExec=\"" + program + "\" %F\n");
    EXPECT_EQ(DesktopEntry::forProgram(program)->name, "By command");
    // This Exec starts with env, so only TryExec can match. The id sorts before b-desk.desktop,
    // which is why this entry now wins.
    write("second", "a-wrapped.desktop", "[Desktop Entry]\nName=Wrapped\nTryExec=" + program + "\nExec=env X=1 desk\n");
    EXPECT_EQ(DesktopEntry::forProgram(program)->name, "Wrapped") << "TryExec names the program as well; ids in order";
    // The copy in user takes the id a-wrapped.desktop away from the one in second, and the search
    // goes on to b-desk.desktop.
    write("user", "a-wrapped.desktop", "[Desktop Entry]\nName=Hidden by me\nHidden=true\n");
    EXPECT_EQ(DesktopEntry::forProgram(program)->name, "By command") << "the user's hidden copy removes the entry";

    // Splitting the quoted command at its blank would give just this path.
    EXPECT_FALSE(DesktopEntry::forProgram(m_root.path() / "bin/desk")) << "a prefix of the path is another program";
    EXPECT_FALSE(DesktopEntry::forProgram("desk link")) << "only absolute paths";
}

TEST_F(DesktopEntryFiles, TheHandlersOfATypeLeaveOutHiddenEntriesAndMissingTryExecPrograms)
{
    const std::string type = "x-scheme-handler/mailto";
    // The type is second in its list, so the whole list has to be searched.
    write("second", "a-mail.desktop", "[Desktop Entry]\nName=Mail A\nMimeType=text/plain;" + type + ";\n");
    write("second", "b-gone.desktop", "[Desktop Entry]\nName=Gone\nTryExec=" + (m_root.path() / "bin/none").string() +
                                          "\nMimeType=" + type + "\n");
    write("second", "c-hidden.desktop", "[Desktop Entry]\nName=Hidden\nMimeType=" + type + ";\n");
    // Both copies list the type; the one in the user's folder decides for the id, and it is
    // hidden.
    write("user", "c-hidden.desktop", "[Desktop Entry]\nName=Hidden\nHidden=true\nMimeType=" + type + ";\n");
    // The listed item is "x-scheme-handler/mailtox", so items must be compared whole and not by
    // their beginning.
    write("first", "d-other.desktop", "[Desktop Entry]\nName=Other\nMimeType=" + type + "x;text/html\n");
    // TryExec may be a bare name, which is looked up on PATH; the test needs sh to be there.
    write("first", "e-sh.desktop", "[Desktop Entry]\nName=Shell\nTryExec=sh\nMimeType=" + type + "\n");
    std::vector<std::string> names;
    for (const auto& entry : DesktopEntry::entriesFor(type)) names.push_back(entry.name);
    // The ids are ordered only within one folder: e-sh.desktop comes before a-mail.desktop because
    // first is searched before second.
    EXPECT_EQ(names, (std::vector<std::string>{"Shell", "Mail A"})) << "folders in precedence, ids in order";
}

TEST(FindProgram, OnlyExecutableFilesInAbsolutePathFolders)
{
    kf::testing::TempRoot root;
    const fs::path bin = root.path() / "bin";
    kf::testing::writeTestFile(bin / "tool", "#!/bin/sh\n");
    kf::testing::writeTestFile(bin / "plain", "data");
    ::chmod((bin / "tool").c_str(), 0755);
    // A folder can carry execute permission too, so a check of the permission bits alone would
    // take it for a program.
    fs::create_directories(bin / "folder");
    ::chmod((bin / "folder").c_str(), 0755);
    // Kept as a copy, since the pointer from getenv need not outlive the setenv calls below.
    const std::string saved = std::getenv("PATH");
    // The current folder holds a decoy that an empty or relative PATH entry would find.
    const fs::path cwd = fs::current_path();
    fs::current_path(bin);
    // The entries are two empty ones, ".", "relative" and the absolute folder. The working folder
    // is bin, so the first three could also lead to the tool; the result must be the absolute path
    // from the last.
    setenv("PATH", ("::.:relative:" + bin.string()).c_str(), 1);
    EXPECT_EQ(kf::shell::findProgram("tool"), bin / "tool");
    setenv("PATH", "::.", 1);
    EXPECT_FALSE(kf::shell::findProgram("tool")) << "empty and relative entries are not the current folder";
    setenv("PATH", bin.c_str(), 1);
    EXPECT_FALSE(kf::shell::findProgram("plain")) << "not executable";
    EXPECT_FALSE(kf::shell::findProgram("folder")) << "a folder";
    // A name given as a path is checked where it is and returned unchanged.
    EXPECT_EQ(kf::shell::findProgram((bin / "tool").string()), bin / "tool");
    EXPECT_FALSE(kf::shell::findProgram(""));
    // The working folder and PATH are shared by the whole process; both go back before the
    // temporary root ends.
    fs::current_path(cwd);
    setenv("PATH", saved.c_str(), 1);
}

} // namespace

namespace {

TEST_F(DesktopEntryFiles, EntriesOfATypeInSearchOrderWithoutAbsentOnes)
{
    const fs::path tool = m_root.path() / "bin/tool";
    kf::testing::writeTestFile(tool, "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);
    const fs::path plain = m_root.path() / "bin/plain";
    kf::testing::writeTestFile(plain, "data");
    // The id sorts first of all, but the entry lies in the last folder and so must be listed last.
    write("second", "a-late.desktop", "[Desktop Entry]\nName=Late\nExec=v\nMimeType=image/png;\n");
    write("second", "shadowed.desktop", "[Desktop Entry]\nName=System copy\nExec=v\nMimeType=image/png\n");
    write("first", "z-first.desktop", "[Desktop Entry]\nName=First\nExec=v\nMimeType=text/plain;image/png;\n");
    // "image/pngx" begins with the wanted type without being it; the query for "image/pn" at the
    // end tests the opposite case.
    write("first", "other.desktop", "[Desktop Entry]\nName=Other type\nExec=v\nMimeType=image/pngx;image/jpeg\n");
    write("first", "tried.desktop", "[Desktop Entry]\nName=Tried\nTryExec=" + tool.string() + "\nExec=v\nMimeType=image/png\n");
    // The TryExec file exists but was not made executable; the next entry names a program that
    // PATH does not hold. Both count as not installed.
    write("first", "not-run.desktop", "[Desktop Entry]\nName=Not executable\nTryExec=" + plain.string() + "\nExec=v\nMimeType=image/png\n");
    write("first", "missing.desktop", "[Desktop Entry]\nName=Missing\nTryExec=kf-no-such-program\nExec=v\nMimeType=image/png\n");
    write("user", "shadowed.desktop", "[Desktop Entry]\nName=Mine\nHidden=true\nMimeType=image/png\n");
    std::vector<std::string> names;
    for (const auto& entry : kf::shell::DesktopEntry::entriesFor("image/png")) names.push_back(entry.name);
    // The user's folder adds nothing, as its only entry is hidden, and it also blocks the system
    // copy of shadowed.desktop. Then first gives tried and z-first, and second gives a-late.
    EXPECT_EQ(names, (std::vector<std::string>{"Tried", "First", "Late"}));
    EXPECT_TRUE(kf::shell::DesktopEntry::entriesFor("image/pn").empty());
}

TEST(ContentType, FromTheNameAndTheFirstBytes)
{
    kf::testing::TempRoot root;
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file
        const char* type;
    };
    // "scan" has no suffix, so only its bytes can tell the type; the rows without bytes have no
    // file, so only the name can. The length 11 is passed because the JPEG bytes hold zeros, at
    // which a plain C string would end.
    const Case cases[] = {
        {"scan", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), "image/jpeg"},
        {"page.pdf", "%PDF-1.4\n", "application/pdf"},
        {"notes.txt", "plain words\n", "text/plain"},
        {"missing.png", "", "image/png"},
        {"x.bmp", "", "image/bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = root.path() / c.name;
        if (!c.bytes.empty()) kf::testing::writeTestFile(file, c.bytes);
        EXPECT_EQ(kf::shell::contentTypeOf(file), c.type);
    }
}

} // namespace
