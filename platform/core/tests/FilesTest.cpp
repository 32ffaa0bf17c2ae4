#include "platform/core/Files.h"

#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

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
