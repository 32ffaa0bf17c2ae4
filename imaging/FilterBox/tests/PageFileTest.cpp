// Page files in and out: what LoadImage gives for each kind of file, the bytes of every written format
// (read back by Pillow as an independent reader), and writes that fail without losing anything.
#include "imaging/FilterBox/PageBitmap.h"
#include "imaging/FilterBox/tests/FilterBoxTest.h"
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Png.h"
#include "platform/image/Tiff.h"

#include <csignal>
#include <cstdio>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kf::filterbox;
using namespace kf::filterbox::testing;
using kf::image::Bitmap;

namespace {

class PageFile : public FilterBoxTest {};

// A sentinel working image: a failed load must leave it as it is.
WorkingImage sentinel() { return greyImage(3, 2, [](int x, int y) { return 40 * x + y; }); }

// A BMP of the given depth, 4 x 2 pixels, every pixel index 0: what our image layer reads but the filter
// does not handle. Written by hand because our writer turns 4 bits into 8 and 32 into 24.
std::string handMadeBmp(int bitsPerPixel)
{
    // 16 palette entries for 4 bits per pixel and none for 32, so the pixels start at byte 54 + 64
    // = 118 in the one file and at byte 54 in the other.
    const std::uint32_t colours = bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0;
    // A BMP row is padded to a multiple of 32 bits. Four pixels of 4 bits are 16 bits, (16 + 31) /
    // 32 * 4 = 4 bytes; four of 32 bits are 128 bits, (128 + 31) / 32 * 4 = 16 bytes.
    const std::uint32_t rowSize = (4 * static_cast<std::uint32_t>(bitsPerPixel) + 31) / 32 * 4;
    const std::uint32_t offset = 54 + 4 * colours;
    std::string bytes;
    // Appends the low count bytes of value, lowest first. BMP fields are little-endian, and
    // shifting gives that order whatever the byte order of the machine running the test.
    auto put = [&](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    bytes += "BM";
    // The order and widths of these calls are the file format: a 14-byte file header, then a
    // 40-byte info header, 54 bytes together. A field added, dropped or given another width moves
    // everything after it, and offset would no longer point at the pixels.
    put(offset + 2 * rowSize, 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    // Width, then height. A positive height means rows stored from the bottom up, which makes no
    // difference here because both rows are zero.
    put(4, 4);
    put(2, 4);
    put(1, 2);
    put(static_cast<std::uint32_t>(bitsPerPixel), 2);
    put(0, 4);
    put(2 * rowSize, 4);
    put(11811, 4);
    put(11811, 4);
    // Zero colours used means the full palette for the depth, which is why all 16 entries have to
    // follow for 4 bits.
    put(0, 4);
    put(0, 4);
    // A grey ramp: entry i has the value i * 17 in blue, green and red and zero in the fourth
    // byte, so entry 15 is 0x00FFFFFF, white.
    for (std::uint32_t i = 0; i < colours; ++i) put(i * 0x00111111u, 4);
    bytes.append(2 * rowSize, '\0');
    return bytes;
}


} // namespace

// Pins the channel order in both directions. The file holds blue, green, red; the working image
// holds blue, red, green, blue in channels 0 to 3. Saving what was loaded must restore the file's
// order.
TEST_F(PageFile, RedPixelLoadsAsItsChannelsAndIsWrittenBackAsBlueGreenRed)
{
    Bitmap page(2, 1, 24);
    const std::uint8_t pixels[] = {0, 0, 255, 10, 20, 30};   // blue, green, red: pure red, then a mix
    std::copy(std::begin(pixels), std::end(pixels), page.row(0));
    page.setResolution(300, 300);
    kf::image::writeBmp(file("red.bmp"), page);

    WorkingImage image;
    PageInfo info;
    ASSERT_EQ(LoadImage(file("red.bmp"), image, info), S_OK);
    EXPECT_EQ(info.PixelFormat, PixelFormat24bppRGB);
    EXPECT_EQ(info.Width, 2);
    EXPECT_EQ(info.Height, 1);
    EXPECT_EQ(info.XDpi, 300) << "11811 pixels per metre are 300 dpi, not a truncated 299";
    EXPECT_EQ(info.YDpi, 300);
    ASSERT_EQ(image.spectrum(), 4);
    // Pure red leaves channel 0 at 0, so that channel is blue and not a brightness mixed from the
    // three colours. The second pixel has three different values and so fixes the place of each:
    // 10, 20, 30 in the file becomes 10, 30, 20, 10.
    EXPECT_EQ(std::vector<int>({image(0, 0, 0, 0), image(0, 0, 0, 1), image(0, 0, 0, 2), image(0, 0, 0, 3)}), std::vector<int>({0, 255, 0, 0}));
    EXPECT_EQ(std::vector<int>({image(1, 0, 0, 0), image(1, 0, 0, 1), image(1, 0, 0, 2), image(1, 0, 0, 3)}), std::vector<int>({10, 30, 20, 10}));

    ASSERT_EQ(SaveImage(file("out.bmp"), image, outputInfo(PixelFormat24bppRGB, 2, 1, 300)), S_OK);
    const BmpFile out = readBmpFile(file("out.bmp"));
    // A 24-bit file has no palette, so the pixels follow the 54 header bytes directly. With a
    // single row, its six pixel bytes come first and the row's padding after them.
    EXPECT_EQ(out.bytes.substr(54, 6), std::string(reinterpret_cast<const char*>(pixels), 6));
}

// The BMP of each page is the reference: it is loaded first, and the PNG and TIFF of the same
// bitmap must then give an equal working image, pixel format, size and resolution.
TEST_F(PageFile, EveryFormatLoadsTheSameChannelsAsItsBmp)
{
    Bitmap grey(7, 3, 8);
    Bitmap colour(7, 3, 24);
    Bitmap bitonal(11, 3, 1);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) grey.row(y)[x] = static_cast<std::uint8_t>(x * 40 + y);
        // The largest value is 20 * 12 + 2 * 5 = 250, so nothing wraps at 256 and the samples
        // within a row all differ. The grey page stays in range as well, at 6 * 40 + 2 = 242 at
        // most.
        for (int i = 0; i < 21; ++i) colour.row(y)[i] = static_cast<std::uint8_t>(i * 12 + y * 5);
        // Eleven pixels take one whole byte and the top three bits of the next. The exclusive or
        // with y makes the rows differ (0xA5, 0xA4, 0xA7), so rows loaded in the wrong order would
        // show.
        bitonal.row(y)[0] = static_cast<std::uint8_t>(0xA5 ^ y);
        bitonal.row(y)[1] = 0x60;
    }
    struct Kind { const char* why; Bitmap* page; DWORD format; };
    const Kind kinds[] = {
        {"grey", &grey, PixelFormat8bppIndexed},
        {"colour", &colour, PixelFormat24bppRGB},
        {"black and white", &bitonal, PixelFormat1bppIndexed},
    };
    for (const auto& kind : kinds) {
        kind.page->setResolution(200, 200);
        kf::image::writeBmp(file("page.bmp"), *kind.page);
        WorkingImage expected;
        PageInfo expectedInfo;
        ASSERT_EQ(LoadImage(file("page.bmp"), expected, expectedInfo), S_OK) << kind.why;
        ASSERT_EQ(expectedInfo.PixelFormat, kind.format) << kind.why;
        for (const char* name : {"page.png", "page.tif"}) {
            SCOPED_TRACE(std::string(kind.why) + " " + name);
            kf::image::writeImage(file(name), *kind.page);
            WorkingImage image;
            PageInfo info;
            ASSERT_EQ(LoadImage(file(name), image, info), S_OK);
            EXPECT_EQ(info.PixelFormat, expectedInfo.PixelFormat);
            EXPECT_EQ(std::vector<LONG>({info.Width, info.Height, info.XDpi, info.YDpi}), std::vector<LONG>({expectedInfo.Width, expectedInfo.Height, 200, 200}));
            EXPECT_TRUE(image == expected);
        }
    }
    // A bitonal page: a set bit loads as 255, a clear one as 0, whatever the palette says.
    WorkingImage image;
    PageInfo info;
    // page.bmp still holds the bitonal page because that kind comes last in the table; reordering
    // kinds would break this check. Row 0 is 0xA5, bits 10100101, then 0x60, bits 011 for pixels 8
    // to 10, which gives the values expected below.
    ASSERT_EQ(LoadImage(file("page.bmp"), image, info), S_OK);
    EXPECT_EQ(std::vector<int>({image(0, 0), image(1, 0), image(2, 0), image(8, 0), image(9, 0), image(10, 0)}), std::vector<int>({255, 0, 255, 0, 255, 255}));
}

TEST_F(PageFile, PaletteIsNotAppliedAndResolutionIsTruncated)
{
    Bitmap page(4, 1, 8);
    kf::image::Palette palette(256);
    // No entry is a grey equal to its own index, so a loader that looked colours up would not
    // return the indices. Index 7, for example, stands for the colour 248, 49, 90.
    for (std::size_t i = 0; i < 256; ++i) palette[i] = {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7), 90, 0};
    page.setPalette(palette);
    const std::uint8_t indices[] = {0, 7, 200, 255};
    std::copy(std::begin(indices), std::end(indices), page.row(0));
    // 200.7 is the telling value: rounding would give 201, truncation gives 200. 150.2 becomes 150
    // either way.
    page.setResolution(200.7, 150.2);
    kf::image::writeTiff(file("page.tif"), page);

    WorkingImage image;
    PageInfo info;
    ASSERT_EQ(LoadImage(file("page.tif"), image, info), S_OK);
    EXPECT_EQ(info.PixelFormat, PixelFormat8bppIndexed);
    EXPECT_EQ(std::vector<int>({image(0, 0), image(1, 0), image(2, 0), image(3, 0)}), std::vector<int>({0, 7, 200, 255})) << "raw indices";
    EXPECT_EQ(info.XDpi, 200);
    EXPECT_EQ(info.YDpi, 150);
}

// Two kinds of failure are told apart. A file that reads well but has an unhandled depth gives
// E_INVALIDARG and sets the pixel format to 0; a file that cannot be read gives E_OUTOFMEMORY and
// leaves the format alone.
TEST_F(PageFile, FileWithoutAHandledBitmapFailsAndKeepsTheWorkingImage)
{
    Bitmap page(20, 20, 8);
    kf::image::writeBmp(file("whole.bmp"), page);
    const std::string whole = kf::core::readFile(file("whole.bmp"));
    ASSERT_GT(whole.size(), 1078u + 200u) << "fixture must have pixel rows to cut";
    kf::testing::writeTestFile(file("4bit.bmp"), handMadeBmp(4));
    kf::testing::writeTestFile(file("32bit.bmp"), handMadeBmp(32));
    kf::testing::writeTestFile(file("empty.bmp"), "");
    kf::testing::writeTestFile(file("truncated.bmp"), whole.substr(0, whole.size() / 2));
    // Without this check a mistake in the hand-made headers could pass for a refused depth.
    ASSERT_EQ(kf::image::readImage(file("4bit.bmp")).bitsPerPixel(), 4) << "the image layer reads the hand-made files";
    ASSERT_EQ(kf::image::readImage(file("32bit.bmp")).bitsPerPixel(), 32);

    struct Case { const char* why; const char* name; HRESULT result; DWORD format; };
    const Case cases[] = {
        {"4 bits per pixel", "4bit.bmp", E_INVALIDARG, 0},
        {"32 bits per pixel", "32bit.bmp", E_INVALIDARG, 0},
        {"no such file", "missing.bmp", E_OUTOFMEMORY, 0x4321},
        {"empty file", "empty.bmp", E_OUTOFMEMORY, 0x4321},
        {"pixel rows cut off", "truncated.bmp", E_OUTOFMEMORY, 0x4321},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WorkingImage image = sentinel();
        PageInfo info;
        // A marker that is neither 0 nor one of the handled formats, so that a format left
        // untouched can be told from one set to 0.
        info.PixelFormat = 0x4321;
        EXPECT_EQ(LoadImage(file(c.name), image, info), c.result);
        EXPECT_EQ(info.PixelFormat, c.format) << "0 for a depth not handled; untouched for a file not read";
        EXPECT_TRUE(image == sentinel()) << "the working image is unchanged";
    }
}

// Writes each format at each size and resolution, 3 * 4 * 4 = 48 files. Every header field, the
// palette and the padding are checked here byte by byte; the pixels are checked by the Python
// reader, run once over all the files after the loops.
TEST_F(PageFile, WrittenBytesAreAsTheFormatTableGivesAndPillowReadsThemBack)
{
    struct Format { DWORD format; int bits; std::uint32_t offset; };
    // The pixel offset is 54 header bytes plus four for each palette entry: 54 + 2 * 4 = 62, 54 +
    // 256 * 4 = 1078, and 54 alone for 24 bits.
    const Format formats[] = {{PixelFormat1bppIndexed, 1, 62}, {PixelFormat8bppIndexed, 8, 1078}, {PixelFormat24bppRGB, 24, 54}};
    struct Size { int width, height; };
    // Odd widths give every amount of row padding; 1 x 1 is the smallest page.
    const Size sizes[] = {{1, 1}, {5, 3}, {13, 2}, {33, 4}};
    struct Resolution { int dpi; std::uint32_t pixelsPerMetre; };
    // Truncated, not rounded: 150 and 72 dpi would round to 5906 and 2835.
    const Resolution resolutions[] = {{300, 11811}, {200, 7874}, {150, 5905}, {72, 2834}};

    // arguments and expected grow together, one path and one line of text for each file, and the
    // output is compared as a whole, so both must be added to in the same order.
    std::vector<std::string> arguments = {"/usr/bin/python3", FILTERBOX_BMP_READER};
    std::string expected;
    char hex[8];
    for (const auto& f : formats)
        for (const auto& s : sizes)
            for (const auto& r : resolutions) {
                const std::string name = std::to_string(f.bits) + "bit-" + std::to_string(s.width) + "x" + std::to_string(s.height) + "-" + std::to_string(r.dpi) + ".bmp";
                SCOPED_TRACE(name);
                WorkingImage image(static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), 1, f.bits == 24 ? 4 : 1);
                std::string pixels;
                for (int y = 0; y < s.height; ++y)
                    for (int x = 0; x < s.width; ++x) {
                        const auto u = static_cast<unsigned>(x), v = static_cast<unsigned>(y);
                        if (f.bits == 1) {
                            // An eighth black at most: the share of bright samples picks the plain threshold.
                            image(u, v) = (y * s.width + x) % 8 == 3 ? 0 : 255;
                            pixels += image(u, v) ? "ff" : "00";
                        } else if (f.bits == 8) {
                            image(u, v) = static_cast<unsigned char>((x * 37 + y * 91) % 256);
                            std::snprintf(hex, sizeof hex, "%02x", image(u, v));
                            pixels += hex;
                        } else {
                            image(u, v, 0, 1) = static_cast<unsigned char>((x * 37 + y * 91) % 256);
                            image(u, v, 0, 2) = static_cast<unsigned char>((x * 11 + y * 53 + 7) % 256);
                            // Channels 0 and 3 both carry blue, as in a loaded colour page. The
                            // expected text takes channels 1, 2 and 3, that is red, green, blue,
                            // the reverse of the order in the file.
                            image(u, v, 0, 0) = image(u, v, 0, 3) = static_cast<unsigned char>((x * 71 + y * 5 + 100) % 256);
                            std::snprintf(hex, sizeof hex, "%02x%02x%02x", image(u, v, 0, 1), image(u, v, 0, 2), image(u, v, 0, 3));
                            pixels += hex;
                        }
                    }
                ASSERT_EQ(SaveImage(file(name), image, outputInfo(f.format, s.width, s.height, r.dpi)), S_OK);

                const BmpFile out = readBmpFile(file(name));
                const auto width = static_cast<std::uint32_t>(s.width);
                // Rows are rounded up to a multiple of four bytes. For a width of 13 that is 2
                // bytes padded to 4 at 1 bit, 13 to 16 at 8 bits, and 39 to 40 at 24 bits.
                const std::uint32_t rowSize = f.bits == 1 ? ((width + 7) / 8 + 3) / 4 * 4 : f.bits == 8 ? (width + 3) / 4 * 4 : (3 * width + 3) / 4 * 4;
                const std::uint32_t imageSize = rowSize * static_cast<std::uint32_t>(s.height);
                ASSERT_EQ(out.bytes.size(), f.offset + imageSize);
                EXPECT_EQ(out.bytes.substr(0, 2), "BM");
                const std::vector<std::uint32_t> fields = {out.u32(2), out.u32(6), out.u32(10), out.u32(14), out.u32(18), out.u32(22), out.u16(26),
                                                           out.u16(28), out.u32(30), out.u32(34), out.u32(38), out.u32(42), out.u32(46), out.u32(50)};
                EXPECT_EQ(fields, (std::vector<std::uint32_t>{f.offset + imageSize, 0, f.offset, 40, width, static_cast<std::uint32_t>(s.height), 1,
                                                              static_cast<std::uint32_t>(f.bits), 0, imageSize, r.pixelsPerMetre, r.pixelsPerMetre, 0, 0}));
                std::string palette;
                if (f.bits == 1) palette = std::string(4, '\0') + std::string(4, '\xFF');
                // The depth is part of the loop condition, so the 256 grey entries are added for 8
                // bits only. For 24 bits the palette stays empty and is compared with the zero
                // bytes between 54 and the offset.
                for (int i = 0; f.bits == 8 && i < 256; ++i) palette += std::string(4, static_cast<char>(i));
                EXPECT_EQ(out.bytes.substr(54, f.offset - 54), palette) << "the fourth byte repeats the value";
                // Bytes of a row that hold at least one pixel. At 1 bit and a width of 13 that is
                // 2, so bytes 2 and 3 are checked as padding; the three spare bits within byte 1
                // are not looked at here.
                const std::uint32_t used = (width * static_cast<std::uint32_t>(f.bits) + 7) / 8;
                for (int y = 0; y < s.height; ++y)
                    for (std::uint32_t b = used; b < rowSize; ++b) EXPECT_EQ(out.rowByte(b, y), 0xFF) << "row padding is white";

                arguments.push_back(file(name).string());
                expected += name + " " + std::to_string(s.width) + " " + std::to_string(s.height) + " " + std::to_string(r.dpi) + " " +
                            std::to_string(r.dpi) + " " + pixels + "\n";
            }
    // The skip comes after the loops, so a machine without Python still checks all the headers,
    // palettes and padding and loses only the comparison of pixels.
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "needs Debian's python3 with python3-pil";
    const auto run = kf::testing::runProgramCapturing(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
}

// The image is the same sound 8 x 6 page throughout, so each refusal comes from the output
// description alone.
TEST_F(PageFile, RefusedWriteLeavesNothingAndKeepsTheOldFile)
{
    const WorkingImage image = greyImage(8, 6, [](int x, int y) { return x * 30 + y; });
    struct Case { const char* why; PageInfo info; HRESULT result; };
    const Case cases[] = {
        {"32 bits is not an output format", outputInfo(0x22009, 8, 6, 300), E_INVALIDARG},
        {"no format at all", outputInfo(0, 8, 6, 300), E_INVALIDARG},
        {"a page without width", outputInfo(PixelFormat8bppIndexed, 0, 6, 300), E_INVALIDARG},
        {"a page without height", outputInfo(PixelFormat1bppIndexed, 8, -3, 300), E_INVALIDARG},
        {"more pixels than a bitmap may hold", outputInfo(PixelFormat1bppIndexed, 100000, 100000, 300), E_OUTOFMEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Written afresh for every case, so a case that damaged the file cannot make the next one
        // fail too.
        kf::testing::writeTestFile(file("page.bmp"), "the old page");
        EXPECT_EQ(SaveImage(file("page.bmp"), image, c.info), c.result);
        EXPECT_EQ(kf::core::readFile(file("page.bmp")), "the old page");
        // The folder listing would also show a temporary file left beside the page.
        EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"page.bmp"});
    }
}

TEST_F(PageFile, WriteStoppedPartWayLeavesNothingAndKeepsTheOldFile)
{
    // As an 8-bit BMP this page takes 1078 + 200 * 100 = 21078 bytes, far beyond the 4096 allowed
    // below, so the write has to stop part way. A much smaller image would fit and the test would
    // prove nothing.
    const WorkingImage image = greyImage(200, 100, [](int x, int y) { return (x + y) % 256; });
    kf::testing::writeTestFile(file("page.bmp"), "the old page");
    // A file-size limit and an ignored signal hold for the whole process, so they are set inside
    // the function handed to inChild and not in the test body, where they would affect later
    // tests.
    const HRESULT hr = inChild(false, [&] {
        // The file-size limit stops the write after 4 kB, as a full disk would.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered; the hard limit goes back as it was read. With SIGXFSZ
        // ignored, a write past the limit fails with EFBIG where the signal would otherwise end
        // the process, and SaveImage must pass that error on.
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return SaveImage(file("page.bmp"), image, outputInfo(PixelFormat8bppIndexed, 200, 100, 300));
    });
    EXPECT_EQ(hr, kf::core::hresultFromErrno(EFBIG));
    EXPECT_EQ(kf::core::readFile(file("page.bmp")), "the old page");
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"page.bmp"}) << "no companion file left";
}

// Creating, renaming or removing an entry needs write permission on the folder, so taking that
// away must make the save fail with the old page intact.
TEST_F(PageFile, ReadOnlyFolderAnswersAccessDeniedAndKeepsTheOldFile)
{
    const WorkingImage image = greyImage(8, 6, [](int x, int y) { return x * 30 + y; });
    const auto pages = file("read-only");
    kf::testing::writeTestFile(pages / "page.bmp", "the old page");
    // The user nobody may pass through the test's folders and read, but not write, the last one.
    std::filesystem::permissions(root(), std::filesystem::perms(0755));
    std::filesystem::permissions(folder(), std::filesystem::perms(0755));
    std::filesystem::permissions(pages, std::filesystem::perms(0555));
    // Root is not held back by permission bits, so as root the save would succeed. The flag tells
    // inChild of that case; an ordinary user is already bound by the mode 0555.
    const bool isRoot = ::geteuid() == 0;
    const HRESULT hr = inChild(isRoot, [&] { return SaveImage(pages / "page.bmp", image, outputInfo(PixelFormat8bppIndexed, 8, 6, 300)); });
    // Write permission is given back before anything is checked, so the folder can be emptied and
    // removed afterwards even when an expectation fails.
    std::filesystem::permissions(pages, std::filesystem::perms(0755));
    EXPECT_EQ(hr, E_ACCESSDENIED);
    EXPECT_EQ(kf::core::readFile(pages / "page.bmp"), "the old page");
    EXPECT_EQ(folderEntries(pages), std::vector<std::string>{"page.bmp"});
}
