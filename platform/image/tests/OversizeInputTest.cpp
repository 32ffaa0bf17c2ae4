// Files of a few hundred bytes that declare huge pictures: each is refused before its pixel memory is
// taken. The reads run in a child process whose address space may grow by a bounded budget only, so a
// reader that allocates first and checks later runs out of memory instead of refusing the file.
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/image/Gif.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/image/tests/ImageTest.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <new>
#include <string>

using namespace kf::image;

namespace {

// Small valid pictures are written with writeImage, the size fields in their bytes are patched,
// and the result is read back in a forked child. The child's limit is set after the fork, so the
// test process itself stays unlimited. Its answer comes back through a pipe as a ReadResult, which
// keeps a refusal, exhausted memory and a dead child apart. The with...Size helpers change fields
// at the offsets each format lays down and leave the picture data alone.
class OversizeInput : public ImageTest {};

// More than any small file's reading needs, far less than the pictures these files declare.
constexpr std::uint64_t kMemoryBudget = 64u << 20;

struct ReadResult {
    // Plain values only, since the struct crosses the pipe as raw bytes. The starting code stands
    // for a child that never answered.
    HRESULT hr = E_UNEXPECTED;
    int width = 0;
    int height = 0;
};

std::uint64_t addressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    // The line reads like "VmSize:   12345 kB"; stoull skips the blanks and stops at the unit, and
    // the result is turned into bytes.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    // The limit is then the budget alone, which is stricter and not looser.
    return 0;
}

// Reads file in a child process that may take at most kMemoryBudget more address space than it had.
ReadResult readWithinBudget(const std::filesystem::path& file)
{
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ReadResult result;
        // Measured in the child, because the fork brings along all the address space the test
        // process already uses.
        const rlimit limit{addressSpaceInUse() + kMemoryBudget, RLIM_INFINITY};
        // _exit skips the exit handlers and buffered output copied from the parent. With nothing
        // written to the pipe, the parent reports E_UNEXPECTED.
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        try {
            const Bitmap bitmap = readImage(file);
            result = {S_OK, bitmap.width(), bitmap.height()};
        } catch (const kf::core::HResultError& e) {
            result.hr = e.hresult();
        } catch (const std::bad_alloc&) {
            // Kept apart from a refusal: this is the answer of a reader that allocates before it
            // checks.
            result.hr = E_OUTOFMEMORY;
        } catch (...) {
            result.hr = E_FAIL;
        }
        (void)!::write(channel[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(channel[1]);
    ReadResult result;
    // The parent has closed its own writing end, so if the child dies the read ends with 0 bytes
    // and does not hang.
    if (::read(channel[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result.hr = E_UNEXPECTED;
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

void put16be(std::string& bytes, std::size_t at, unsigned value)
{
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value);
}
void put16le(std::string& bytes, std::size_t at, unsigned value)
{
    bytes[at] = static_cast<char>(value);
    bytes[at + 1] = static_cast<char>(value >> 8);
}
void put32(std::string& bytes, std::size_t at, std::uint32_t value, bool bigEndian)
{
    // 32768 becomes 00 00 80 00 in big-endian order and 00 80 00 00 in little-endian order.
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (bigEndian ? 24 - 8 * i : 8 * i));
}
std::uint32_t get32le(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Goes from the highest byte down. The cast matters: a negative char would spread its sign
    // over the upper bits.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// A little-endian TIFF with its first page's width and length set (as LONG fields).
std::string withTiffSize(std::string tiff, std::uint32_t width, std::uint32_t height)
{
    // Bytes 4 to 7 of the TIFF header hold the offset of the first directory.
    const std::size_t directory = get32le(tiff, 4);
    const unsigned entries = static_cast<unsigned char>(tiff[directory]) | static_cast<unsigned char>(tiff[directory + 1]) << 8;
    for (unsigned i = 0; i < entries; ++i) {
        // Entries follow the two-byte count, 12 bytes each: tag, type, count and value at offsets
        // 0, 2, 4 and 8.
        const std::size_t entry = directory + 2 + 12 * i;
        const unsigned tag = static_cast<unsigned char>(tiff[entry]) | static_cast<unsigned char>(tiff[entry + 1]) << 8;
        if (tag != 256 && tag != 257) continue;
        // The type is set as well because the field may have been a 16-bit SHORT, and then the new
        // value would be read wrongly.
        put16le(tiff, entry + 2, 4);  // LONG
        put32(tiff, entry + 4, 1, false);
        put32(tiff, entry + 8, tag == 256 ? width : height, false);
    }
    return tiff;
}

// The checksum PNG uses, computed bit by bit over the bytes from from up to but not including to.
std::uint32_t crc32(const std::string& bytes, std::size_t from, std::size_t to)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG with its header's width and height set, the header's checksum made right again.
std::string withPngSize(std::string png, std::uint32_t width, std::uint32_t height)
{
    put32(png, 16, width, true);
    put32(png, 20, height, true);
    // Has to come after both sizes, since it covers the chunk's type and its 13 data bytes, 12 to
    // 28. With a stale checksum the file could be refused for that and not for its size.
    put32(png, 29, crc32(png, 12, 29), true);
    return png;
}

// A baseline JPEG with its frame header's height and width set.
std::string withJpegSize(std::string jpeg, unsigned width, unsigned height)
{
    const std::size_t frame = jpeg.find("\xFF\xC0");
    // After the marker come two length bytes and one for the precision, then the height before the
    // width.
    put16be(jpeg, frame + 5, height);
    put16be(jpeg, frame + 7, width);
    return jpeg;
}

// A GIF with its screen size set and, when frameWidth is not 0, its first picture's size.
std::string withGifSizes(std::string gif, unsigned screenWidth, unsigned screenHeight, unsigned frameWidth = 0,
                         unsigned frameHeight = 0)
{
    put16le(gif, 6, screenWidth);
    put16le(gif, 8, screenHeight);
    if (frameWidth) {
        const bool hasTable = static_cast<unsigned char>(gif[10]) & 0x80;
        // The low three bits n stand for 2^(n+1) colours of 3 bytes each, so n = 7 gives 768
        // bytes.
        const std::size_t table = hasTable ? 3u << ((static_cast<unsigned char>(gif[10]) & 7) + 1) : 0;
        // Starts past the header and colour table, where a byte of the same value could be
        // mistaken for the descriptor.
        const std::size_t descriptor = gif.find('\x2C', 13 + table);
        put16le(gif, descriptor + 5, frameWidth);
        put16le(gif, descriptor + 7, frameHeight);
    }
    return gif;
}

} // namespace

TEST_F(OversizeInput, HugeDeclaredPicturesAreRefusedBeforeTheirMemoryIsTaken)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory cannot live under an address-space limit";
#endif
    const Bitmap grey = kf::image::testing::makePage(8, 8, 200, false);
    const Bitmap bitonal = kf::image::testing::makeBitonalPage(8, 8, 200);
    writeImage(file("plain.tif"), grey, {ImageFormat::Unknown, 75, {TiffCompression::None, 75}, {}});
    writeImage(file("g4.tif"), bitonal, {ImageFormat::Unknown, 75, {TiffCompression::Group4, 75}, {}});
    writeImage(file("grey.png"), grey);
    writeImage(file("grey.jpg"), grey);
    writeImage(file("small.gif"), grey);
    const auto bytesOf = [&](const char* name) { return kf::core::readFile(file(name)); };

    struct Case {
        const char* why;
        const char* name;
        std::string bytes;
    };
    // Every declared picture is larger than the 67,108,864 bytes of the budget. The 10000 x 10000
    // grey page needs 100,000,000, and the Group 4 page, at one bit a pixel, 134,213,632.
    const Case cases[] = {
        {"uncompressed TIFF of 32768 x 32767", "a.tif", withTiffSize(bytesOf("plain.tif"), 32768, 32767)},
        {"uncompressed TIFF of 10000 x 10000: a page's size, far more rows than the file holds", "b.tif",
         withTiffSize(bytesOf("plain.tif"), 10000, 10000)},
        {"Group 4 TIFF of 32768 x 32767", "c.tif", withTiffSize(bytesOf("g4.tif"), 32768, 32767)},
        {"PNG of 32768 x 32767", "a.png", withPngSize(bytesOf("grey.png"), 32768, 32767)},
        {"PNG of 16000 x 16000: more than deflate can give from its bytes", "b.png",
         withPngSize(bytesOf("grey.png"), 16000, 16000)},
        {"grey JPEG of 32768 x 32767", "a.jpg", withJpegSize(bytesOf("grey.jpg"), 32768, 32767)},
        {"GIF picture of 16000 x 18000: more than LZW can give from its bytes", "a.gif",
         withGifSizes(bytesOf("small.gif"), 32000, 32000, 16000, 18000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_LT(c.bytes.size(), 2000u) << "fixture: a small file";
        kf::testing::writeTestFile(file(c.name), c.bytes);
        // The exact code matters: E_OUTOFMEMORY would mean that the memory was asked for before
        // the size was refused.
        EXPECT_EQ(readWithinBudget(file(c.name)).hr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    }
}

TEST_F(OversizeInput, GifPictureSmallerThanItsScreenIsReadAtItsOwnSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory cannot live under an address-space limit";
#endif
    const Bitmap grey = kf::image::testing::makePage(8, 8, 200, false);
    writeImage(file("small.gif"), grey);
    // No frame size is passed, so the picture stays 8 x 8 on a screen of 32000 x 32000. A reader
    // that allocated the whole screen would exceed the budget.
    kf::testing::writeTestFile(file("screen.gif"), withGifSizes(kf::core::readFile(file("small.gif")), 32000, 32000));
    const ReadResult result = readWithinBudget(file("screen.gif"));
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.width, 8);
    EXPECT_EQ(result.height, 8);
    // Read again in this process, because only the code and the size come back from the child.
    EXPECT_TRUE(kf::image::testing::sameColours(readImage(file("screen.gif")), grey)) << "the picture's own pixels";
}
