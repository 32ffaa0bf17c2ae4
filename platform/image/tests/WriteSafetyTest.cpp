/*
 * Checks what writeImage leaves on disk when a write fails and when it succeeds. Two tests force
 * failure, one through a process-wide file size limit and one on a small disk filled beforehand,
 * and compare the error and the remaining folder contents across six formats. The last test
 * compares permission bits under different umasks. The size limit and the umask belong to the
 * whole process, so each is put back before the results are checked.
 */
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/testing/SmallDisk.h"
#include "platform/image/ImageFile.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/image/tests/ImageTest.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace kf::image;

namespace {

class WriteSafety : public ImageTest {};

// Limits the size of files this process writes, so that a write fails part-way as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // The default action of SIGXFSZ ends the process; with the signal ignored, the write past
        // the limit fails with EFBIG and the writer can report it.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit is lowered: a process without privileges may raise it again up to
        // the unchanged hard limit, which the destructor relies on.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
};

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat st{};
    ::stat(path.c_str(), &st);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky. A failed
    // stat leaves st zeroed, so the result is 0 and matches no expected mode.
    return st.st_mode & 07777;
}

} // namespace

TEST_F(WriteSafety, FailedWriteKeepsTheOldFileAndLeavesNothingBehind)
{
    const Bitmap page = kf::image::testing::makePage(500, 400, 300, true);
    for (const char* name : {"page.bmp", "page.jpg", "page.png", "page.tif", "page.gif", "page.jp2"}) {
        SCOPED_TRACE(name);
        kf::testing::writeTestFile(file(name), "the old page");
        {
            // Every format must need more than 2048 bytes for this page, or its write succeeds and
            // nothing is thrown.
            const FileSizeLimit limit(2048);
            EXPECT_THROW(writeImage(file(name), page), kf::core::HResultError);
        }
        EXPECT_EQ(kf::core::readFile(file(name)), "the old page");
        EXPECT_EQ(folderContents(), std::vector<std::string>{name}) << "no companion file left";
        // The next round expects its own name alone in the folder.
        std::filesystem::remove(file(name));
    }
}

TEST_F(WriteSafety, EveryWriterAnswersAFullDiskAsDiskFull)
{
    const std::filesystem::path disk = file("small-disk");
    std::filesystem::create_directories(disk);
    // Larger than any stream buffer, so that the disk fills while the codec itself writes.
    const Bitmap page = kf::image::testing::makePage(1000, 800, 300, true);
    const char* const kNames[] = {"page.bmp", "page.jpg", "page.png", "page.tif", "page.gif", "page.jp2"};
    // Each line: the file's name and what writing it answered; then what is left in the folder.
    const auto run = kf::testing::runOnSmallDisk(disk, 1 << 20, [&] {
        kf::testing::fillDisk(disk);
        std::string answer;
        for (const char* name : kNames) {
            // Stays S_OK when nothing is thrown, so an unexpected success shows as "page.bmp 0" in
            // the answer.
            HRESULT hr = S_OK;
            try {
                writeImage(disk / name, page);
            } catch (const kf::core::HResultError& e) {
                hr = e.hresult();
            }
            answer += std::string(name) + " " + std::to_string(hr) + "\n";
        }
        for (const auto& entry : std::filesystem::directory_iterator(disk)) answer += entry.path().filename().string() + "\n";
        return answer;
    });
    if (!run.ran) GTEST_SKIP() << run.skipReason;
    std::string expected;
    for (const char* name : kNames) expected += std::string(name) + " " + std::to_string(HRESULT_FROM_WIN32(ERROR_DISK_FULL)) + "\n";
    EXPECT_EQ(run.answer, expected + ".fill\n") << "ERROR_DISK_FULL from every writer, and nothing left behind";
}

TEST_F(WriteSafety, NewFilesGetTheUmaskPermissionsAndReplacedOnesKeepTheirs)
{
    const Bitmap page = kf::image::testing::makeBitonalPage(64, 32, 100);
    const mode_t previous = ::umask(002);
    writeImage(file("new.gif"), page);
    writeImage(file("new.tif"), page);
    ::umask(022);
    writeImage(file("other.gif"), page);
    ::umask(previous);
    // New files start from 0666 less the umask: 002 gives 0664, 022 gives 0644.
    EXPECT_EQ(modeOf(file("new.gif")), 0664u) << "not giflib's owner-only mode";
    EXPECT_EQ(modeOf(file("new.tif")), 0664u);
    EXPECT_EQ(modeOf(file("other.gif")), 0644u);

    // 0600 differs from the 0664 the file was created with, so a kept mode can be told from that
    // one.
    std::filesystem::permissions(file("new.gif"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    writeImage(file("new.gif"), page);
    EXPECT_EQ(modeOf(file("new.gif")), 0600u);
}
