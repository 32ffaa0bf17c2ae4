/*
 * Checks the file functions of kf::core on real file systems: claiming names, atomic writes
 * through a companion file, copies and moves that must not replace, bounded reads of files named
 * from outside, and scratch files. Each test on the fixture gets a temporary root of its own, so
 * the tests need no order among themselves. Many list the folder afterwards, because a leftover
 * companion is as much a failure as wrong bytes. Errors come as an HResultError or as a returned
 * code, depending on the function. Cases that need root, a second file system or a FAT volume are
 * skipped where the machine has none.
 */
#include "platform/core/Files.h"
#include "platform/core/UpdateFile.h"

#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/FatVolume.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kf::core;
namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    // A member of the fixture, which gtest builds anew for each test: KEYFOLD_ROOT points to the
    // new folder before the body runs, and the folder goes when the fixture is destroyed.
    kf::testing::TempRoot root;
};

TEST_F(FilesTest, ClaimsUniqueTempFilesInAPrivateFolder)
{
    std::set<fs::path> names;
    for (int i = 0; i < 50; ++i) {
        const fs::path p = createUniqueFile("~KF", ".bmp");
        // insert answers false in second for a name already in the set, so one repeat among the
        // fifty fails here.
        EXPECT_TRUE(names.insert(p).second);
        EXPECT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(p.filename().string().substr(0, 3), "~KF");
        EXPECT_EQ(p.extension(), ".bmp");
    }
    struct stat st{};
    ASSERT_EQ(stat(folderPath(Folder::Temp).c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, which must give the
    // group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_directory(createUniqueFolder("KF_")));
}

TEST_F(FilesTest, NamesAreClaimedOnceAndNewFilesLeaveNothingUnlessKept)
{
    const fs::path page = root.path() / "page.bmp";
    EXPECT_TRUE(claimFile(page));
    EXPECT_FALSE(claimFile(page)) << "a taken name is not claimed twice";
    EXPECT_THROW(claimFile(root.path() / "missing" / "page.bmp"), HResultError);
    // Written as try and catch because EXPECT_THROW would not let the test look at the error code;
    // ADD_FAILURE marks the path on which nothing was thrown.
    try {
        NewFile taken(page);
        ADD_FAILURE() << "a new file must not replace a taken name";
    } catch (const HResultError& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    }
    {
        // The block ends without keep(), so the destructor has to remove the half-written file.
        NewFile dropped(root.path() / "dropped.bmp");
        dropped.write("half");
    }
    EXPECT_FALSE(fs::exists(root.path() / "dropped.bmp")) << "a new file not kept is removed";
    {
        NewFile kept(root.path() / "kept.bmp");
        // The ten digits put the position at 10. Writing "ab" at 2 gives "01ab456789", and the "!"
        // must then land at 10, not at 4 behind the "ab".
        kept.write("0123456789");
        kept.writeAt(2, "ab");
        kept.write("!");
        kept.keep();
    }
    EXPECT_EQ(readFile(root.path() / "kept.bmp"), "01ab456789!") << "writeAt leaves the position where it was";

    // page was claimed above and is still empty. The companion collects the bytes under another
    // name, so a reader of page sees either nothing or the whole text.
    CompanionFile companion(page);
    companion.write("headers and lines");
    companion.writeAt(0, "HEADERS");
    EXPECT_EQ(readFile(page), "") << "the claimed name stays empty until the commit";
    companion.commit();
    EXPECT_EQ(readFile(page), "HEADERS and lines");

    const InputFile in(page);
    EXPECT_EQ(in.size(), 17u);
    char bytes[8] = {};
    // The file has 17 bytes, so from offset 12 only 5 are left of the 8 asked for.
    EXPECT_EQ(in.readAt(12, bytes, sizeof bytes), 5u) << "short only at the end";
    EXPECT_EQ(std::string(bytes, 5), "lines");
    EXPECT_THROW(InputFile(root.path() / "missing.bmp"), HResultError);
}

// A document a job claims and writes is made as cp makes a new file, whatever step writes it: the claimed
// name, a new file, and a companion that replaces the claimed name; temporary files stay the user's alone.
TEST_F(FilesTest, DocumentsGetTheModesCpGivesWhateverTheUmask)
{
    // The expected modes are 0666 without the bits of the umask: 022 leaves 0644, 002 leaves 0664
    // and 077 leaves 0600.
    struct ModeCase { const char* why; mode_t umask; mode_t expected; };
    constexpr ModeCase kCases[] = {
        {"the usual umask", 022, 0644},
        {"a group that shares its files", 002, 0664},
        {"a private user", 077, 0600},
    };
    // umask can be read only by setting it, and it belongs to the whole process, so the old value
    // is kept here to be put back after the loop.
    const mode_t before = ::umask(022);
    auto modeOf = [](const fs::path& file) {
        struct stat st{};
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a lambda
        // that answers a mode cannot do.
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        // 07777 also keeps the set-id and sticky bits, so a stray one of those would fail the
        // comparison too.
        return st.st_mode & 07777;
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        ::umask(c.umask);
        // A folder for each case keeps the claimed names free. The number is printed in decimal:
        // 022 becomes "umask-18".
        const fs::path folder = root.path() / ("umask-" + std::to_string(c.umask));
        fs::create_directories(folder);
        ASSERT_TRUE(claimFile(folder / "claimed.jpg"));
        EXPECT_EQ(modeOf(folder / "claimed.jpg"), c.expected) << "a claimed name";
        // The commit puts another file in place of the claimed one, so the mode has to be right a
        // second time, not just when the name is claimed.
        CompanionFile page(folder / "claimed.jpg");
        page.write("page");
        page.commit();
        EXPECT_EQ(modeOf(folder / "claimed.jpg"), c.expected) << "the page written over its claimed name";
        {
            NewFile made(folder / "made.bmp");
            made.write("bmp");
            made.keep();
        }
        EXPECT_EQ(modeOf(folder / "made.bmp"), c.expected) << "a new file";
        // Temporary files do not follow the umask: 0600 is expected even under 002, where a
        // document gets 0664.
        EXPECT_EQ(modeOf(createUniqueFile("~KF", ".tmp")), 0600u) << "a temporary file";
    }
    ::umask(before);
}

TEST_F(FilesTest, UpdateFileAppendsInPlaceAndTruncatesBack)
{
    const fs::path document = root.path() / "document.tif";
    writeFileAtomically(document, "HEAD0000");
    {
        // Plays an append to a file that holds an offset at byte 4. The 9 new bytes go to the end
        // at 8 and are flushed before the offset is set to 0008, so the file never points at bytes
        // that are not yet there. The size is then 8 + 9 = 17.
        UpdateFile file(document);
        ASSERT_EQ(file.size(), 8u);
        file.writeAt(8, "next part");
        file.flush();
        file.writeAt(4, "0008");
        char bytes[4] = {};
        EXPECT_EQ(file.readAt(4, bytes, 4), 4u);
        EXPECT_EQ(std::string(bytes, 4), "0008");
        EXPECT_EQ(file.size(), 17u);
        // Undoing the append: the chain back, then the cut.
        file.writeAt(4, "0000");
        // The offset is set back before the cut; in the other order it would for a moment point
        // past the end of the file.
        file.truncate(8);
    }
    EXPECT_EQ(readFile(document), "HEAD0000");
    EXPECT_THROW(UpdateFile(root.path() / "missing.tif"), HResultError) << "an update never creates a file";
    EXPECT_FALSE(fs::exists(root.path() / "missing.tif"));
}

TEST_F(FilesTest, AtomicWriteReplacesWholeOrNothing)
{
    const fs::path target = root.path() / "page.bin";
    writeFileAtomically(target, "first");
    writeFileAtomically(target, "second");
    EXPECT_EQ(readFile(target), "second");
    EXPECT_THROW(writeFileAtomically(root.path() / "missing-folder" / "x", "data"), HResultError);
    // Counts all entries, hidden ones too. Only page.bin may be there, which also shows that the
    // failed write did not create missing-folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1) << "no companion left";
}

TEST_F(FilesTest, AtomicRewriteKeepsAGroupWritableModeWhateverTheUmask)
{
    const fs::path target = root.path() / "shared.ini";
    writeFileAtomically(target, "first");
    // The mode is set by chmod and not left to the creation, since the umask in force then may
    // have taken group write away.
    fs::permissions(target, fs::perms(0664));
    const mode_t previous = ::umask(022);  // the usual umask would take group write away
    // The rewrite must take its mode from the file it replaces; a newly made file would get 0666
    // without 022, which is 0644.
    writeFileAtomically(target, "second");
    ::umask(previous);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0664));
    EXPECT_EQ(readFile(target), "second");
}

// Starts a process that writes part of target's companion file and waits there until it is killed.
pid_t startWriterThatStops(const fs::path& target)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t writer = ::fork();
    if (writer == 0) {
        // The child never leaves this block: it loops in pause until a signal ends it. No
        // destructor runs then, so the companion stays on disk as it would after a crash.
        CompanionFile file(target);
        file.write(std::string(1 << 20, 'x'));
        (void)!::write(ready[1], "w", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char mark = 0;
    // Blocks until the child has written its part, so the caller can count on finding the
    // companion. The parent's copy of the write end is closed before this; if the child dies
    // early, read therefore answers 0 instead of waiting for good.
    const bool started = ::read(ready[0], &mark, 1) == 1;
    ::close(ready[0]);
    return started ? writer : -1;
}

// Companions are recognised by their .part extension; finished files in the folder are left out.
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
    // One writer will be killed and the other stays alive, and this process holds a third
    // unfinished file. The cleaning has to tell the dead writer's companion from the two that are
    // still in use.
    const pid_t killed = startWriterThatStops(folder / "settings.ini");
    const pid_t running = startWriterThatStops(folder / "page.tif");
    ASSERT_GT(killed, 0);
    ASSERT_GT(running, 0);
    CompanionFile ownUnfinished(folder / "own.ini");
    ownUnfinished.write("half");
    const auto before = companionsIn(folder);
    ASSERT_EQ(before.size(), 3u) << "fixture: three writers in the middle of their files";

    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    // Waiting makes sure the process has ended and not merely been sent the signal; otherwise the
    // next write could still find it alive.
    ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
    writeFileAtomically(folder / "settings.ini", "whole");

    EXPECT_EQ(readFile(folder / "settings.ini"), "whole");
    // The expected set is the one from before without the killed writer's file: companions are
    // named after their target with a dot in front, so one of the three drops out and two remain.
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
    // These functions answer a Win32 error code and do not throw, so each result is compared
    // directly, and the contents are read afterwards to show what a refusal left alone.
    EXPECT_EQ(copyFile(a, b, false), ERROR_FILE_EXISTS);
    EXPECT_EQ(readFile(b), "B");
    EXPECT_EQ(copyFile(a, b, true), ERROR_SUCCESS);
    EXPECT_EQ(readFile(b), "A");
    // Leave to overwrite does not hide a missing source: the error is about the source, not about
    // b, which exists.
    EXPECT_EQ(moveFile(root.path() / "none", b, true), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(moveFile(a, b, false), ERROR_FILE_EXISTS);
    EXPECT_TRUE(fs::exists(a)) << "a refused move keeps its source";
    const fs::path c = root.path() / "c.txt";
    EXPECT_EQ(moveFile(a, c, false), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(deleteFile(c), ERROR_SUCCESS);
    EXPECT_EQ(deleteFile(c), ERROR_FILE_NOT_FOUND);
    // Neither folder exists, and still an amount above zero is expected, not a failure.
    EXPECT_GT(freeSpace(root.path() / "not" / "yet"), 0u);
}

TEST_F(FilesTest, CopyIntoFolderTakesOnlyRegularFilesAndNeverReplacesACopy)
{
    const fs::path source = root.path() / "in";
    const fs::path folder = root.path() / "out";
    fs::create_directories(source);
    fs::create_directories(folder);
    writeFileAtomically(source / "page.pdf", "one");
    fs::create_directories(source / "sub");
    writeFileAtomically(source / "sub" / "page.pdf", "two");
    // Opening a FIFO for reading waits for a writer, so a copy that opened it in the plain way
    // would hang here.
    ASSERT_EQ(::mkfifo((source / "pipe.pdf").c_str(), 0600), 0) << "fixture: a FIFO nobody writes to";

    const auto first = copyFileIntoFolder(source / "page.pdf", folder);
    // The two sources differ only in their folder. Their copies would share the name page.pdf, so
    // the second becomes page_2.pdf.
    const auto second = copyFileIntoFolder(source / "sub" / "page.pdf", folder);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, folder / "page.pdf");
    EXPECT_EQ(*second, folder / "page_2.pdf") << "a second document of the same name gets a name of its own";
    EXPECT_EQ(readFile(*first), "one");
    EXPECT_EQ(readFile(*second), "two");
    // A missing source gives an empty result, while the FIFO and the folder below throw; callers
    // have to handle both.
    EXPECT_FALSE(copyFileIntoFolder(source / "gone.pdf", folder)) << "a vanished document is no error";

    struct Refused { const char* why; fs::path path; };
    const Refused refused[] = {
        {"a FIFO would block the reader", source / "pipe.pdf"},
        {"a folder is no document", source / "sub"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        try {
            copyFileIntoFolder(c.path, folder);
            // Reached only when the copy did not throw, which is the failure this loop looks for.
            ADD_FAILURE() << "copied";
        } catch (const HResultError& error) {
            EXPECT_EQ(error.hresult(), E_INVALIDARG);
        }
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    // Comparing the whole set also catches hidden names, such as the companion of a refused copy.
    EXPECT_EQ(names, (std::set<std::string>{"page.pdf", "page_2.pdf"})) << "nothing half-made is left";
    EXPECT_EQ(readFile(source / "page.pdf"), "one") << "the source is only read";
}

TEST_F(FilesTest, ChildPathKeepsOutsideNamesInsideTheirFolder)
{
    // "" and "." name the folder itself, ".." and "../x" leave it and "a/b" goes a level deeper.
    // "/etc" is the sharpest case: joining an absolute path with the / operator drops the folder
    // in front.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc"}) EXPECT_THROW(childPath(root.path(), bad), HResultError) << bad;
    EXPECT_EQ(childPath(root.path(), "scan 1.pdf"), root.path() / "scan 1.pdf");
}

} // namespace

namespace {

// Names in a folder, for "nothing else appeared" checks (companions are hidden names).
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A small tree with what a folder move can get wrong: a file at the top, a larger one in a
// subfolder and a symbolic link. The link is relative, so it still points to its neighbour after
// the move.
void makeTree(const fs::path& folder)
{
    kf::testing::writeTestFile(folder / "page1.png", "PNG1");
    kf::testing::writeTestFile(folder / "deep" / "page2.png", std::string(300000, 'x'));
    fs::create_symlink("page1.png", folder / "alias.png");
}

void expectTree(const fs::path& folder)
{
    EXPECT_EQ(readFile(folder / "page1.png"), "PNG1");
    EXPECT_EQ(readFile(folder / "deep" / "page2.png").size(), 300000u);
    // Compares the text of the link. If a copy had followed it, alias.png would be a regular file
    // and read_symlink would throw.
    EXPECT_EQ(fs::read_symlink(folder / "alias.png"), "page1.png");
}

TEST_F(FilesTest, FoldersMoveWholeAndNeverOntoAnExistingFolder)
{
    const fs::path from = root.path() / "Scan0001_Dir";
    makeTree(from);
    const fs::path taken = root.path() / "taken";
    fs::create_directory(taken);
    EXPECT_EQ(moveFile(from, taken / "Scan0001_Dir", false), ERROR_SUCCESS);
    expectTree(taken / "Scan0001_Dir");
    EXPECT_FALSE(fs::exists(from));

    const fs::path empty = root.path() / "empty";
    fs::create_directory(empty);
    // A plain rename replaces an empty folder without an error, so this needs a check beyond what
    // rename itself gives.
    EXPECT_EQ(moveFile(taken / "Scan0001_Dir", empty, false), ERROR_ALREADY_EXISTS) << "even an empty folder stays";
    expectTree(taken / "Scan0001_Dir");
    EXPECT_TRUE(fs::is_empty(empty));
}

// Documents come from a tmpfs work folder and go to a folder on disk.
class FilesAcrossFileSystemsTest : public FilesTest {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        other = fs::path("/dev/shm") / ("kf-files-" + std::to_string(::getpid()));
        std::error_code ec;
        fs::create_directories(other, ec);
        // Within one file system a rename would do and the copying path would not be tested, so
        // the test is skipped. A skip in SetUp keeps the body from running.
        if (ec || kf::testing::sameFileSystem(other, root.path()))
            GTEST_SKIP() << "needs /dev/shm on a file system other than the test root's";
    }
    // gtest calls this after a skipped SetUp too, so the folder in /dev/shm goes in that case as
    // well. It lies outside the test root, which would not take it along.
    void TearDown() override { fs::remove_all(other); }
    fs::path other;
};

TEST_F(FilesAcrossFileSystemsTest, FilesArriveWholeAndNeverReplaceATarget)
{
    const fs::path dest = root.path() / "dest";
    fs::create_directory(dest);
    kf::testing::writeTestFile(other / "a.pdf", std::string(1 << 20, 'a'));
    kf::testing::writeTestFile(other / "b.pdf", "B-new");
    kf::testing::writeTestFile(dest / "b.pdf", "B-old");

    // A rename cannot cross file systems, so the bytes have to be copied and the source removed
    // after that. One MiB makes a copy that stops after its first block show up.
    EXPECT_EQ(moveFile(other / "a.pdf", dest / "a.pdf", false), ERROR_SUCCESS);
    EXPECT_EQ(readFile(dest / "a.pdf"), std::string(1 << 20, 'a'));
    EXPECT_FALSE(fs::exists(other / "a.pdf"));

    // The refusal must leave both files as they were: the old target is not touched and the source
    // is not removed.
    EXPECT_EQ(moveFile(other / "b.pdf", dest / "b.pdf", false), ERROR_FILE_EXISTS);
    EXPECT_EQ(readFile(dest / "b.pdf"), "B-old");
    EXPECT_EQ(readFile(other / "b.pdf"), "B-new");
    EXPECT_EQ(namesIn(dest), (std::set<std::string>{"a.pdf", "b.pdf"})) << "no companion stays";
}

TEST_F(FilesAcrossFileSystemsTest, FoldersArriveWholeThroughACompanionFolder)
{
    const fs::path dest = root.path() / "dest";
    fs::create_directory(dest);
    makeTree(other / "Scan0001_Dir");
    EXPECT_EQ(moveFile(other / "Scan0001_Dir", dest / "Scan0001_Dir", false), ERROR_SUCCESS);
    expectTree(dest / "Scan0001_Dir");
    EXPECT_FALSE(fs::exists(other / "Scan0001_Dir"));

    makeTree(other / "Scan0002_Dir");
    fs::create_directory(dest / "Scan0002_Dir");
    // A file of its own in the target folder makes a merge visible: after the refused move
    // mine.png must be the only name there.
    kf::testing::writeTestFile(dest / "Scan0002_Dir" / "mine.png", "mine");
    EXPECT_EQ(moveFile(other / "Scan0002_Dir", dest / "Scan0002_Dir", false), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(namesIn(dest / "Scan0002_Dir"), std::set<std::string>{"mine.png"});
    expectTree(other / "Scan0002_Dir");
    EXPECT_EQ(namesIn(dest), (std::set<std::string>{"Scan0001_Dir", "Scan0002_Dir"})) << "no companion folder stays";
}

// FAT has no hard links, so linking a finished file to a free name, which fails when the name is
// taken, is not open to a move here. The refusal has to come about in another way.
TEST_F(FilesTest, OnAVolumeWithoutHardLinksAMoveNeverReplacesAndNeverLosesTheSource)
{
    kf::testing::FatVolume fat(root.path());
    if (!fat.mounted()) GTEST_SKIP() << fat.whyNot();
    const fs::path vol = fat.path();
    kf::testing::writeTestFile(vol / "kept.pdf", "OLD");
    kf::testing::writeTestFile(vol / "new.pdf", "NEW");
    kf::testing::writeTestFile(root.path() / "outside.pdf", "OUT");

    // Three ways to the same taken name: a move within the volume, a copy from outside and a move
    // from outside. The three files are read afterwards to show that none changed.
    EXPECT_EQ(moveFile(vol / "new.pdf", vol / "kept.pdf", false), ERROR_FILE_EXISTS);
    EXPECT_EQ(copyFile(root.path() / "outside.pdf", vol / "kept.pdf", false), ERROR_FILE_EXISTS);
    EXPECT_EQ(moveFile(root.path() / "outside.pdf", vol / "kept.pdf", false), ERROR_FILE_EXISTS);
    EXPECT_EQ(readFile(vol / "kept.pdf"), "OLD");
    EXPECT_EQ(readFile(vol / "new.pdf"), "NEW");
    EXPECT_EQ(readFile(root.path() / "outside.pdf"), "OUT");

    // A free name: the kernel's vfat renames without replacing; a volume that refuses that too fails the
    // move and keeps the source. Either way the file exists exactly once, whole.
    struct Move { const char* why; fs::path from; fs::path to; std::string bytes; };
    // The first move stays within the volume, the second comes from the test root on another file
    // system and so has to copy.
    for (const Move& m : {Move{"within the volume", vol / "new.pdf", vol / "moved.pdf", "NEW"},
                          Move{"onto the volume", root.path() / "outside.pdf", vol / "in.pdf", "OUT"}}) {
        SCOPED_TRACE(m.why);
        const DWORD result = moveFile(m.from, m.to, false);
        if (fat.kernelDriver()) {
            EXPECT_EQ(result, ERROR_SUCCESS) << "the kernel's vfat renames without replacing";
        }
        // Exactly one of the two names may exist afterwards. Which one depends on the result, so
        // each branch checks that the one holds the bytes and the other is gone.
        if (result == ERROR_SUCCESS) {
            EXPECT_EQ(readFile(m.to), m.bytes);
            EXPECT_FALSE(fs::exists(m.from));
        } else {
            EXPECT_EQ(readFile(m.from), m.bytes);
            EXPECT_FALSE(fs::exists(m.to));
        }
    }
    // Companions have hidden names, so a leading dot gives away one that was left behind.
    for (const auto& name : namesIn(vol)) EXPECT_NE(name.front(), '.') << "companion left: " << name;
}

} // namespace

namespace {

// Turns the exception into its code, so that a table can compare success and failure in the same
// way. bytes is written only on success.
HRESULT privateReadResult(const fs::path& file, std::uint64_t maxBytes, std::string* bytes = nullptr)
{
    try {
        const std::string read = readPrivateFile(file, maxBytes);
        if (bytes) *bytes = read;
        return S_OK;
    } catch (const HResultError& e) {
        return e.hresult();
    }
}

TEST_F(FilesTest, ReadsAHandedOverFileOnlyWhenItIsThisUsersAndClosedToWriters)
{
    const fs::path folder = root.path() / "handed";
    fs::create_directories(folder);
    // The file is made when its row is run, not when the table is built. The order of the rows
    // matters: the link points to "ok", which the first row creates.
    struct Case { const char* why; std::function<fs::path()> make; HRESULT expected; };
    const Case cases[] = {
        {"private file", [&] { const fs::path f = folder / "ok"; kf::testing::writeTestFile(f, "abc"); fs::permissions(f, fs::perms(0600)); return f; }, S_OK},
        {"readable by all is fine", [&] { const fs::path f = folder / "r"; kf::testing::writeTestFile(f, "abc"); fs::permissions(f, fs::perms(0644)); return f; }, S_OK},
        {"group-writable", [&] { const fs::path f = folder / "g"; kf::testing::writeTestFile(f, "abc"); fs::permissions(f, fs::perms(0620)); return f; }, E_ACCESSDENIED},
        {"world-writable", [&] { const fs::path f = folder / "w"; kf::testing::writeTestFile(f, "abc"); fs::permissions(f, fs::perms(0602)); return f; }, E_ACCESSDENIED},
        {"symbolic link to a private file", [&] { const fs::path f = folder / "link"; fs::create_symlink(folder / "ok", f); return f; }, E_ACCESSDENIED},
        {"FIFO without a writer (must not hang)", [&] { const fs::path f = folder / "fifo"; EXPECT_EQ(::mkfifo(f.c_str(), 0600), 0); return f; }, E_ACCESSDENIED},
        {"folder", [&] { const fs::path f = folder / "sub"; fs::create_directories(f); return f; }, E_ACCESSDENIED},
        {"over the bound", [&] { const fs::path f = folder / "big"; kf::testing::writeTestFile(f, std::string(11, 'x')); fs::permissions(f, fs::perms(0600)); return f; }, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"missing", [&] { return folder / "none"; }, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string bytes;
        // The bound is 10 bytes: "abc" fits, and the file of 11 is one byte over.
        EXPECT_EQ(privateReadResult(c.make(), 10, &bytes), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(bytes, "abc");
        }
    }
    const fs::path foreign = folder / "foreign";
    kf::testing::writeTestFile(foreign, "abc");
    fs::permissions(foreign, fs::perms(0600));
    // The skip ends the test here, after the table has been checked, so a run without root loses
    // only the foreign file.
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    // The mode stays 0600 as in the accepted case, so the owner is the one thing that can cause
    // the refusal.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(privateReadResult(foreign, 10), E_ACCESSDENIED) << "another user's file";
}

// A file named from outside is read only when it is a regular file within the bound: a device or a FIFO
// could hold the reader or feed it without end.
TEST_F(FilesTest, ReadsANamedFileOnlyWhenItIsRegularAndWithinTheBound)
{
    const fs::path folder = root.path() / "named";
    fs::create_directories(folder);
    kf::testing::writeTestFile(folder / "ok", "abc");
    fs::create_symlink(folder / "ok", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    kf::testing::writeTestFile(folder / "big", std::string(11, 'x'));
    struct Case { const char* why; fs::path file; HRESULT expected; };
    // Differs from the private read above in two ways: a symbolic link to a regular file is
    // accepted, and a wrong kind of file gives E_INVALIDARG and not E_ACCESSDENIED.
    const Case cases[] = {
        {"regular file", folder / "ok", S_OK},
        {"symbolic link to a regular file", folder / "link", S_OK},
        {"FIFO without a writer (must not hang)", folder / "fifo", E_INVALIDARG},
        {"device without end", "/dev/zero", E_INVALIDARG},
        {"folder", folder, E_INVALIDARG},
        {"over the bound", folder / "big", HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"missing", folder / "none", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            const std::string bytes = readRegularFile(c.file, 10);
            // Fails when a file was read that should have been refused; without it such a row
            // would be judged by its bytes alone.
            EXPECT_EQ(c.expected, S_OK);
            EXPECT_EQ(bytes, "abc");
        } catch (const HResultError& e) {
            EXPECT_EQ(e.hresult(), c.expected) << e.what();
        }
    }
}

TEST_F(FilesTest, OwnedInputFileOpensOnlyThisUsersRegularFilesAndRemovesOnlyTheFileItOpened)
{
    const fs::path folder = root.path() / "owned";
    fs::create_directories(folder);
    kf::testing::writeTestFile(folder / "page.pdf", "page");
    struct Case { const char* why; std::function<fs::path()> make; HRESULT expected; };
    const Case cases[] = {
        {"a regular file", [&] { return folder / "page.pdf"; }, S_OK},
        {"a symbolic link to it", [&] { fs::create_symlink(folder / "page.pdf", folder / "link"); return folder / "link"; }, E_ACCESSDENIED},
        {"a FIFO (must not hang)", [&] { EXPECT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0); return folder / "fifo"; }, E_ACCESSDENIED},
        {"a folder", [&] { fs::create_directories(folder / "sub"); return folder / "sub"; }, E_ACCESSDENIED},
        {"missing", [&] { return folder / "none"; }, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path path = c.make();
        // Stays S_OK when the constructor does not throw, so the comparison below covers both
        // outcomes.
        HRESULT hr = S_OK;
        try {
            OwnedInputFile file(path);
            EXPECT_EQ(file.size(), 4u);
        } catch (const HResultError& e) {
            hr = e.hresult();
        }
        EXPECT_EQ(hr, c.expected);
    }

    // A file put in place of the opened one after the open stays.
    const fs::path swapped = folder / "swapped.pdf";
    kf::testing::writeTestFile(swapped, "first");
    // opened belongs to the first file. The name is then removed and made again, so it leads to
    // another file, and removing by name alone would delete the wrong one.
    OwnedInputFile opened(swapped);
    fs::remove(swapped);
    kf::testing::writeTestFile(swapped, "planted");
    EXPECT_FALSE(opened.removeIfSame());
    EXPECT_EQ(readFile(swapped), "planted");

    OwnedInputFile same(folder / "page.pdf");
    char tail[8] = {};
    // "page" has 4 bytes: from offset 1 there are 3 left of the 8 asked for. Offset 9 lies past
    // the end and gives 0, not an error.
    EXPECT_EQ(same.readAt(1, tail, sizeof tail), 3u) << "up to the file's end";
    EXPECT_EQ(std::string(tail, 3), "age");
    EXPECT_EQ(same.readAt(9, tail, sizeof tail), 0u) << "past the end";
    EXPECT_TRUE(same.removeIfSame());
    EXPECT_FALSE(fs::exists(folder / "page.pdf"));
    // A second removal finds no file under the name and answers false without throwing.
    EXPECT_FALSE(same.removeIfSame()) << "already gone";

    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    const fs::path foreign = folder / "foreign";
    kf::testing::writeTestFile(foreign, "abc");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_THROW(OwnedInputFile{foreign}, HResultError) << "another user's file";
}

TEST_F(FilesTest, NoReplaceCommitClaimsAFreeNameAndNeverReplaces)
{
    const fs::path target = root.path() / "document.pdf";
    {
        CompanionFile file(target);
        file.write("first");
        file.commitNoReplace();
    }
    EXPECT_EQ(readFile(target), "first");

    // second stays in scope until the end of the test. The folder is listed before its destructor
    // runs, so the refused commit itself must have removed the companion.
    CompanionFile second(target);
    second.write("second");
    try {
        second.commitNoReplace();
        FAIL() << "an existing file was replaced";
    } catch (const HResultError& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    }
    EXPECT_EQ(readFile(target), "first");
    EXPECT_TRUE(companionsIn(root.path()).empty()) << "the refused companion must go";
}

TEST_F(FilesTest, AppendFromCopiesARangeAndRefusesAShortSource)
{
    ScratchFile store("~PD", ".tmp");
    std::string bytes;
    // The letters repeat every 26 bytes. No power of two is a multiple of 26, so a block of such a
    // size that was lost or copied twice would shift the letters and fail the comparison.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>('a' + i % 26);
    // append answers the offset at which the piece begins: 0 for "head", then 4 for the letters
    // behind it.
    EXPECT_EQ(store.append("head"), 0u);
    EXPECT_EQ(store.append(bytes), 4u);
    const fs::path target = root.path() / "out.bin";
    {
        CompanionFile file(target);
        file.write("<");
        // Starts at 4 to leave "head" out. The "<" and ">" around it show that the copied range
        // goes to the current position and that later writes continue behind it.
        file.appendFrom(store.descriptor(), store.path(), 4, bytes.size());
        file.write(">");
        file.commitNoReplace();
    }
    EXPECT_EQ(readFile(target), "<" + bytes + ">");

    CompanionFile cut(root.path() / "cut.bin");
    try {
        // The store holds 4 + 200000 bytes, so from offset 4 this asks for one byte more than
        // there is.
        cut.appendFrom(store.descriptor(), store.path(), 4, bytes.size() + 1);
        FAIL() << "a short source was copied as if whole";
    } catch (const HResultError& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    }
}

// A writer's work file has no name in the folder while it is used: a process killed mid-write leaves none.
TEST_F(FilesTest, ScratchFileIsReachedOnlyThroughItsDescriptorAndLeavesNoName)
{
    ScratchFile store("~PD", ".tmp");
    EXPECT_EQ(store.path().parent_path(), folderPath(Folder::Temp));
    EXPECT_TRUE(store.path().filename().string().starts_with("~PD"));
    // path() still gives a name, for messages or the like, but nothing lies under it; the file is
    // reached through descriptor().
    EXPECT_FALSE(fs::exists(store.path()));
    // Can be asked this strictly because the temporary folder lies below the fixture's own root,
    // where nothing else writes.
    EXPECT_TRUE(fs::is_empty(folderPath(Folder::Temp))) << "nothing of the store is in the temporary folder";
    EXPECT_EQ(store.append("abc"), 0u);
    EXPECT_EQ(store.append("de"), 3u);
    EXPECT_EQ(store.size(), 5u);
    char bytes[5] = {};
    // pread takes its own offset, so the check does not depend on where the appends left the
    // descriptor's position.
    ASSERT_EQ(::pread(store.descriptor(), bytes, sizeof bytes, 0), 5);
    EXPECT_EQ(std::string(bytes, sizeof bytes), "abcde");
}

} // namespace

TEST_F(FilesTest, PrivateAppendCreatesOnlyInAnExistingFolderAndNeverFollowsALink)
{
    const fs::path folder = root.path() / "log";
    EXPECT_FALSE(appendToPrivateFile(folder / "a.log", "x")) << "the folder is not created";
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directories(folder);
    ASSERT_TRUE(appendToPrivateFile(folder / "a.log", "one\n"));
    ASSERT_TRUE(appendToPrivateFile(folder / "a.log", "two\n"));
    EXPECT_EQ(readFile(folder / "a.log"), "one\ntwo\n");
    // The exact mode is compared: reading and writing for the owner, nothing for the group or
    // others.
    EXPECT_EQ(fs::status(folder / "a.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const fs::path victim = root.path() / "victim";
    writeFileAtomically(victim, "keep");
    fs::create_symlink(victim, folder / "b.log");
    // The refusal has to come from the link itself, since the file behind it exists and could be
    // written. The bytes of victim are read to show that nothing went through.
    EXPECT_FALSE(appendToPrivateFile(folder / "b.log", "planted"));
    EXPECT_EQ(readFile(victim), "keep");
}

// The file systems the kernel keeps in memory, told from the others.
TEST(InMemoryFileSystem, RecognisesTmpfsAndNotADiskOrAMissingFolder)
{
    // /proc is made up by the kernel and has no disk behind it, yet it must not count; a folder
    // that does not exist answers false and does not throw.
    const struct {
        const char* path;
        bool inMemory;
    } rows[] = {{"/proc", false}, {"/no/such/folder", false}, {"", false}};
    for (const auto& row : rows) EXPECT_EQ(kf::core::isInMemoryFileSystem(row.path), row.inMemory) << row.path;
    // /dev/shm is a tmpfs on a Debian machine; a test run in a container may lack it.
    struct statfs st{};
    if (::statfs("/dev/shm", &st) == 0 && st.f_type == 0x01021994) {
        EXPECT_TRUE(kf::core::isInMemoryFileSystem("/dev/shm"));
    }
}

// A CD or DVD cannot take a storage folder; ordinary folders can.
TEST(OpticalDisc, RecognisesOnlyCdAndDvdFileSystems)
{
    // This is a plain TEST without the fixture, so it makes a temporary root of its own.
    kf::testing::TempRoot root;
    EXPECT_FALSE(kf::core::isOnOpticalDisc(root.path()));
    EXPECT_FALSE(kf::core::isOnOpticalDisc(root.path() / "missing")) << "a folder that cannot be asked is no disc";
    EXPECT_FALSE(kf::core::isOnOpticalDisc(""));
    // A mounted disc, when the machine has one: this test does not mount one (that needs loop devices
    // and privileges a test run should not take).
    std::ifstream mounts("/proc/mounts");
    std::string device, folder, type;
    std::string rest;
    // Each line begins with the device, the folder and the type. getline takes the options and
    // numbers behind them, so the next round starts at a device again.
    while (mounts >> device >> folder >> type && std::getline(mounts, rest)) {
        if (type == "iso9660" || type == "udf") {
            EXPECT_TRUE(kf::core::isOnOpticalDisc(folder)) << folder;
            // One disc is enough, and returning here keeps the test from being reported as skipped
            // below.
            return;
        }
    }
    GTEST_SKIP() << "no ISO 9660 or UDF file system is mounted here; only ordinary folders were checked";
}
