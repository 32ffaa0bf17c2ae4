#include "platform/core/Files.h"

#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <set>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kf::core;
namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    kf::testing::TempRoot root;
};

TEST_F(FilesTest, ClaimsUniqueTempFilesInAPrivateFolder)
{
    std::set<fs::path> names;
    for (int i = 0; i < 50; ++i) {
        const fs::path p = createUniqueFile("~KF", ".bmp");
        EXPECT_TRUE(names.insert(p).second);
        EXPECT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(p.filename().string().substr(0, 3), "~KF");
        EXPECT_EQ(p.extension(), ".bmp");
    }
    struct stat st{};
    ASSERT_EQ(stat(folderPath(Folder::Temp).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_directory(createUniqueFolder("KF_")));
}

TEST_F(FilesTest, AtomicWriteReplacesWholeOrNothing)
{
    const fs::path target = root.path() / "page.bin";
    writeFileAtomically(target, "first");
    writeFileAtomically(target, "second");
    EXPECT_EQ(readFile(target), "second");
    EXPECT_THROW(writeFileAtomically(root.path() / "missing-folder" / "x", "data"), HResultError);
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1) << "no companion left";
}

// Starts a process that writes part of target's companion file and waits there until it is killed.
pid_t startWriterThatStops(const fs::path& target)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t writer = ::fork();
    if (writer == 0) {
        CompanionFile file(target);
        file.write(std::string(1 << 20, 'x'));
        (void)!::write(ready[1], "w", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char mark = 0;
    const bool started = ::read(ready[0], &mark, 1) == 1;
    ::close(ready[0]);
    return started ? writer : -1;
}

std::set<std::string> companionsIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".part") names.insert(entry.path().filename().string());
    return names;
}

TEST_F(FilesTest, CompanionOfAKilledWriterGoesWithTheNextWriteInItsFolder)
{
    const fs::path folder = root.path();
    const pid_t killed = startWriterThatStops(folder / "settings.ini");
    const pid_t running = startWriterThatStops(folder / "page.tif");
    ASSERT_GT(killed, 0);
    ASSERT_GT(running, 0);
    CompanionFile ownUnfinished(folder / "own.ini");
    ownUnfinished.write("half");
    const auto before = companionsIn(folder);
    ASSERT_EQ(before.size(), 3u) << "fixture: three writers in the middle of their files";

    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
    writeFileAtomically(folder / "settings.ini", "whole");

    EXPECT_EQ(readFile(folder / "settings.ini"), "whole");
    auto kept = before;
    std::erase_if(kept, [](const std::string& name) { return name.starts_with(".settings.ini."); });
    EXPECT_EQ(companionsIn(folder), kept) << "only the killed writer's companion is gone";
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}

TEST_F(FilesTest, CopyMoveAndDeleteReportErrorsAndNeverOverwriteUnasked)
{
    const fs::path a = root.path() / "a.txt";
    const fs::path b = root.path() / "b.txt";
    writeFileAtomically(a, "A");
    writeFileAtomically(b, "B");
    EXPECT_EQ(copyFile(a, b, false), ERROR_FILE_EXISTS);
    EXPECT_EQ(readFile(b), "B");
    EXPECT_EQ(copyFile(a, b, true), ERROR_SUCCESS);
    EXPECT_EQ(readFile(b), "A");
    EXPECT_EQ(moveFile(root.path() / "none", b, true), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(moveFile(a, b, false), ERROR_FILE_EXISTS);
    EXPECT_TRUE(fs::exists(a)) << "a refused move keeps its source";
    const fs::path c = root.path() / "c.txt";
    EXPECT_EQ(moveFile(a, c, false), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(deleteFile(c), ERROR_SUCCESS);
    EXPECT_EQ(deleteFile(c), ERROR_FILE_NOT_FOUND);
    EXPECT_GT(freeSpace(root.path() / "not" / "yet"), 0u);
}

TEST_F(FilesTest, ChildPathKeepsOutsideNamesInsideTheirFolder)
{
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc"}) EXPECT_THROW(childPath(root.path(), bad), HResultError) << bad;
    EXPECT_EQ(childPath(root.path(), "scan 1.pdf"), root.path() / "scan 1.pdf");
}

} // namespace
