// The send-to-application link through the class table, called back by the real broker object in this
// process: its answers to the broker's walk, which settings a transfer uses, and the starts it makes
// (recorded, except where a start must really fail), with what the job log says.
#include "links/apphandoff/AppHandoffLink.h"

#include "links/framework/tests/HostedLink.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "shared/LinkLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kf::apphandoff;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

constexpr const char* kGlobalKey = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Send To Application Link";
constexpr const char* kConfigurationKey = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*B2*";
const std::string kSignature = CLSID_AppHandoff.toString() + "{Send To Application}";
// Takes the place of a job file's path in the recorded starts, so that expected rows need not know
// the file's name.
constexpr const char* kJobMark = "<job file>";

using Starts = std::vector<std::vector<std::string>>;

// What store writes into a key. An empty optional leaves its value out altogether, which differs
// from storing 0: without everyImage the link starts once per file, with 0 it starts once for the
// whole job.
struct Values {
    std::optional<std::string> path, args;
    std::optional<DWORD> useJobFile, advanced, everyImage;
};

// Gives the tests their steps in the order they are used: store writes the settings, transfer runs
// the link and checks the log's result line, and takeStarts hands back what was launched. The
// recorded launches are shared state, so a test takes them after a transfer, before the next one
// adds its own.
class AppHandoffLinkTest : public kf::link::testing::HostedLinkTest {
protected:
    AppHandoffLinkTest() : HostedLinkTest(KF_APPHANDOFF, kSignature) {}

    void SetUp() override
    {
        HostedLinkTest::SetUp();
        // The program has to exist on disk, because a transfer refuses a path that names nothing.
        // The script only exits with 0, so a real start would do no more.
        program = root.path() / "bin" / "viewer";
        kf::testing::writeTestFile(program, "#!/bin/sh\nexit 0\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    std::string document(const std::string& name)
    {
        kf::testing::writeTestFile(root.path() / "scans" / name, "%PDF-1.4 " + name);
        return (root.path() / "scans" / name).string();
    }
    // The file name is fixed, so a second call replaces the entry written by the first. A test
    // must be done with the earlier entry before it asks for another.
    fs::path desktopEntry(const std::string& exec)
    {
        const fs::path entry = root.path() / "viewer.desktop";
        kf::testing::writeTestFile(entry, "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + exec + "\n");
        return entry;
    }
    static void store(const std::string& path, const Values& v, std::optional<std::string> mark = std::nullopt)
    {
        // The old key goes first, so that a value left out of v is really missing and not left
        // over from an earlier row. The path must begin with "Software\", which is cut off here:
        // "Software\A\B" is deleted as "A\B" below Software.
        Key::create(HKEY_CURRENT_USER, "Software").deleteTree(path.substr(std::string("Software\\").size()));
        Key key = Key::create(HKEY_CURRENT_USER, path);
        if (mark) key.writeString("", *mark);
        if (v.path) key.writeString("sta_appPath", *v.path);
        if (v.args) key.writeString("sta_appArgs", *v.args);
        if (v.useJobFile) key.writeDword("sta_useJobFile", *v.useJobFile);
        if (v.advanced) key.writeDword("sta_enableAdvancedUI", *v.advanced);
        if (v.everyImage) key.writeDword("sta_launchEveryImage", *v.everyImage);
    }
    // The starts recorded since the last call; a job file argument is checked against the files it must
    // list and replaced by kJobMark.
    Starts takeStarts(const std::vector<std::vector<std::string>>& jobFiles = {})
    {
        auto starts = std::move(kf::ui::testing::scripted().launches);
        // A moved-from vector has no promised content; clearing it makes the next recording start
        // from nothing.
        kf::ui::testing::scripted().launches.clear();
        std::size_t job = 0;
        // The log viewer a failed transfer opens is not the program's start.
        std::erase_if(starts, [](const auto& argv) { return argv.at(0).ends_with("/Links/LogBrowser"); });
        // A job file is known by its place directly in the temporary folder and its "kf_" prefix.
        // The count runs on across the starts, so jobFiles[1] belongs to the second job file
        // handed over, whichever start carries it.
        for (auto& argv : starts)
            for (auto& argument : argv)
                if (fs::path(argument).parent_path() == kf::core::folderPath(kf::core::Folder::Temp) &&
                    fs::path(argument).filename().string().starts_with("kf_")) {
                    // The expected text is one path per line, each ended by a newline. A job file
                    // beyond the expected ones is compared with empty text.
                    std::string listed;
                    if (job < jobFiles.size())
                        for (const auto& f : jobFiles[job]) listed += f + "\n";
                    EXPECT_EQ(kf::core::readFile(argument), listed) << "job file " << job;
                    // After a successful start the link leaves the job file for the program to
                    // read. A recorded start has no such reader, so the test removes it.
                    kf::core::deleteFile(argument);
                    argument = kJobMark;
                    ++job;
                }
        // Catches job files that were expected but never handed over, which the loop alone would
        // not notice.
        EXPECT_EQ(job, jobFiles.size()) << "job files handed over";
        return starts;
    }
    // The text of the job log of the last transfer.
    static std::string lastJobLog()
    {
        fs::path folder;
        EXPECT_TRUE(kf::agents::LinkLog::GetLogFolder(folder, false));
        fs::path newest;
        // Newest means the greatest file name, not the latest write time. Transfer clears the
        // folder beforehand, so only logs of the current run compete.
        for (const auto& e : fs::directory_iterator(folder / "Send To Application"))
            if (e.path().extension() == ".log" && (newest.empty() || e.path().filename() > newest.filename())) newest = e.path();
        return newest.empty() ? std::string() : kf::core::decodeTextFile(kf::core::readFile(newest));
    }
    static void clearJobLogs()
    {
        fs::path folder;
        if (kf::agents::LinkLog::GetLogFolder(folder, false)) fs::remove_all(folder / "Send To Application");
    }
    // Invokes the link for the documents through the broker (which answers any failure as E_FAIL), or
    // calls it directly without a link profile; the job log must end with the result line's start.
    HRESULT transfer(const std::vector<std::string>& documents, const std::string& resultLine, bool direct = false)
    {
        clearJobLogs();
        HRESULT hr = E_UNEXPECTED;
        // The direct way does by hand what a transfer needs: a document list at the broker, a link
        // object and its link id. Tests that check a particular error code need it, since the way
        // through the broker would show them E_FAIL only.
        if (direct) {
            LONG list = 0;
            EXPECT_EQ(broker->StartDocumentList(&list), S_OK);
            for (const auto& d : documents) EXPECT_EQ(broker->AddDocument2List(d, list), S_OK);
            ComPtr<IPictavoLink> link;
            EXPECT_EQ(CoCreateInstance(CLSID_AppHandoff, nullptr, CLSCTX_INPROC_SERVER, IID_IPictavoLink, link.putVoid()), S_OK);
            ULONG id = 0, special = 0x10000000;
            EXPECT_EQ(link->GetFirstLink(host(), &id), S_OK);
            hr = link->ExecuteTransfer(id, host(), 0, &special);
        } else {
            hr = invoke(documents);
        }
        const std::string log = lastJobLog();
        // The search starts two characters from the end to step over the log's closing newline.
        // For "a\nTrue,2,x\n", 11 characters long, it starts at 9, finds the newline at 1 and
        // leaves "True,2,x\n". An empty log finds nothing and fails the check below.
        const std::size_t last = log.rfind('\n', log.size() - 2);
        EXPECT_TRUE(log.substr(last == std::string::npos ? 0 : last + 1).starts_with(resultLine)) << log;
        return hr;
    }

    fs::path program;
};

TEST_F(AppHandoffLinkTest, OffersSendToApplicationWithItsPagesAndMarksItsGlobalKey)
{
    kf::link::testing::expectClassRegistration(KF_REG, CLSID_AppHandoff,
                                               {"TrvKF4.AppHandoffWizard.1", "TrvKF4.AppHandoffWizard", "AppHandoffWizard Class",
                                                "Apartment", "9882B421-ACB6-4342-B15E-445EBDC1027F", "9943682D-E5EE-4BEB-A82D-E19DADFCAC62"});
    ComPtr<IPictavoLink> link;
    ASSERT_EQ(CoCreateInstance(CLSID_AppHandoff, nullptr, CLSCTX_INPROC_SERVER, IID_IPictavoLink, link.putVoid()), S_OK);
    ULONG id = 0, next = 0, type = 0;
    ASSERT_EQ(link->GetFirstLink(host(), &id), S_OK);
    EXPECT_EQ(id, kf::links::kFrameworkLinkIdBase);
    EXPECT_EQ(link->GetNextLink(id, &next), E_INVALIDARG) << "one link";
    BSTR text;
    ASSERT_EQ(link->GetLinkName(id, &text), S_OK);
    EXPECT_EQ(text, "Send To Application");
    ASSERT_EQ(link->get_NativeExtensions(id, &text), S_OK);
    EXPECT_EQ(text, "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF,HTML");
    ASSERT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, 0x1000F005u);
    _KFPREFCONFIG prefs{};
    EXPECT_EQ(link->GetLinkPreferences("Send To Application", &prefs), E_NOTIMPL);
    GUID page{};
    ASSERT_EQ(link->GetPropertiesGUID(&page), S_OK);
    EXPECT_EQ(page, CLSID_AppHandoffProperty);
    ASSERT_EQ(link->GetConfigurationGUID(&page), S_OK);
    EXPECT_EQ(page, CLSID_AppHandoffConfiguration);
    ComPtr<IPicture> picture;
    EXPECT_EQ(link->GetLinkPresentation(id, picture.put()), S_OK) << "the library's picture without a program";

    // This test stores no settings itself; the mark must be there once the link has been created
    // and walked.
    const auto key = Key::tryOpen(HKEY_CURRENT_USER, kGlobalKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString(""), "Global");
    // HandoffSettings::read compares the mark letter by letter, so under "global" a key without a
    // program would be refused. Creating another link object and asking for its first link must
    // restore the exact text.
    Key::create(HKEY_CURRENT_USER, kGlobalKey).writeString("", "global");
    ComPtr<IPictavoLink> again;
    ASSERT_EQ(CoCreateInstance(CLSID_AppHandoff, nullptr, CLSCTX_INPROC_SERVER, IID_IPictavoLink, again.putVoid()), S_OK);
    ASSERT_EQ(again->GetFirstLink(host(), &id), S_OK);
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kGlobalKey).readString(""), "Global") << "the mark is exact";
}

TEST_F(AppHandoffLinkTest, StartsTheProgramOrItsEntryWithTheFilesOrAJobFileOncePerImageOrJob)
{
    // The names hold spaces and a comma, so a path that got split or joined on its way would show
    // up as a different argument list.
    const std::vector<std::string> docs = {document("Scan 1, front.pdf"), document("scan 2.jpg")};
    const std::string exe = program.string();
    // The %F field takes all files of a hand-over at once, and typed arguments go in just before
    // them: "--open %F" with "-w" gives --open, -w, then both documents.
    const std::string entryPlain = desktopEntry(exe + " --open %F").string();
    struct Row {
        const char* why;
        std::string path;
        const char* args;
        DWORD jobFile, everyImage;
        Starts starts;
        std::vector<std::vector<std::string>> jobFiles;
    };
    const std::string J = kJobMark;
    // With everyImage 1 handOff empties its list after each file, so two documents make two starts
    // of one file each, and two job files where those are asked for. With 0 the list grows to both
    // documents and goes out once.
    const Row rows[] = {
        {"program, files, one start", exe, "", 0, 0, {{exe, docs[0], docs[1]}}, {}},
        {"program, files, per image", exe, "", 0, 1, {{exe, docs[0]}, {exe, docs[1]}}, {}},
        {"program, arguments, job file, one start", exe, "-x 'a b'", 1, 0, {{exe, "-x", "a b", J}}, {docs}},
        {"program, job file per image", exe, "", 1, 1, {{exe, J}, {exe, J}}, {{docs[0]}, {docs[1]}}},
        {"entry, arguments before the files", entryPlain, "-w", 0, 0, {{exe, "--open", "-w", docs[0], docs[1]}}, {}},
        {"entry, job file per image", entryPlain, "", 1, 1, {{exe, "--open", J}, {exe, "--open", J}}, {{docs[0]}, {docs[1]}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        store(kGlobalKey, {row.path, row.args, row.jobFile, 1, row.everyImage}, "Global");
        // The result line counts the documents, not the starts, so it reads 2 for one start as
        // well as for two.
        EXPECT_EQ(transfer(docs, "True,2,"), S_OK);
        EXPECT_EQ(takeStarts(row.jobFiles), row.starts);
        const std::string log = lastJobLog();
        EXPECT_NE(log.find("Our command line is \""), std::string::npos) << log;
        EXPECT_NE(log.find("The attempt to create a process from \""), std::string::npos) << log;
    }
    // A bare name is the program in the current folder, never one found on the search path.
    const fs::path before = fs::current_path();
    // The link completes a bare name against the current folder at transfer time, so the folder
    // must stay changed until the transfer returns. It belongs to the whole process and is put
    // back before anything else runs.
    fs::current_path(program.parent_path());
    store(kGlobalKey, {"viewer", "", 0, 0, 0}, "Global");
    EXPECT_EQ(transfer(docs, "True,2,"), S_OK);
    fs::current_path(before);
    EXPECT_EQ(takeStarts(), (Starts{{exe, docs[0], docs[1]}}));
    // An entry that starts one program per file, with the files.
    store(kGlobalKey, {desktopEntry(exe + " %f").string(), "", 0, 1, 0}, "Global");
    EXPECT_EQ(transfer(docs, "True,2,"), S_OK);
    // Both starts come from a single hand-over: everyImage is 0, but %f takes one file, so the
    // entry yields a command for each.
    EXPECT_EQ(takeStarts(), (Starts{{exe, docs[0]}, {exe, docs[1]}}));
}

TEST_F(AppHandoffLinkTest, TakesTheConfigurationsValuesOnlyWhenTheyNameAProgram)
{
    const std::string doc = document("a.pdf");
    const fs::path other = root.path() / "bin" / "other";
    kf::testing::writeTestFile(other, "#!/bin/sh\n");
    struct Row {
        const char* why;
        std::optional<Values> configuration;
        std::string expectedProgram;
    };
    // The third row stores "-z" without a program, and the expected start lacks it: the values
    // come from one key as a whole and are not mixed. The last row's key has no mark and no flags,
    // which is enough once it names a program.
    const Row rows[] = {
        {"no configuration key", std::nullopt, program.string()},
        {"an empty program", Values{.path = "", .args = {}, .useJobFile = {}, .advanced = {}, .everyImage = {}}, program.string()},
        {"no program value", Values{.path = {}, .args = "-z", .useJobFile = {}, .advanced = {}, .everyImage = {}}, program.string()},
        {"a program", Values{.path = other.string(), .args = {}, .useJobFile = {}, .advanced = {}, .everyImage = {}}, other.string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        store(kGlobalKey, {program.string(), "", 0, 0, 1}, "Global");
        // The store call below runs only for rows with a configuration, so what an earlier row
        // left there has to be removed separately.
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0").deleteTree("LinkProfiles");
        if (row.configuration) store(kConfigurationKey, *row.configuration);
        EXPECT_EQ(transfer({doc}, "True,1,"), S_OK);
        EXPECT_EQ(takeStarts(), (Starts{{row.expectedProgram, doc}}));
    }
}

TEST_F(AppHandoffLinkTest, RefusesWhatCannotBeHandedOverAndLogsWhy)
{
    const std::string doc = document("a.pdf");
    struct Row {
        const char* why;
        Values values;
        const char* mark;
        std::vector<std::string> documents;
        HRESULT expected;
        const char* logged;
        Starts starts;
    };
    const std::string exe = program.string();
    // The first two rows store no path, so the program ends up empty whether or not the mark
    // matches. In the relative-document row with everyImage 1, the absolute file is started before
    // "-rf.pdf" is reached; the result is still E_INVALIDARG with a count of 0. With everyImage 0
    // the same kind of mistake stops the job before its single start.
    const Row rows[] = {
        {"a global key without a program", {}, "Global", {doc}, E_FAIL, "The specified application does not exist: \"\"", {}},
        {"a key marked in other letter case", {}, "GLOBAL", {doc}, E_FAIL, "The specified application does not exist: \"\"", {}},
        {"a missing program", {.path = exe + ".gone", .args = {}, .useJobFile = {}, .advanced = {}, .everyImage = {}}, "Global", {doc},
         E_FAIL, "The specified application does not exist: \"", {}},
        {"an open quote", {.path = exe, .args = "-a \"b", .useJobFile = {}, .advanced = 1, .everyImage = {}}, "Global", {doc},
         E_INVALIDARG, "leave a quote open", {}},
        {"a relative document after an absolute one", {.path = exe, .args = {}, .useJobFile = {}, .advanced = {}, .everyImage = 1},
         "Global", {doc, "-rf.pdf"}, E_INVALIDARG, "The scanned file \"-rf.pdf\" has no absolute path", {{exe, doc}}},
        {"a path that would read as two lines of the job file",
         {.path = exe, .args = {}, .useJobFile = 1, .advanced = 1, .everyImage = 0}, "Global", {doc + "\n/etc/passwd"}, E_FAIL,
         "The parameter is incorrect.", {}},
        {"a relative document in one start", {.path = exe, .args = {}, .useJobFile = {}, .advanced = {}, .everyImage = 0}, "Global",
         {doc, "scans/b.pdf"}, E_INVALIDARG, "The scanned file \"scans/b.pdf\" has no absolute path", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        store(kGlobalKey, row.values, row.mark);
        EXPECT_EQ(transfer(row.documents, "False,0,", true), row.expected);
        // Called without expected job files, this also checks that none was handed over.
        EXPECT_EQ(takeStarts(), row.starts);
        EXPECT_NE(lastJobLog().find(row.logged), std::string::npos) << lastJobLog();
        EXPECT_TRUE(fs::exists(doc)) << "the document stays";
    }
}

TEST_F(AppHandoffLinkTest, TypedArgumentsReachTheProgramAsWordsWithoutExpansion)
{
    const std::string doc = document("a.pdf");
    // Quotes group words and disappear, and the backslash yields a plain quote character. No shell
    // sees the rest, so "$(rm -rf ~)" merely splits at its spaces into three words, and ~ and *
    // arrive as typed.
    store(kGlobalKey, {program.string(), R"("a b" 'c' \" $(rm -rf ~) ~ *)", 0, 1, 1}, "Global");
    EXPECT_EQ(transfer({doc}, "True,1,"), S_OK);
    EXPECT_EQ(takeStarts(), (Starts{{program.string(), "a b", "c", "\"", "$(rm", "-rf", "~)", "~", "*", doc}}));
    // The logged command is meant for reading: the word with a space gets quotes, while the lone
    // quote character stands as it is.
    EXPECT_NE(lastJobLog().find("Our command line is \"" + program.string() + " \"a b\" c \" $(rm -rf ~) ~ * " + doc + "\"."),
              std::string::npos)
        << lastJobLog();
}

TEST_F(AppHandoffLinkTest, LongCommandsGoWholeOrNotAtAll)
{
    // 3,000 paths of 200 bytes: far past the old 32,767-character cut, every one handed over whole.
    std::vector<std::string> many;
    // Each path has 193 to 196 characters, 586,890 in all. The files need not exist, since handOff
    // checks only that a path is absolute.
    for (int i = 0; i < 3000; ++i) many.push_back("/scans/" + std::string(180, 'p') + "/" + std::to_string(i) + ".jpg");
    store(kGlobalKey, {program.string(), "", 0, 1, 0}, "Global");
    EXPECT_EQ(transfer(many, "True,3000,"), S_OK);
    Starts expected{{program.string()}};
    expected[0].insert(expected[0].end(), many.begin(), many.end());
    EXPECT_EQ(takeStarts(), expected);

    // Past the system's limit the start fails as it is, the files stay and the log says why.
    const long argMax = ::sysconf(_SC_ARG_MAX);
    std::vector<std::string> tooMany;
    const std::string doc = document("kept.pdf");
    // Each path is filled up to 1,001 characters, the step of the loop, so the total passes the
    // limit by more than 4,096. With a limit of 2,097,152 that makes 2,100 paths and 2,102,100
    // characters. The document's own path must not exceed 1,000 characters, or the unsigned
    // subtraction would wrap.
    for (long bytes = 0; bytes <= argMax + 4096; bytes += 1001) tooMany.push_back(doc + "/" + std::string(1000 - doc.size(), 'x'));
    tooMany.push_back(doc);
    // Without a recorder the start is really attempted, so the error comes from the system. The
    // recorder is put back right after the transfer, because takeStarts reads the list it fills.
    kf::shell::setLaunchRecorder({});
    const HRESULT hr = transfer(tooMany, "False,0,", true);
    kf::shell::setLaunchRecorder([](const std::vector<std::string>& argv) { kf::ui::testing::scripted().launches.push_back(argv); });
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    const std::string log = lastJobLog();
    // Code 206 is 0xCE, which as an HRESULT becomes 800700ce; the log gives the first in decimal
    // and the second in hexadecimal. On a mismatch only the last 400 characters are shown, as the
    // logged command itself exceeds the system's limit.
    EXPECT_NE(log.find("resulted in error 206 (HRESULT 800700ce)"), std::string::npos) << log.substr(log.size() - 400);
    EXPECT_TRUE(fs::exists(doc));
    EXPECT_TRUE(takeStarts().size() <= 1u) << "at most the log viewer";
}

} // namespace
