// A scan job's working folder and the recovery of the folders of jobs whose process died, on real folders
// below a root of the test's own, with a real process that has ended.
#include "shared/JobFolder.h"

#include "platform/core/Files.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/DataFile.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace {

// "<pid>.<start time>" of a process that ran and has ended: it names no running process any more.
std::string endedOwner()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto start = kf::core::processStartTime(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return std::to_string(child) + "." + std::to_string(start.value_or(1));
}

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
    fs::path m_temp = kf::core::ensureFolder(kf::core::Folder::Temp);
};

TEST_F(JobFolderTest, AnEndedJobsDocumentsAreSavedItsOtherFilesRemovedAndNothingElseIsTouched)
{
    const std::string owner = endedOwner();
    ASSERT_NE(owner.find('.'), std::string::npos);
    const fs::path ended = m_temp / ("~KFjob." + owner + ".Ab3xYz");
    kf::testing::writeTestFile(ended / "~KFAB12I001F.jpg", "a finished page");
    kf::testing::writeTestFile(ended / "~KFAB12I002F.BMP", "a raw page");
    kf::testing::writeTestFile(ended / ".kfconvert-Q1w2E3.jpg", "half an output");
    const fs::path outside = m_root.path() / "outside.jpg";
    kf::testing::writeTestFile(outside, "not the job's");
    fs::create_symlink(outside, ended / "~KFAB12I003F.jpg");
    kf::testing::writeTestFile(ended / ".documents", "~KFAB12I001F.jpg\n~KFAB12I003F.jpg\n");
    const fs::path emptyHandOver = m_temp / ("~KFnamed." + owner + ".Cd4eFg");
    const fs::path busyHandOver = m_temp / ("~KFnamed." + owner + ".Hi5jKl");
    fs::create_directories(emptyHandOver);
    kf::testing::writeTestFile(busyHandOver / "Fixed.jpg", "an agent's");
    kf::shared::JobFolder running;
    kf::testing::writeTestFile(running.path() / "~KFZZ99I001F.BMP", "a running job's page");
    kf::testing::writeTestFile(m_temp / "Fixed.jpg", "a link's document");

    const auto recovered = kf::shared::recoverEndedJobs();
    ASSERT_EQ(recovered.size(), 1u);
    const auto& job = recovered[0];
    EXPECT_EQ(job.folder.parent_path(), kf::core::folderPath(kf::core::Folder::UserAppData) / "Recovered Scans");
    ASSERT_EQ(job.saved, std::vector<fs::path>{job.folder / "~KFAB12I001F.jpg"});
    EXPECT_EQ(kf::core::readFile(job.saved[0]), "a finished page");
    EXPECT_EQ(namesIn(job.folder), std::set<std::string>{"~KFAB12I001F.jpg"});
    EXPECT_EQ(job.removedFiles, 3) << "the raw page, the half output and the link that points out of the folder";
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_EQ(kf::core::readFile(outside), "not the job's");
    EXPECT_FALSE(fs::exists(emptyHandOver)) << "an empty hand-over folder of an ended process goes";
    EXPECT_EQ(kf::core::readFile(busyHandOver / "Fixed.jpg"), "an agent's") << "a handed-over document stays its link's";
    EXPECT_EQ(kf::core::readFile(running.path() / "~KFZZ99I001F.BMP"), "a running job's page");
    EXPECT_EQ(kf::core::readFile(m_temp / "Fixed.jpg"), "a link's document");

    EXPECT_TRUE(kf::shared::recoverEndedJobs().empty()) << "a folder is recovered once";
}

TEST_F(JobFolderTest, ARecoveryThatFindsNoDocumentSavesNothingAndMakesNoFolder)
{
    const fs::path ended = m_temp / ("~KFjob." + endedOwner() + ".Mn6oPq");
    kf::testing::writeTestFile(ended / "~KFAB12I001F.BMP", "a raw page");
    const auto recovered = kf::shared::recoverEndedJobs();
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_TRUE(recovered[0].folder.empty());
    EXPECT_EQ(recovered[0].removedFiles, 1);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(kf::core::folderPath(kf::core::Folder::UserAppData) / "Recovered Scans"));
}

TEST_F(JobFolderTest, ReleasingMovesWhatIsLeftIntoTheTemporaryFolderAndRemovesTheFolder)
{
    kf::shared::JobFolder folder;
    const fs::path path = folder.path();
    EXPECT_EQ(path.parent_path(), m_temp);
    kf::testing::writeTestFile(path / "~KFAB12I002F.BMP", "a page whose conversion failed");
    kf::testing::writeTestFile(path / "~KFAB12I001F.jpg", "a document no link took");
    kf::testing::writeTestFile(path / ".kfconvert-Q1w2E3.jpg", "half an output");
    folder.recordDocument(path / "~KFAB12I001F.jpg");
    auto moved = folder.release();
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::pair<fs::path, fs::path>>{{path / "~KFAB12I001F.jpg", m_temp / "~KFAB12I001F.jpg"},
                                                                 {path / "~KFAB12I002F.BMP", m_temp / "~KFAB12I002F.BMP"}}));
    EXPECT_EQ(kf::core::readFile(m_temp / "~KFAB12I002F.BMP"), "a page whose conversion failed");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(kf::shared::recoverEndedJobs().empty());
}

} // namespace
