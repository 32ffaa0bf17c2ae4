// The folder transfer on real folders: layouts, failures that lose nothing, the CD checks with scripted
// answers, HTML picture folders, moves across file systems and onto FAT.
#include "links/storage/FolderTransfer.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/FatVolume.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/shell/Launch.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "shared/ResourceStrings.h"

#include "LocalDay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace kf::ui::testing {
// Hands out a reference to presenters that outlive a single test, so an answer queued by one test
// could reach the next. CdTransferTest therefore resets the message boxes in SetUp and checks in
// TearDown that nothing is left over.
ScriptedPresenters& scripted();
}

using namespace kf::links::storage;
namespace fs = std::filesystem;

namespace {

// Lists one level of a folder, hidden names included, so a leftover dot-named companion makes a
// comparison fail. The set sorts the names, which frees the expected values from directory order.
// A folder that is missing or unreadable gives an empty set instead of an exception.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    // The error code is tested before the iterator on each round: a failed open or a failed step
    // ends the loop with the names read so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// Makes a file of the given size in units of 1024 bytes without writing its content, so a test can
// stage hundreds of megabytes at almost no cost in disk or time. 690000 gives a file length of
// 706,560,000 bytes. The stream is there only to create the file, because resize_file needs an
// existing one.
void sparseFile(const fs::path& file, std::uint64_t kilobytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file).close();
    fs::resize_file(file, kilobytes * 1024);
}

// Gives each test a temporary root with a work folder for the sources, a storage entry pointing at
// Archive and a started log job. A test adjusts entry, calls run(), then compares the folders,
// moved, special and logLines(). Archive is not created here, so a plain run also shows that the
// transfer makes its destination. run() reads entry and job at each call, which lets one test go
// through several layouts or jobs.
class FolderTransferTest : public ::testing::Test {
protected:
    // A folder of this test in /dev/shm, on another file system than the test's root; empty where there is
    // none.
    fs::path otherFileSystemFolder() const
    {
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the path, and it lies outside root, so a test that uses it has to remove it before
        // its first ASSERT can return early.
        const fs::path shm = fs::path("/dev/shm") / ("kf-transfer-" + std::to_string(getpid()));
        std::error_code ec;
        fs::create_directories(shm, ec);
        if (ec || kf::testing::sameFileSystem(shm, root.path())) return {};
        return shm;
    }
    void SetUp() override
    {
        kf::shared::SetResourceModule("Storage");
        work = root.path() / "work";
        fs::create_directories(work);
        entry.Name = "Transfer to Storage";
        entry.Location = (root.path() / "Archive").string();
        entry.Layout = STORAGELAYOUT_ROOT;
        job = log.StartJob("Transfer to Storage", "Transfer to Storage", "", "");
        // logLines() builds the log's file name from job, so an empty name would make later checks
        // read the wrong file. A fatal failure in SetUp keeps the test body from running.
        ASSERT_FALSE(job.empty()) << log.lastMessage();
    }

    // Writes a source document into the work folder and returns its path. The loops call it again
    // with the same names, because a successful transfer has moved the previous file away.
    fs::path document(const std::string& name, std::string_view bytes)
    {
        kf::testing::writeTestFile(work / name, bytes);
        return work / name;
    }

    // Prepares the destination and hands the result straight to deliver(), with a fixed date in
    // place of the real clock; the default is Tuesday, 12 February 2013. The transfer writes its
    // results into the members moved and special. Neither is reset here, so a test that checks the
    // count after several runs sets moved back to 0 itself.
    HRESULT run(const std::vector<std::string>& documents, kf::core::LocalTime today = day(2013, 2, 12, 2))
    {
        FolderTransfer transfer(log, job, entry, moved, [today] { return today; });
        return transfer.deliver(transfer.prepareDestination(), documents, special);
    }

    // The event texts of the job log, without stamps.
    std::vector<std::string> logLines() const
    {
        const std::string text = kf::core::decodeTextFile(kf::core::readFile(log.logFolder() / (job + ".log")));
        std::vector<std::string> lines;
        bool header = true;
        for (const auto& line : kf::core::split(text, '\n')) {
            // The exchange comes first in the condition so that the header flag is cleared on the
            // first line even when that line is empty.
            if (std::exchange(header, false) || line.empty()) continue;
            // Cuts the stamp, which is taken to be everything up to the first colon; later colons,
            // as in "stay where they are: /x", survive. For a line without a colon find() gives
            // npos, and npos + 1 wraps to 0, so the line is kept whole.
            lines.push_back(line.substr(line.find(':') + 1));
        }
        return lines;
    }

    // Declared first, so it is constructed before the log and the other members and destroyed
    // after them. Keep it at the top: the paths used by the members below lie inside this root.
    kf::testing::TempRoot root;
    fs::path work;
    kf::agents::LinkLog log;
    std::string job;
    StorageLinkEntry entry;
    int moved = 0;
    // Starts with a value that is neither 0 nor kBurnToCd, so a test can tell "left alone" from
    // "cleared". The week layout test and the cancelled CD transfer expect exactly this value
    // back.
    DWORD special = 0x10000000;
};

TEST_F(FolderTransferTest, WeekLayoutLogOfTwoMovedDocuments)
{
    entry.Layout = STORAGELAYOUT_WEEK;
    const auto a = document("a.pdf", "A"), b = document("b.tif", "B");
    ASSERT_EQ(run({a, b}, day(2013, 1, 1, 2)), S_OK);
    // 1 January 2013 is a Tuesday, ahead of the year's first Sunday and first Monday. The days
    // before the first full week count as week 0, written with two digits.
    const fs::path week = root.path() / "Archive" / "Week 00 2013";
    EXPECT_EQ(kf::core::readFile(week / "a.pdf"), "A");
    EXPECT_EQ(kf::core::readFile(week / "b.tif"), "B");
    EXPECT_TRUE(namesIn(work).empty());
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(special, 0x10000000u);
    // The log is compared as a whole, so an additional, missing or reordered line fails the test.
    // The two moves are logged in the order in which the documents were given.
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "Transferring to week subfolder (Week 00 2013).",
                              "- Moved " + a.string() + " to " + (week / "a.pdf").string(),
                              "- Moved " + b.string() + " to " + (week / "b.tif").string(),
                              "User does not wish to open the folder containing the destination file.",
                          }));
}

TEST_F(FolderTransferTest, TypeAndMonthLayoutsNameTheirFolders)
{
    entry.Layout = STORAGELAYOUT_TYPE;
    // The odd spelling "TiF" checks two things at once: the folder name takes the extension in
    // upper case, "TIF Documents", while the file keeps its own spelling. The PDF lands in the
    // same folder.
    ASSERT_EQ(run({document("scan.TiF", "1"), document("notes.pdf", "2")}), S_OK);
    EXPECT_EQ(namesIn(root.path() / "Archive" / "TIF Documents"), (std::set<std::string>{"scan.TiF", "notes.pdf"}))
        << "the first document's type decides for the whole job";
    // A changed layout takes effect because run() builds a new FolderTransfer each time. The
    // second run goes on in the same job log, which is why no log lines are compared here.
    entry.Layout = STORAGELAYOUT_MONTH;
    ASSERT_EQ(run({document("c.pdf", "3")}, day(2013, 2, 12, 2)), S_OK);
    EXPECT_EQ(kf::core::readFile(root.path() / "Archive" / "February 2013" / "c.pdf"), "3");
}

TEST_F(FolderTransferTest, ATakenNameStaysAsItIsAndTheDocumentTakesTheNextFreeName)
{
    const fs::path dest = root.path() / "Archive";
    struct Case {
        const char* why;
        std::function<void()> takeTheName;  // puts something at dest/b.pdf
    };
    const fs::path elsewhere = root.path() / "elsewhere.pdf";
    // The lambdas only run inside the loop, after the destination has been rebuilt. The dangling
    // link is the sharpest case: an existence check that follows links reports that name as free,
    // although something is there.
    const Case cases[] = {
        {"another file", [&] { kf::testing::writeTestFile(dest / "b.pdf", "someone else's"); }},
        {"a link to another file", [&] { fs::create_symlink(elsewhere, dest / "b.pdf"); }},
        {"a dangling link", [&] { fs::create_symlink(root.path() / "nowhere.pdf", dest / "b.pdf"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts with an empty destination. remove_all deletes a symbolic link itself
        // and not its target, so elsewhere.pdf is never touched by this cleanup.
        fs::remove_all(dest);
        fs::create_directories(dest);
        kf::testing::writeTestFile(elsewhere, "someone else's");
        // With b_2.pdf occupied as well, the search has to go on past its first candidate: b.pdf
        // is taken, b_2.pdf is taken, b_3.pdf is free.
        kf::testing::writeTestFile(dest / "b_2.pdf", "taken too");
        c.takeTheName();
        // A new job gives the case its own log file, so the exact comparison below does not see
        // lines of earlier cases. For the same reason moved goes back to 0.
        job = log.StartJob("Transfer to Storage", "Transfer to Storage", "", "");
        moved = 0;
        const auto a = document("a.pdf", "A"), b = document("b.pdf", "B"), c2 = document("c.pdf", "C");
        ASSERT_EQ(run({a, b, c2}), S_OK);
        EXPECT_EQ(kf::core::readFile(dest / "a.pdf"), "A");
        EXPECT_EQ(kf::core::readFile(dest / "b_3.pdf"), "B") << "the first free name";
        EXPECT_EQ(kf::core::readFile(dest / "c.pdf"), "C");
        EXPECT_EQ(kf::core::readFile(dest / "b_2.pdf"), "taken too");
        EXPECT_EQ(kf::core::readFile(elsewhere), "someone else's") << "nothing is written through a link";
        // For the two link cases it is enough that the link is still there; the short circuit
        // keeps readFile from following the dangling one. For the plain file the content has to be
        // unchanged.
        EXPECT_TRUE(fs::is_symlink(dest / "b.pdf") || kf::core::readFile(dest / "b.pdf") == "someone else's");
        EXPECT_TRUE(namesIn(work).empty());
        EXPECT_EQ(moved, 3);
        // Only the name first wanted is reported as taken. The occupied b_2.pdf was tried too but
        // gets no line of its own.
        const auto taken = (dest / "b.pdf").string();
        EXPECT_EQ(logLines(), (std::vector<std::string>{
                                  "- Moved " + a.string() + " to " + (dest / "a.pdf").string(),
                                  "- " + taken + " exists: the document takes the next free name",
                                  "- Moved " + b.string() + " to " + (dest / "b_3.pdf").string(),
                                  "- Moved " + c2.string() + " to " + (dest / "c.pdf").string(),
                                  "User does not wish to open the folder containing the destination file.",
                              }));
    }
}

TEST_F(FolderTransferTest, BadLocationsAndDocumentsFailAndLoseNothing)
{
    kf::testing::writeTestFile(root.path() / "a-file", "x");
    fs::create_directories(work / "a-folder");
    // PATH_MAX characters in a single name, with the root in front of them, so the location is too
    // long both as a whole and in its last part.
    const std::string tooLong = (root.path() / std::string(PATH_MAX, 'x')).string();
    // An empty doc adds no further document, which leaves the location as the only cause of
    // failure. Since "" has that meaning, "-" stands for a document whose path really is empty.
    struct Case { const char* why; std::string location; std::string doc; std::string line; };
    const std::string archive = (root.path() / "Archive").string();
    const std::string missing = (work / "missing.pdf").string();
    const Case cases[] = {
        {"empty location",        "",                                "", "Could not create "},
        {"relative location",     "Scans",                           "", "Could not create Scans"},
        {"tilde is not expanded", "~/x",                             "", "Could not create ~/x"},
        {"a regular file",        (root.path() / "a-file").string(), "", "Could not create " + (root.path() / "a-file").string()},
        {"longer than PATH_MAX",  tooLong,                           "", "Could not create " + tooLong},
        {"a missing document",    archive, missing,                      "Unable to find source file \"" + missing + "\"."},
        {"a folder as document",  archive, (work / "a-folder").string(), "Unable to find source file \"" + (work / "a-folder").string() + "\"."},
        {"an empty path",         archive, "-",                          "Unable to find source file \"\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        job = log.StartJob("Transfer to Storage", "Transfer to Storage", "", "");
        entry.Location = c.location;
        const auto kept = document("kept.pdf", "K");
        std::vector<std::string> docs;
        if (!c.doc.empty()) docs.push_back(c.doc == "-" ? "" : c.doc);
        // The good document comes after the bad one, so it must be left alone once the failure has
        // happened, and not merely be put back.
        docs.push_back(kept.string());
        EXPECT_EQ(run(docs), E_FAIL);
        const auto lines = logLines();
        // Guards the next access: with fewer than two lines, size() - 2 would wrap around to a
        // huge index.
        ASSERT_GE(lines.size(), 2u);
        // The reason is the line before the last, and the list of documents left behind closes the
        // log. Of that list only the beginning and the end are checked, because the rows differ in
        // what else could stand in it.
        EXPECT_EQ(lines[lines.size() - 2], c.line);
        EXPECT_TRUE(lines.back().starts_with("The documents not delivered stay where they are: ")) << lines.back();
        EXPECT_TRUE(lines.back().ends_with(kept.string())) << "the log names where the document is: " << lines.back();
        EXPECT_EQ(kf::core::readFile(kept), "K");
        EXPECT_TRUE(fs::is_directory(work / "a-folder"));
        EXPECT_FALSE(fs::exists("Scans")) << "nothing made in the working folder";
        EXPECT_FALSE(fs::exists(root.path() / "Archive" / "kept.pdf"));
    }
}

TEST_F(FolderTransferTest, ALocationPast260CharactersIsUsedWhole)
{
    entry.Layout = STORAGELAYOUT_TYPE;
    // Each folder name has 150 characters, below the usual limit of 255 for one name, while the
    // two together pass 300. A path cut at 260 would lose the tail of the second name, and the
    // type folder below it would end up elsewhere.
    const fs::path deep = root.path() / std::string(150, 'a') / std::string(150, 'b');
    entry.Location = deep.string();
    ASSERT_EQ(run({document("a.pdf", "A").string()}), S_OK);
    EXPECT_EQ(kf::core::readFile(deep / "PDF Documents" / "a.pdf"), "A");
}

// Turns the entry into a CD entry and scripts the answers to its message boxes. An answer has to
// be queued before run(), since the transfer asks while it is running.
class CdTransferTest : public FolderTransferTest {
protected:
    void SetUp() override
    {
        // The base has to run first: it fills entry with the storage values that the next lines
        // replace, and it starts the job.
        FolderTransferTest::SetUp();
        entry.Name = "Burn to CD-ROM  /dev/sr0";
        entry.IsCdEntry = true;
        entry.Location = (root.path() / "CD Burning").string();
        kf::ui::testing::scripted().messageBoxes.reset();
    }
    // Fails a test that queued an answer for a box that never came, so a question that silently
    // disappears is noticed even where the test does not count the boxes.
    void TearDown() override { EXPECT_TRUE(kf::ui::testing::scripted().messageBoxes.allAnswered()); }
    // Three documents of 5000, 10 and 10 units, 5020 together. Their sum is not what decides about
    // the notice: with 705000 staged it gives 710020, below 716800, and the notice is still
    // expected. The tests reckon with 16500 for this set, so changing a size or the count can move
    // both CD tests across the limit.
    std::vector<std::string> threeDocuments()
    {
        sparseFile(work / "1.tif", 5000);
        sparseFile(work / "2.tif", 10);
        sparseFile(work / "3.tif", 10);
        return {(work / "1.tif").string(), (work / "2.tif").string(), (work / "3.tif").string()};
    }
};

TEST_F(CdTransferTest, WithRoomLeftOnlyTheWriterIsOffered)
{
    sparseFile(root.path() / "CD Burning" / "staged.iso", 690000);
    sparseFile(root.path() / "CD Burning" / "old" / "p.tif", 10000);   // one level down counts too
    kf::ui::testing::scripted().messageBoxes.answer(kf::ui::IDOK);
    ASSERT_EQ(run(threeDocuments()), S_OK);
    const auto& shown = kf::ui::testing::scripted().messageBoxes.shown();
    ASSERT_EQ(shown.size(), 1u) << "700000 + 16500 does not exceed 716800: no notice";
    EXPECT_EQ(shown[0].text, "Enough data is available to fill a CD-ROM, click OK to start the CD writer wizard");
    EXPECT_EQ(shown[0].caption, "CD Burn link");
    EXPECT_EQ(special, kBurnToCd);
    EXPECT_EQ(logLines().back(), "User does not wish to open the folder containing the destination file.");
    EXPECT_EQ(logLines()[logLines().size() - 2], "User started CD writer wizard.");
}

TEST_F(CdTransferTest, ANearlyFullCdAsksFirstAndCancelTouchesNothing)
{
    // 705000 + 16500 = 721500 exceeds 716800, so the notice comes before anything is moved. The
    // test with 700000 staged stays just below, at 716500.
    sparseFile(root.path() / "CD Burning" / "staged.iso", 705000);
    const auto documents = threeDocuments();
    kf::ui::testing::scripted().messageBoxes.answer(kf::ui::IDCANCEL);
    EXPECT_EQ(run(documents), E_ABORT);
    for (const auto& d : documents) EXPECT_TRUE(fs::exists(d)) << d;
    EXPECT_EQ(logLines()[logLines().size() - 2], "User cancelled transfer operation.");
    EXPECT_EQ(logLines().back(), "The documents not delivered stay where they are: " + documents[0] + ", " + documents[1] + ", " +
                                     documents[2]);
    EXPECT_EQ(special, 0x10000000u);

    // The same documents go through a second time, which works only because the cancelled run left
    // them in place. Answers are used up in the order they were queued: the notice first, then the
    // writer.
    kf::ui::testing::scripted().messageBoxes.answer(kf::ui::IDOK);   // the notice
    kf::ui::testing::scripted().messageBoxes.answer(kf::ui::IDOK);   // the writer
    EXPECT_EQ(run(documents), S_OK);
    const auto& shown = kf::ui::testing::scripted().messageBoxes.shown();
    // The record of shown boxes runs on across both transfers: index 0 is the cancelled notice, 1
    // the notice of the second run and 2 the offer of the writer.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].text, "Not enough space remains to add all documents to the CD Image, click OK to continue the operation");
    EXPECT_EQ(shown[1].style, kf::ui::MB_OKCANCEL | kf::ui::MB_ICONINFORMATION);
    EXPECT_EQ(special, kBurnToCd);
}

TEST_F(CdTransferTest, TheStorageEntryNeverAsksAboutACd)
{
    entry.IsCdEntry = false;
    // The staged data alone already reaches 716800, so a CD entry would have to ask here. No
    // answer is queued, because the storage entry must not show a box at all.
    sparseFile(root.path() / "CD Burning" / "staged.iso", 716800);
    EXPECT_EQ(run(threeDocuments()), S_OK);
    EXPECT_TRUE(kf::ui::testing::scripted().messageBoxes.shown().empty());
}

TEST_F(FolderTransferTest, HtmlDocumentsTakeTheirPictureFolderWhateverTheCase)
{
    const std::string page = "<html><img src=\"Scan0001_Dir/p1.png\"></html>";
    // carried covers both ends: the pictures arrive at the destination and the source folder is
    // gone. When it is false, the page is still delivered and only the folder stays behind.
    struct Case { const char* why; const char* name; const char* folder; std::string html; bool carried; };
    const Case cases[] = {
        {"lower-case .html",             "a.html", "Scan0001_Dir", page, true},
        {"upper-case .HTM",              "b.HTM",  "Scan0001_Dir", page, true},
        {"mixed .Htm",                   "c.Htm",  "Scan0001_Dir", page, true},
        {"not HTML by its name",         "d.txt",  "Scan0001_Dir", page, false},
        {"a name that leaves the folder","e.html", "Scan0001_Dir", "src=\"../Scan0001_Dir/x.png\"", false},
        {"a name with a slash",          "f.html", "Scan0001_Dir", "src=\"a/Scan0001_Dir/x.png\"", false},
        {"no folder beside it",          "g.html", "Other_Dir",    page, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path pictures = work / c.folder;
        kf::testing::writeTestFile(pictures / "p1.png", "PNG");
        const auto doc = document(c.name, c.html);
        ASSERT_EQ(run({doc.string()}), S_OK);
        const fs::path dest = root.path() / "Archive";
        EXPECT_EQ(kf::core::readFile(dest / c.name), c.html);
        // Looks for the folder named in the page, not for c.folder. In the last row the pictures
        // lie in Other_Dir, which no page mentions, so it has to stay in the work folder.
        EXPECT_EQ(fs::exists(dest / "Scan0001_Dir" / "p1.png"), c.carried);
        EXPECT_EQ(fs::exists(pictures), !c.carried);
        // Leftovers of one case would satisfy the exists() checks of the next. Removing the
        // pictures also frees the name Scan0001_Dir for the symbolic link created after the loop.
        fs::remove_all(dest);
        fs::remove_all(pictures);
    }
    // A symbolic link named like the picture folder is not carried (and its target stays where it is).
    fs::create_directories(root.path() / "elsewhere");
    fs::create_directory_symlink(root.path() / "elsewhere", work / "Scan0001_Dir");
    ASSERT_EQ(run({document("h.html", page).string()}), S_OK);
    EXPECT_TRUE(fs::is_symlink(work / "Scan0001_Dir"));
}

TEST_F(FolderTransferTest, OpeningTheFolderUsesTheDesktopsProgram)
{
    entry.OpenFolder = true;
    std::vector<std::vector<std::string>> started;
    kf::shell::setLaunchRecorder([&](const std::vector<std::string>& argv) { started.push_back(argv); });
    const HRESULT hr = run({document("a.pdf", "A").string()});
    // The recorder holds a reference to the local vector started, so it is taken out right after
    // the run, before an ASSERT can leave the function and end the vector's life.
    kf::shell::setLaunchRecorder({});
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", (root.path() / "Archive").string()}));
    EXPECT_EQ(logLines().back(), "The folder has been opened.");
}

// Watches a folder and checks, the moment each name appears, that it is complete.
class ArrivalWatcher {
public:
    // The folder must already exist, because inotify can only watch an existing one, and the
    // watcher must be constructed before the transfer starts or early arrivals go unseen. The
    // thread is started in the body, when the members it uses are initialized.
    ArrivalWatcher(fs::path folder, std::map<std::string, std::uintmax_t> expectedSizes)
        : m_folder(std::move(folder)), m_expected(std::move(expectedSizes))
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Both ways a name can turn up are watched. A file written in place raises IN_CREATE while
        // it is still growing; one renamed from a hidden companion raises IN_MOVED_TO with its
        // content already there.
        inotify_add_watch(m_fd, m_folder.c_str(), IN_CREATE | IN_MOVED_TO);
        m_thread = std::thread([this] { watch(); });
    }
    ~ArrivalWatcher() { stop(); }
    void stop()
    {
        // The test calls stop() and the destructor calls it again; the exchange lets only the
        // first call through, since joining a thread twice is an error. The join comes before
        // close so that the thread never polls a closed descriptor.
        if (m_stop.exchange(true)) return;
        m_thread.join();
        close(m_fd);
    }
    // The watcher thread fills this map and the list below without a lock. Read them only after
    // stop(), whose join makes the results visible to the caller.
    std::map<std::string, int> appearances;
    std::vector<std::string> incomplete;

private:
    void watch()
    {
        // Aligned for inotify_event because the events are read in place through a cast. 4096
        // bytes hold several events even with the longest names, and the kernel does not split an
        // event between two reads.
        char buffer[4096] __attribute__((aligned(alignof(inotify_event))));
        for (;;) {
            // After stop, what is still queued is read before the watcher ends.
            const bool stopping = m_stop;
            pollfd p{m_fd, POLLIN, 0};
            // Waits up to 20 ms while running, so a stop is noticed soon, and not at all once
            // stopping. The flag was read before this poll, so finding nothing now means that the
            // events queued before the stop have been handled.
            if (poll(&p, 1, stopping ? 0 : 20) <= 0) {
                if (stopping) break;
                continue;
            }
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
                // Events vary in length: a fixed header followed by len bytes for the name,
                // padding included. Stepping by the header alone would land inside the name. If
                // read() fails, n is -1 and the loop does not start.
                i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const std::string name = e->len ? e->name : "";
                if (name.empty() || name.front() == '.') continue;   // companions are hidden
                ++appearances[name];
                const fs::path path = m_folder / name;
                std::error_code ec;
                const auto it = m_expected.find(name);
                if (it != m_expected.end()) {
                    // A folder is measured by the p1.png inside it, so it counts as complete only
                    // if the picture was there when the folder's name appeared. A missing picture
                    // sets ec and is recorded as incomplete.
                    const std::uintmax_t size = fs::is_directory(path, ec) ? fs::file_size(path / "p1.png", ec)
                                                                           : fs::file_size(path, ec);
                    if (ec || size != it->second) incomplete.push_back(name);
                }
            }
        }
    }
    fs::path m_folder;
    std::map<std::string, std::uintmax_t> m_expected;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(FolderTransferTest, AcrossFileSystemsEachNameAppearsOnceAndComplete)
{
    const fs::path shm = otherFileSystemFolder();
    if (shm.empty()) GTEST_SKIP() << "needs /dev/shm on another file system";
    std::error_code ec;
    const fs::path dest = root.path() / "Archive";
    fs::create_directories(dest);
    // 3 << 20 is 3,145,728 bytes, enough for a copy made directly under the final name to be
    // caught half written.
    const std::string big(3 << 20, 'p');
    kf::testing::writeTestFile(shm / "big.pdf", big);
    const std::string html = "<img src=\"Scan0001_Dir/p1.png\">";
    kf::testing::writeTestFile(shm / "page.html", html);
    kf::testing::writeTestFile(shm / "Scan0001_Dir" / "p1.png", std::string(100000, 'i'));
    ArrivalWatcher watcher(dest, {{"big.pdf", big.size()}, {"page.html", html.size()}, {"Scan0001_Dir", 100000}});
    const HRESULT hr = run({(shm / "big.pdf").string(), (shm / "page.html").string()});
    // Drains the remaining events before the results are compared. The shared memory folder is
    // removed next, ahead of the ASSERT, so a failed transfer does not leave it behind.
    watcher.stop();
    fs::remove_all(shm, ec);
    ASSERT_EQ(hr, S_OK);
    // A count of 1 rules out a name that is first created as a placeholder and then replaced by a
    // rename, which would raise two events.
    EXPECT_EQ(watcher.appearances, (std::map<std::string, int>{{"big.pdf", 1}, {"page.html", 1}, {"Scan0001_Dir", 1}}));
    // The message is evaluated only when the check fails, that is when the list has an entry, so
    // front() is not called on an empty vector.
    EXPECT_TRUE(watcher.incomplete.empty()) << watcher.incomplete.front();
    EXPECT_EQ(namesIn(dest), (std::set<std::string>{"big.pdf", "page.html", "Scan0001_Dir"})) << "no companion stays";
    EXPECT_EQ(kf::core::readFile(dest / "big.pdf"), big);
}

TEST_F(FolderTransferTest, AcrossFileSystemsAFailureMidwayDeliversTheDocumentsBeforeItAndKeepsTheRest)
{
    const fs::path shm = otherFileSystemFolder();
    if (shm.empty()) GTEST_SKIP() << "needs /dev/shm on another file system";
    std::error_code ec;
    const fs::path dest = root.path() / "Archive";
    fs::create_directories(dest);
    kf::testing::writeTestFile(shm / "a.pdf", "A");
    kf::testing::writeTestFile(shm / "c.pdf", "C");
    const std::string missing = (shm / "missing.pdf").string();
    const HRESULT hr = run({(shm / "a.pdf").string(), missing, (shm / "c.pdf").string()});
    // Both states are noted before the cleanup, which would otherwise make every source look
    // moved.
    const bool aLeft = fs::exists(shm / "a.pdf"), cKept = fs::exists(shm / "c.pdf");
    fs::remove_all(shm, ec);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(kf::core::readFile(dest / "a.pdf"), "A");
    EXPECT_FALSE(aLeft) << "the delivered document's source goes";
    EXPECT_TRUE(cKept) << "the document after the failure stays where it was";
    EXPECT_EQ(namesIn(dest), std::set<std::string>{"a.pdf"}) << "no copy of the kept document and no companion stays";
    EXPECT_EQ(moved, 1);
    // Only c.pdf is listed: a.pdf was delivered, and the missing document is nowhere to stay.
    EXPECT_EQ(logLines().back(), "The documents not delivered stay where they are: " + (shm / "c.pdf").string());
}

TEST_F(FolderTransferTest, OnAFatVolumeAnExistingTargetIsKept)
{
    kf::testing::FatVolume fat(root.path());
    if (!fat.mounted()) GTEST_SKIP() << fat.whyNot();
    entry.Location = (fat.path() / "Archive").string();
    kf::testing::writeTestFile(fat.path() / "Archive" / "b.pdf", "OLD");
    const auto b = document("b.pdf", "NEW");
    const HRESULT hr = run({b.string()});
    EXPECT_EQ(kf::core::readFile(fat.path() / "Archive" / "b.pdf"), "OLD");
    // The expected result depends on which driver mounted the volume, but the old b.pdf has to
    // survive with both, so that is checked before the branch.
    if (fat.kernelDriver()) {
        // The kernel's vfat claims a name by a no-replace rename: the document takes the next free one.
        EXPECT_EQ(hr, S_OK) << ::testing::PrintToString(logLines());
        EXPECT_EQ(kf::core::readFile(fat.path() / "Archive" / "b_2.pdf"), "NEW");
        EXPECT_FALSE(fs::exists(b));
        EXPECT_EQ(namesIn(fat.path() / "Archive"), (std::set<std::string>{"b.pdf", "b_2.pdf"}));
    } else {
        // fusefat refuses every name claim that could not replace a file: nothing is delivered, nothing
        // is lost, and the log says where the document stays.
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(kf::core::readFile(b), "NEW");
        EXPECT_EQ(namesIn(fat.path() / "Archive"), std::set<std::string>{"b.pdf"});
        EXPECT_EQ(logLines().back(), "The documents not delivered stay where they are: " + b.string());
    }
}

} // namespace
