// A scan job's working folder and the recovery of the folders of jobs whose process died, on real folders
// below a root of the test's own, with a real process that has ended.
#include "shared/JobFolder.h"

#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/DataFile.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/image/PageMemory.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace fs = std::filesystem;

namespace {

// "<pid>.<start time>" of a process that ran and has ended: it names no running process any more.
std::string endedOwner()
{
    // The child only waits to be killed, so it is sure to be alive while its start time is read.
    // It is then killed and waited for, after which its process id no longer names anything.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // This has to come before the kill, as an ended process has no start time to read.
    const auto start = kf::core::processStartTime(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // If no start time could be read, 1 takes its place, so the name keeps its form of two numbers
    // with a dot between.
    return std::to_string(child) + "." + std::to_string(start.value_or(1));
}

// Hidden files and subfolders are included. A folder that is missing or can't be read gives an
// empty set instead of an exception, and a set makes comparisons independent of the order on disk.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

class JobFolderTest : public ::testing::Test {
protected:
    kf::testing::TempRoot m_root;
    // Declared after m_root because members are built in this order, and the temporary folder has
    // to be made once the root is in place.
    fs::path m_temp = kf::core::ensureFolder(kf::core::Folder::Temp);
};

// What a job killed mid-run leaves, as its journal tells it: a converted page, a raw page, a page of a
// multi-page document still being written, a page being scanned, a document with its link, a document a
// link had finished with, a duplex sheet not yet written, and things that are not the job's to keep.
TEST_F(JobFolderTest, AnEndedJobKeepsEveryPageItHadUnderItsTemplateNameAndCountsTheSheetsToScanAgain)
{
    const std::string owner = endedOwner();
    ASSERT_NE(owner.find('.'), std::string::npos);
    // The owner in a folder's name is how recovery tells an ended job from a running one. The
    // hand-over folders below carry the same owner and so belong to this job.
    const fs::path ended = m_temp / ("~KFjob." + owner + ".Ab3xYz");
    const fs::path busyHandOver = m_temp / ("~KFnamed." + owner + ".Hi5jKl");
    const fs::path emptyHandOver = m_temp / ("~KFnamed." + owner + ".Cd4eFg");
    fs::create_directories(emptyHandOver);
    // Both a link in the job's folder and a journal line point at this file; recovery may neither
    // move nor delete it.
    const fs::path outside = m_root.path() / "outside.jpg";
    kf::testing::writeTestFile(outside, "not the job's");
    // Page 1 has only its converted file left, which the journal's D line ties to the page and
    // thereby to the name Scan_001F.
    kf::testing::writeTestFile(ended / "~KFAB12I001F.jpg", "page 1 converted");
    kf::testing::writeTestFile(ended / "~KFAB12I002F.BMP", "page 2 raw");
    kf::testing::writeTestFile(ended / "~KFAB12I003F.BMP", "page 3 raw, in the unfinished PDF");
    // No D line names this PDF, so it counts as unfinished: it is removed and the raw page 3 is
    // kept instead.
    kf::testing::writeTestFile(ended / "~KFAB12I003F.pdf", "a PDF of page 3 alone");
    kf::testing::writeTestFile(ended / "~KFAB12I004F.BMP", "");   // claimed, being scanned
    // The document has already left the job's folder for its hand-over place, and no G line says
    // the link is done, so it is still the job's to save.
    kf::testing::writeTestFile(busyHandOver / "Scan_005F.jpg", "page 5 with its link");
    kf::testing::writeTestFile(m_temp / "Scan_006F.jpg", "page 6, its link done");
    // Under page 7's name lies only a link to a file elsewhere. The link is removed, its target
    // stays, and sheet 7 counts as one to scan again.
    fs::create_symlink(outside, ended / "~KFAB12I007F.BMP");
    kf::testing::writeTestFile(ended / "~KFAB12I008F.BMP", "");
    kf::testing::writeTestFile(ended / ".kfconvert-Q1w2E3.jpg", "half an output");
    const std::string handing = (busyHandOver / "Scan_005F.jpg").string();
    const std::string done = (m_temp / "Scan_006F.jpg").string();
    // Fields are split by tabs. P gives sheet, page file and template name; D a document and the
    // page it came from; H a hand-over place and the document going there; G a place the link is
    // done with; F a sheet fed. Page 9's D line names no document, and sheet 9 is neither saved
    // nor counted. The F near the end has no P after it and adds one sheet. The last H names the
    // outside file, but page 1's document is still in the folder and is taken from there.
    kf::testing::writeTestFile(ended / ".journal",
                               "P\t1\t~KFAB12I001F.BMP\tScan_001F\n"
                               "D\t~KFAB12I001F.jpg\t~KFAB12I001F.BMP\n"
                               "P\t2\t~KFAB12I002F.BMP\tScan_002F\n"
                               "P\t3\t~KFAB12I003F.BMP\tScan_003F\n"
                               "P\t4\t~KFAB12I004F.BMP\tScan_004F\n"
                               "P\t5\t~KFAB12I005F.BMP\tScan_005F\n"
                               "D\t~KFAB12I005F.jpg\t~KFAB12I005F.BMP\n"
                               "H\t" + handing + "\t~KFAB12I005F.jpg\n"
                               "P\t6\t~KFAB12I006F.BMP\tScan_006F\n"
                               "D\t~KFAB12I006F.jpg\t~KFAB12I006F.BMP\n"
                               "H\t" + done + "\t~KFAB12I006F.jpg\n"
                               "G\t" + done + "\n"
                               "P\t7\t~KFAB12I007F.BMP\tScan_007F\n"
                               "P\t8\t~KFAB12I008F.BMP\tScan_008F\n"
                               "P\t8\t~KFAB12I008B.BMP\tScan_008B\n"
                               "P\t9\t~KFAB12I009F.BMP\t\n"
                               "D\t\t~KFAB12I009F.BMP\n"
                               "F\n"
                               "H\t" + outside.string() + "\t~KFAB12I001F.jpg\n");
    // This folder belongs to the test's own living process, so recovery must pass it by although
    // it lies beside the ended one.
    kf::shared::JobFolder running;
    kf::testing::writeTestFile(running.path() / "~KFZZ99I001F.BMP", "a running job's page");

    const auto recovered = kf::shared::recoverEndedJobs();
    // The job folder and its two hand-over folders together make one recovered job, not three.
    ASSERT_EQ(recovered.size(), 1u);
    const auto& job = recovered[0];
    EXPECT_EQ(job.folder.parent_path(), kf::shared::keptPagesFolder());
    EXPECT_EQ(job.folder.parent_path(), kf::core::folderPath(kf::core::Folder::Documents) / "My Keyfold Archive" / "Not Delivered");
    // Sheets 4, 7 and 8 have no usable page, page 6 went to its link and page 9 has no document,
    // which leaves these four.
    EXPECT_EQ(namesIn(job.folder), (std::set<std::string>{"Scan_001F.jpg", "Scan_002F.BMP", "Scan_003F.BMP", "Scan_005F.jpg"}));
    EXPECT_EQ(job.saved.size(), 4u);
    EXPECT_EQ(kf::core::readFile(job.folder / "Scan_001F.jpg"), "page 1 converted");
    EXPECT_EQ(kf::core::readFile(job.folder / "Scan_003F.BMP"), "page 3 raw, in the unfinished PDF");
    EXPECT_EQ(kf::core::readFile(job.folder / "Scan_005F.jpg"), "page 5 with its link");
    EXPECT_EQ(job.pagesSaved, 4);
    EXPECT_EQ(job.sheetsToScanAgain, 4) << "sheet 4 being scanned, sheet 7 (no page of its own), duplex sheet 8, a sheet fed before its pages were named";
    EXPECT_EQ(job.removedFiles, 5) << "the unfinished PDF, two claimed empty pages, the link out of the folder, the half output";
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_EQ(kf::core::readFile(outside), "not the job's");
    EXPECT_EQ(kf::core::readFile(m_temp / "Scan_006F.jpg"), "page 6, its link done") << "a document its link is done with stays the link's";
    EXPECT_FALSE(fs::exists(emptyHandOver)) << "an empty hand-over folder of an ended process goes";
    EXPECT_EQ(kf::core::readFile(running.path() / "~KFZZ99I001F.BMP"), "a running job's page");

    EXPECT_TRUE(kf::shared::recoverEndedJobs().empty()) << "a folder is recovered once";
}

// A job whose process dies while its pages are held in memory: a whole duplex sheet held, the next sheet's
// front half scanned. The recovery keeps both held sides as the pages they are, under their template
// names, and counts only the sheet being scanned.
TEST_F(JobFolderTest, PagesAProcessHeldInMemoryWhenItDiedAreKeptWhole)
{
    // Front and back differ in resolution and content, so a mix-up of the two sides would show.
    // Parent and child each make the pages anew from the same values and need no channel between
    // them.
    const auto page = [](bool front) { return kf::image::testing::makePage(203, 111, front ? 300 : 200, front); };
    const pid_t child = ::fork();
    if (child == 0) {
        // The child plays the job and leaves through _exit, which runs no destructors, so the
        // folder is left as a sudden death would leave it.
        kf::shared::JobFolder job;
        job.recordSheetFed();
        for (const bool front : {true, false}) {
            const fs::path file = job.path() / (front ? "~KFAB12I001F.BMP" : "~KFAB12I001B.BMP");
            // The page is named in the journal before its file is claimed, so a claimed file is
            // not left without a sheet to count it under.
            job.recordPage(file, 1, front ? "Scan_001F" : "Scan_001B");
            kf::core::claimFile(file);
            const kf::image::Bitmap made = page(front);
            // The bitmap is built on a buffer taken under the page file's name, and the pixels are
            // copied into it. A page held in a buffer of the bitmap's own would not test what
            // survives the process.
            kf::image::Bitmap held(made.width(), made.height(), made.bitsPerPixel(), made.rowOrder(),
                                   kf::image::takePageBuffer(file, made.bytes().size()));
            std::memcpy(held.bytes().data(), made.bytes().data(), made.bytes().size());
            // Resolution and palette are not among the copied pixel bytes and have to be carried
            // over by hand, the palette only where the pixels are indexes into one.
            held.setResolution(made.dpiX(), made.dpiY());
            if (made.isIndexed()) held.setPalette(made.palette());
            kf::image::holdPage(file, std::move(held));
        }
        job.recordSheetFed();
        const fs::path next = job.path() / "~KFAB12I002F.BMP";
        job.recordPage(next, 2, "Scan_002F");
        kf::core::claimFile(next);
        // This buffer is filled to half and never given to holdPage, so the second sheet has a
        // claimed page but no whole image. It must not be saved, and its sheet is to be scanned
        // again.
        static kf::image::PixelBytes half = kf::image::takePageBuffer(next, page(true).bytes().size());
        half.resize(half.capacity() / 2, 0x80);
        ::_exit(0);
    }
    // Besides checking the fork, this makes sure the owner has ended before recovery looks for it.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    const auto recovered = kf::shared::recoverEndedJobs();
    ASSERT_EQ(recovered.size(), 1u);
    const auto& job = recovered[0];
    EXPECT_EQ(job.folder.parent_path(), kf::shared::keptPagesFolder());
    EXPECT_EQ(namesIn(job.folder), (std::set<std::string>{"Scan_001F.BMP", "Scan_001B.BMP"}));
    for (const bool front : {true, false}) {
        // Reading the files as images proves that they are complete, with header and pixels,
        // though the child wrote neither itself.
        const auto kept = kf::image::readImage(job.folder / (front ? "Scan_001F.BMP" : "Scan_001B.BMP"));
        EXPECT_TRUE(kf::image::testing::sameColours(kept, page(front))) << (front ? "front" : "back");
        EXPECT_EQ(kept.dpiX(), front ? 300 : 200);
    }
    EXPECT_EQ(job.pagesSaved, 2);
    EXPECT_EQ(job.sheetsToScanAgain, 1) << "the sheet being scanned";
    std::error_code ec;
    // If the folder can't be read, is_empty gives false with this error code, so the check fails
    // instead of passing unnoticed.
    EXPECT_TRUE(fs::is_empty(m_temp, ec)) << "nothing of the job stays: " << ::testing::PrintToString(namesIn(m_temp));
}

TEST_F(JobFolderTest, ARecoveryThatFindsNoPageKeepsNothingMakesNoFolderAndCountsTheSheet)
{
    const fs::path ended = m_temp / ("~KFjob." + endedOwner() + ".Mn6oPq");
    // The only page is claimed but empty, so there is nothing to save while its sheet still
    // counts.
    kf::testing::writeTestFile(ended / "~KFAB12I001F.BMP", "");
    kf::testing::writeTestFile(ended / ".journal", "P\t1\t~KFAB12I001F.BMP\tScan_001F\n");
    const auto recovered = kf::shared::recoverEndedJobs();
    ASSERT_EQ(recovered.size(), 1u);
    // With no page saved the job is still reported, for the sake of the sheet count, but its
    // folder is an empty path. Callers can't take it for a place to open.
    EXPECT_TRUE(recovered[0].folder.empty());
    EXPECT_EQ(recovered[0].pagesSaved, 0);
    EXPECT_EQ(recovered[0].sheetsToScanAgain, 1);
    EXPECT_FALSE(fs::exists(ended));
    // The folder for kept pages must not be made before there is a page to put in it, and asking
    // for its path must not make it either.
    EXPECT_FALSE(fs::exists(kf::shared::keptPagesFolder()));
}

// A sheet the feeder gave is to scan again until its pages are named; a sheet only asked for may still be
// in the feeder and is not counted.
TEST_F(JobFolderTest, ASheetTheFeederGaveCountsUntilItsPagesAreNamed)
{
    struct Case {
        const char* why;
        const char* feeds;   // journal lines after a first sheet whose page is whole
        int again;
    };
    // A notes that a sheet is asked for, F that one was given. An F stays open until a P line
    // follows, and a second F does not add to it, so "F F" gives 1. In the fourth row the P closes
    // the F, and the empty page 2 is what counts, so the sum is 1 and not 2. A further A changes
    // nothing.
    const Case cases[] = {
        {"killed before the next sheet's pages are named", "A\nF\n", 1},
        {"killed while the device is asked for the next sheet", "A\n", 0},
        {"a sheet noted twice before its pages", "F\nF\n", 1},
        {"the next sheet's page named and claimed", "A\nF\nP\t2\t~KFAB12I002F.BMP\tScan_002F\n", 1},
        {"the feeder asked again after the next sheet's page was named", "A\nF\nP\t2\t~KFAB12I002F.BMP\tScan_002F\nA\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path ended = m_temp / ("~KFjob." + endedOwner() + ".Fd1sHt");
        kf::testing::writeTestFile(ended / "~KFAB12I001F.BMP", "page 1");
        // The empty file is there in each row, though only the last two name it in the journal.
        // The second row's 0 shows that a file the journal doesn't name adds no sheet.
        kf::testing::writeTestFile(ended / "~KFAB12I002F.BMP", "");
        kf::testing::writeTestFile(ended / ".journal", std::string("A\nF\nP\t1\t~KFAB12I001F.BMP\tScan_001F\n") + c.feeds);
        const auto recovered = kf::shared::recoverEndedJobs();
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered[0].pagesSaved, 1);
        EXPECT_EQ(recovered[0].sheetsToScanAgain, c.again);
        // The kept page has the same name in each row, so the folder is removed to let every row
        // start alike.
        fs::remove_all(recovered[0].folder);
    }
}

// A hand-over is named in the journal before the document moves: a process that dies before the move leaves
// the document in its folder, and the place it was to take may be another's file.
TEST_F(JobFolderTest, ADocumentThatDidNotMoveToItsHandOverPlaceIsKeptFromTheFolderAndThePlaceStaysAnothers)
{
    const fs::path ended = m_temp / ("~KFjob." + endedOwner() + ".Hd2vRq");
    // The place named by the H line below already holds a file of the same name. Taking it for the
    // job's document would save the wrong content and rob the other job.
    const fs::path taken = m_temp / "Scan_001F.jpg";
    kf::testing::writeTestFile(taken, "another job's document");
    kf::testing::writeTestFile(ended / "~KFAB12I001F.jpg", "page 1 converted");
    kf::testing::writeTestFile(ended / ".journal", "F\nP\t1\t~KFAB12I001F.BMP\tScan_001F\n"
                                                   "D\t~KFAB12I001F.jpg\t~KFAB12I001F.BMP\n"
                                                   "H\t" + taken.string() + "\t~KFAB12I001F.jpg\n");
    const auto recovered = kf::shared::recoverEndedJobs();
    ASSERT_EQ(recovered.size(), 1u);
    // The document is still in the job's folder, which shows that the move did not happen. Page 5
    // of the first test is the opposite case: there the folder no longer has it and the hand-over
    // place is used.
    EXPECT_EQ(namesIn(recovered[0].folder), (std::set<std::string>{"Scan_001F.jpg"}));
    EXPECT_EQ(kf::core::readFile(recovered[0].folder / "Scan_001F.jpg"), "page 1 converted");
    EXPECT_EQ(recovered[0].pagesSaved, 1);
    // The F is closed by page 1's P line and that page is saved, so no sheet is left over.
    EXPECT_EQ(recovered[0].sheetsToScanAgain, 0);
    EXPECT_EQ(kf::core::readFile(taken), "another job's document");
}

// The journal a running job writes is the one its recovery reads: a multi-page document recorded only once
// closed, its pages kept until then.
TEST_F(JobFolderTest, WhatAJobRecordsIsWhatItsRecoveryKeeps)
{
    const std::string owner = endedOwner();
    fs::path folderPath;
    {
        kf::shared::JobFolder folder;
        folderPath = folder.path();
        // Each sheet goes through the order of a real feed: asked for, given, page written, page
        // recorded. The file names have room for one digit only, so the loop must stay below ten.
        for (int sheet = 1; sheet <= 3; ++sheet) {
            folder.recordFeedAsked();
            folder.recordSheetFed();
            const fs::path page = folder.path() / ("~KFCD34I00" + std::to_string(sheet) + "F.BMP");
            kf::testing::writeTestFile(page, "page " + std::to_string(sheet));
            folder.recordPage(page, static_cast<DWORD>(sheet), "Letter_00" + std::to_string(sheet));
        }
        // The PDF is never passed to recordDocument, so the journal doesn't know it and its three
        // pages stay the ones to keep.
        kf::testing::writeTestFile(folder.path() / "~KFCD34I001F.pdf", "two of three pages");
        // The tab in this template name is also what separates the journal's fields, so the name
        // can't be used. The page is recorded before its file exists, which recovery has to accept
        // as well.
        folder.recordPage(folder.path() / "~KFCD34I004F.BMP", 4, "Letter\tTab");
        kf::testing::writeTestFile(folder.path() / "~KFCD34I004F.BMP", "page 4");
        folder.recordFeedAsked();   // the feeder is empty: it gives no sheet
    }
    // The folder now stands for one whose process died.
    const fs::path ended = m_temp / ("~KFjob." + owner + ".Rs7tUv");
    // The object is gone but its folder is still there, because only release() clears it away. The
    // new name puts an ended process in place of the test's own, which is still running and whose
    // folder would be passed by.
    fs::rename(folderPath, ended);
    const auto recovered = kf::shared::recoverEndedJobs();
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(namesIn(recovered[0].folder),
              (std::set<std::string>{"Letter_001.BMP", "Letter_002.BMP", "Letter_003.BMP", "~KFCD34I004F.BMP"}))
        << "an unusable template name leaves the page its own";
    EXPECT_EQ(recovered[0].pagesSaved, 4);
    // The last entry only asks for a sheet and no F follows it, so nothing is left to scan again.
    EXPECT_EQ(recovered[0].sheetsToScanAgain, 0);
    EXPECT_EQ(recovered[0].removedFiles, 1) << "the unfinished PDF";
}

TEST_F(JobFolderTest, ReleasingKeepsWhatIsLeftUnderTemplateNamesAndRemovesTheFolder)
{
    kf::shared::JobFolder folder;
    // The path is copied now because the folder is to be gone after release(), and the test still
    // has to look there.
    const fs::path path = folder.path();
    EXPECT_EQ(path.parent_path(), m_temp);
    kf::testing::writeTestFile(path / "~KFAB12I002F.BMP", "a page whose conversion failed");
    kf::testing::writeTestFile(path / "~KFAB12I001F.jpg", "a document no link took");
    kf::testing::writeTestFile(path / "~KFAB12I003F.BMP", "");
    kf::testing::writeTestFile(path / "~KFAB12I004F.BMP", "a page whose template name is taken");
    kf::testing::writeTestFile(path / ".kfconvert-Q1w2E3.jpg", "half an output");
    // Page 1 has no BMP on disk, only the JPEG made from it. The record is still needed, since the
    // template name is given to the page and reaches the document through it.
    folder.recordPage(path / "~KFAB12I001F.BMP", 1, "Form_1");
    folder.recordPage(path / "~KFAB12I002F.BMP", 2, "Form_2");
    folder.recordPage(path / "~KFAB12I003F.BMP", 3, "Form_3");
    // The name is the same as page 2's on purpose, to bring about a clash when both are moved.
    folder.recordPage(path / "~KFAB12I004F.BMP", 4, "Form_2");
    // This ties the JPEG to page 1, so it is kept as Form_1 with its own extension, Form_1.jpg.
    folder.recordDocument(path / "~KFAB12I001F.jpg", {path / "~KFAB12I001F.BMP"});
    auto moved = folder.release();
    // The pairs hold old and new path and may come in any order. Sorted by old path, the JPEG of
    // page 1 is first, which the checks below build on.
    std::sort(moved.begin(), moved.end());
    ASSERT_EQ(moved.size(), 3u);
    const fs::path kept = moved[0].second.parent_path();
    EXPECT_EQ(kept.parent_path(), kf::shared::keptPagesFolder());
    EXPECT_EQ(moved[0], std::make_pair(path / "~KFAB12I001F.jpg", kept / "Form_1.jpg"));
    EXPECT_EQ(kf::core::readFile(kept / "Form_1.jpg"), "a document no link took");
    EXPECT_EQ(namesIn(kept), (std::set<std::string>{"Form_1.jpg", "Form_2.BMP", "Form_2_2.BMP"}))
        << "a taken name gets the next free one; an empty claimed page is nobody's";
    // Which of the two pages gets Form_2 and which Form_2_2 is left open; the set only makes sure
    // that neither has overwritten the other.
    std::set<std::string> pages{kf::core::readFile(kept / "Form_2.BMP"), kf::core::readFile(kept / "Form_2_2.BMP")};
    EXPECT_EQ(pages, (std::set<std::string>{"a page whose conversion failed", "a page whose template name is taken"}));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(namesIn(m_temp).empty()) << "nothing of the job stays in the temporary folder";
    EXPECT_TRUE(kf::shared::recoverEndedJobs().empty());
}

} // namespace
