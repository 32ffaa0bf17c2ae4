// Held-page files: what a process that held pages in memory leaves in their folder when it dies, read back
// as a recovery reads it. The process is a real child that holds its pages and ends with _exit(), freeing
// nothing.
#include "platform/core/HResult.h"
#include "platform/image/HeldPageFiles.h"
#include "platform/image/PageMemory.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/image/tests/ImageTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

using namespace kf::image;
using kf::image::testing::makePage;

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 301;    // rows of colour pages are padded
constexpr int kHeight = 97;

// The page the child holds under name: colour or grey, at a resolution of its own.
Bitmap expectedPage(bool colour, double dpi)
{
    return makePage(kWidth, kHeight, dpi, colour);
}

// The page made in a page buffer of the held-page files, as a scan fills it.
Bitmap inPageBuffer(const fs::path& file, const Bitmap& made)
{
    Bitmap page(made.width(), made.height(), made.bitsPerPixel(), made.rowOrder(), takePageBuffer(file, made.bytes().size()));
    std::memcpy(page.bytes().data(), made.bytes().data(), made.bytes().size());
    page.setResolution(made.dpiX(), made.dpiY());
    if (made.isIndexed()) page.setPalette(made.palette());
    return page;
}

// What one process does with its pages before it dies, page by page:
//   whole.bmp     held
//   dropped.bmp   held, then dropped (its buffer goes to reused.bmp)
//   reused.bmp    held in the buffer dropped.bmp let go of
//   replaced.bmp  held, then its pixels taken for its replacement, which is not held yet
//   half.bmp      half its lines filled, never held
void holdPagesAndDie(const fs::path& folder)
{
    holdPage(folder / "whole.bmp", inPageBuffer(folder / "whole.bmp", expectedPage(true, 300)));
    holdPage(folder / "dropped.bmp", inPageBuffer(folder / "dropped.bmp", expectedPage(true, 150)));
    dropPage(folder / "dropped.bmp");
    holdPage(folder / "reused.bmp", inPageBuffer(folder / "reused.bmp", expectedPage(false, 200)));
    holdPage(folder / "replaced.bmp", inPageBuffer(folder / "replaced.bmp", expectedPage(true, 100)));
    static PixelBytes refilled = takeHeldPixels(folder / "replaced.bmp");
    static PixelBytes half = takePageBuffer(folder / "half.bmp", expectedPage(true, 300).bytes().size());
    half.resize(half.capacity() / 2, 0x80);
    ::_exit(refilled.empty() ? 2 : 0);
}

class HeldPageFilesTest : public ImageTest {
protected:
    // Runs holdPagesAndDie() in a child process and waits for it to end; the folder it leaves.
    fs::path folderOfADeadProcess()
    {
        const fs::path folder = file("job");
        fs::create_directories(folder);
        const pid_t child = ::fork();
        if (child == 0) holdPagesAndDie(folder);
        int status = -1;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child held its pages: " << status;
        return folder;
    }
};

struct LeftCase {
    const char* why;
    const char* name;
    bool whole;
    bool colour;
    double dpi;
};
constexpr LeftCase kLeft[] = {
    {"held", "whole.bmp", true, true, 300},
    {"held in the buffer of a dropped page", "reused.bmp", true, false, 200},
    {"dropped: it was done with", "dropped.bmp", false, true, 150},
    {"its pixels were being rewritten", "replaced.bmp", false, true, 100},
    {"half filled, never held", "half.bmp", false, true, 300},
};

TEST_F(HeldPageFilesTest, ADeadProcessLeavesEveryHeldPageWholeAndNoOtherPage)
{
    const fs::path folder = folderOfADeadProcess();
    const auto found = findHeldPages(folder);
    for (const auto& c : kLeft) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(found.contains(c.name), c.whole);
        if (!c.whole) continue;
        const Bitmap page = readHeldPage(found.at(c.name));
        const Bitmap expected = expectedPage(c.colour, c.dpi);
        ASSERT_EQ(page.width(), expected.width());
        ASSERT_EQ(page.height(), expected.height());
        ASSERT_EQ(page.bitsPerPixel(), expected.bitsPerPixel());
        EXPECT_TRUE(std::equal(page.bytes().begin(), page.bytes().end(), expected.bytes().begin(), expected.bytes().end()));
        EXPECT_EQ(page.palette(), expected.palette());
        EXPECT_EQ(page.dpiX(), c.dpi);
        EXPECT_EQ(page.dpiY(), c.dpi);
    }
    EXPECT_EQ(found.size(), 2u);
    // The pixels are the user's alone.
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << entry.path();
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    }
}

// Damaged held-page files: each is refused as a whole page, and nothing is read beyond it.
struct DamageCase {
    const char* why;
    std::size_t offset;     // where the damage is written; npos: the file is cut short by a byte
    std::string bytes;
};
std::string number32(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }
std::string number64(std::uint64_t value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }
const DamageCase kDamage[] = {
    {"cut short by a byte", std::string::npos, ""},
    {"no mark", 0, std::string(8, '\0')},
    {"pixels inside the header", 8, number64(0)},
    {"wider than its rows", 16, number32(kWidth + 64)},
    {"taller than its pixels", 20, number32(kHeight * 2)},
    {"a depth no page has", 24, number32(7)},
    {"rows of another length", 32, number64(16)},
    {"a name that leaves the folder", 72, "../ab.bmp"},
};

TEST_F(HeldPageFilesTest, ADamagedFileIsNoWholePage)
{
    const fs::path folder = folderOfADeadProcess();
    const auto found = findHeldPages(folder);
    ASSERT_TRUE(found.contains("whole.bmp")) << "the fixture holds a whole page";
    const fs::path whole = found.at("whole.bmp");
    for (const auto& c : kDamage) {
        SCOPED_TRACE(c.why);
        const fs::path damaged = folder / ".held.damaged";
        fs::copy_file(whole, damaged, fs::copy_options::overwrite_existing);
        if (c.offset == std::string::npos) {
            fs::resize_file(damaged, fs::file_size(damaged) - 1);
        } else {
            std::fstream out(damaged, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(c.offset));
            out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        }
        try {
            readHeldPage(damaged);
            ADD_FAILURE() << "read as a whole page";
        } catch (const kf::core::HResultError& e) {
            EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << e.what();
        }
        fs::remove(damaged);
    }
    // A link among the files is never followed, even to a whole page.
    fs::rename(whole, file("elsewhere"));
    fs::create_symlink(file("elsewhere"), whole);
    EXPECT_FALSE(findHeldPages(folder).contains("whole.bmp"));
}

// In a living process a page buffer's file lasts as long as its memory.
TEST_F(HeldPageFilesTest, AFileGoesWithItsMemory)
{
    const fs::path folder = file("job");
    fs::create_directories(folder);
    const auto files = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    };
    {
        PixelBytes buffer;
        reservePageBuffer(buffer, folder / "a.bmp", 1000);
        ASSERT_EQ(files().size(), 1u) << "the buffer lives in a file of the folder";
        EXPECT_EQ(heldPageFolderOf(buffer.data()), folder);
        buffer.resize(1000, 7);
        reservePageBuffer(buffer, folder / "a.bmp", 100000);
        EXPECT_EQ(files().size(), 1u) << "a buffer grown moves to a file of its own";
        ASSERT_EQ(buffer.size(), 1000u);
        EXPECT_EQ(buffer[999], 7) << "and keeps its bytes";
    }
    EXPECT_TRUE(files().empty());
}

} // namespace
