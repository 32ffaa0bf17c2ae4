// Group 4 pages wrapped into TIFF and appended into one document, and JPEG frame heights, checked with
// libtiff's and libjpeg's own tools; every failure leaves both files as they were.
#include "platform/core/Files.h"
#include "platform/core/UpdateFile.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Jpeg.h"
#include "platform/image/Tiff.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/image/Bmp.h"
#include "scan/DeviceScanSupport.h"
#include "scan/JobSettings.h"
#include "scan/PageFileFormats.h"
#include "scan/RegionFill.h"
#include "scan/ScanJob.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kf::core::readFile;
using kf::core::writeFileAtomically;
using kf::image::testing::runTool;

namespace kf::scan {
namespace {

std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A record for a bitonal page of width x lines at dpi.
_KFSCANINFO g4Record(int width, int lines, int dpi)
{
    _KFSCANINFO record{};
    record.WidthPixels = width;
    record.Window = {0, 10, width, 10 + lines};
    record.Xresolution = record.Yresolution = dpi;
    return record;
}

// Each test gets its own temporary root, so file names can be reused from test to test.
class PageFileFormats : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return m_root.path() / name; }
    fs::path rootFolder() const { return m_root.path(); }

    // A bitonal page's Group 4 data written as the device delivers it; pages differ by seed.
    fs::path g4Page(const std::string& name, int width, int height, kf::image::Bitmap* bitmap = nullptr)
    {
        // The raw data and the finished TIFF share one path: WrapG4AsTiff rewrites the file in
        // place. Its check is an EXPECT because a fatal assertion cannot be used in a function
        // that returns a value.
        kf::image::Bitmap page = kf::image::testing::makeBitonalPage(width, height, 300);
        writeFileAtomically(file(name), asText(kf::image::encodeGroup4(page)));
        EXPECT_TRUE(WrapG4AsTiff(file(name), g4Record(width, height, 300)));
        // Hands the unencoded page to the caller as the reference for a later comparison; it is
        // moved only after the encoder has used it.
        if (bitmap) *bitmap = std::move(page);
        return file(name);
    }

private:
    kf::testing::TempRoot m_root;
};

TEST_F(PageFileFormats, WrappedPageHasTheDirectoryTiffdumpShows)
{
    // The expected entries are written as tiffdump prints them: name, tag number, type, type
    // number, then count<value>.
    struct Case { const char* why; int width, height; const char* widthEntry; const char* lengthEntry; };
    // A SHORT ends at 65535, so a width of 70000 has to be stored as a LONG, while the height of 2
    // in the same directory stays a SHORT.
    const Case cases[] = {
        {"a page of SHORT sizes", 37, 21, "ImageWidth (256) SHORT (3) 1<37>", "ImageLength (257) SHORT (3) 1<21>"},
        {"wider than a SHORT holds", 70000, 2, "ImageWidth (256) LONG (4) 1<70000>", "ImageLength (257) SHORT (3) 1<2>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::image::Bitmap white(c.width, c.height, 1);
        // Sets whole rows, padding bits included, so the encoder gets an all-white page.
        for (int y = 0; y < c.height; ++y) std::fill(white.row(y), white.row(y) + white.stride(), 0xFF);
        const std::string data = asText(kf::image::encodeGroup4(white));
        writeFileAtomically(file("page.g4"), data);
        ASSERT_TRUE(WrapG4AsTiff(file("page.g4"), g4Record(c.width, c.height, 300)));
        const std::string tiff = readFile(file("page.g4"));
        // The wrapping adds a fixed 186 bytes: the 8-byte header before the data and 178 bytes
        // behind it. The check is fatal because the next one cuts the data out by position.
        ASSERT_EQ(tiff.size(), data.size() + 186);
        EXPECT_EQ(tiff.substr(8, data.size()), data) << "the data is the one strip, untouched";
        const auto dump = runTool({"tiffdump", file("page.g4").string()});
        ASSERT_EQ(dump.exitCode, 0) << dump.output;
        // The strip offset of 8 places the data right behind the TIFF header. Resolution unit 2 is
        // the inch, so 300 is read as dots per inch.
        for (const char* expected : {c.widthEntry, c.lengthEntry, "Compression (259) SHORT (3) 1<4>",
                                     "Photometric (262) SHORT (3) 1<0>", "StripOffsets (273) LONG (4) 1<8>",
                                     "XResolution (282) RATIONAL (5) 1<300>", "ResolutionUnit (296) SHORT (3) 1<2>"})
            EXPECT_NE(dump.output.find(expected), std::string::npos) << expected << "\n" << dump.output;
    }
}

// The first call gets an empty document name, and its page becomes the document; AppendTiffPage
// reports this by setting the name. Each later page is added to that file and then deleted.
TEST_F(PageFileFormats, AppendedPagesFormOneDocumentEqualToTheScannedPages)
{
    // Widths of 37, 101 and 203 pixels give data of odd lengths, so directories start at odd offsets.
    std::vector<kf::image::Bitmap> pages(4);
    std::string document;
    const int widths[] = {37, 101, 203, 64};
    for (int i = 0; i < 4; ++i) {
        const fs::path page = g4Page("page" + std::to_string(i) + ".tif", widths[i], 30 + i, &pages[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(AppendTiffPage(page, document));
        // Page 0 is left out because its file is the document itself.
        if (i > 0) {
            EXPECT_FALSE(fs::exists(page)) << "an appended page is removed";
        }
    }
    EXPECT_EQ(document, file("page0.tif").string()) << "the first page became the document";
    const auto info = runTool({"tiffinfo", document});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    // An exit code of 0 does not rule out warnings about the directories, so the text is searched
    // as well.
    EXPECT_EQ(info.output.find("Warning"), std::string::npos) << info.output;
    // Fatal, because the loop below reads each of the four pages by its index.
    ASSERT_EQ(kf::image::tiffPageCount(document), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Page order is covered too: every page has its own width and height, from 37 x 30 to 64 x
        // 33.
        EXPECT_TRUE(kf::image::testing::sameColours(kf::image::readTiff(document, i), pages[static_cast<std::size_t>(i)]));
    }
}

TEST_F(PageFileFormats, RefusedAppendLeavesBothFilesAsTheyWere)
{
    // The contents are functions so that each file is built inside the loop, under the trace of
    // its own case.
    struct Case { const char* why; std::function<std::string()> document; std::function<std::string()> page; };
    // Uses names such as "d1" and "p2", which never collide with the "document.tif" and "page.tif"
    // that the loop writes.
    const auto wrapped = [this](const std::string& name) { return readFile(g4Page(name, 40, 12)); };
    // Each row spoils one side and leaves the other a valid wrapped page. The last byte of a
    // document belongs to the offset of the next directory; set to 1 it makes that offset
    // 0x01000000 instead of 0, which ends the chain. The empty document is an existing file of no
    // bytes, which is not the same as the empty name that starts a new document.
    const Case cases[] = {
        {"a foreign page (an LZW TIFF)", [&] { return wrapped("d1"); },
         [&] { kf::image::writeTiff(file("lzw.tif"), kf::image::Bitmap(8, 8, 8)); return readFile(file("lzw.tif")); }},
        {"a page cut short", [&] { return wrapped("d2"); }, [&] { return wrapped("p2").substr(0, 150); }},
        {"an empty document", [] { return std::string(); }, [&] { return wrapped("p3"); }},
        {"a document whose last directory is chained on", [&] { std::string d = wrapped("d4"); d.back() = 1; return d; },
         [&] { return wrapped("p4"); }},
        {"a document of another byte order", [&] { std::string d = wrapped("d5"); d[0] = d[1] = 'M'; return d; },
         [&] { return wrapped("p5"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Taken once and kept, so that both files can be compared with exactly what was written.
        const std::string documentBytes = c.document(), pageBytes = c.page();
        writeFileAtomically(file("document.tif"), documentBytes);
        writeFileAtomically(file("page.tif"), pageBytes);
        std::string document = file("document.tif").string();
        EXPECT_FALSE(AppendTiffPage(file("page.tif"), document));
        // The name is passed by reference and must not change on a refusal either.
        EXPECT_EQ(document, file("document.tif").string());
        EXPECT_EQ(readFile(file("document.tif")), documentBytes);
        EXPECT_EQ(readFile(file("page.tif")), pageBytes) << "the page is kept";
    }
}

TEST_F(PageFileFormats, AppendThatHitsTheFileSizeLimitCutsTheDocumentBack)
{
    std::string document;
    ASSERT_TRUE(AppendTiffPage(g4Page("doc.tif", 300, 200), document));
    const std::string before = readFile(document);
    const fs::path page = g4Page("page.tif", 300, 200);
    const std::string pageBytes = readFile(page);
    // Only 100 bytes beyond the document may be written. A page of more than 200 bytes makes the
    // write fail partway, which is the case that needs the document cut back.
    ASSERT_GT(pageBytes.size(), 200u) << "fixture: the limit falls inside the new part";

    // The limit applies to a whole process, so it is set in a child and the test program keeps its
    // own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ would end the child before AppendTiffPage could clean up.
        std::signal(SIGXFSZ, SIG_IGN);   // the write then fails with EFBIG
        const rlimit limit{before.size() + 100, before.size() + 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string d = document;
        // _exit leaves without the exit handlers and buffered output that the child has inherited
        // from the test program. The code is 0 when the append was refused, as expected, and 1
        // when it succeeded.
        _exit(AppendTiffPage(page, d) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the append answers false";
    EXPECT_EQ(readFile(document), before) << "the document is byte-identical";
    EXPECT_EQ(readFile(page), pageBytes) << "the page is kept";
}

TEST_F(PageFileFormats, DocumentThatWouldPass4GiBIsLeftAlone)
{
    // A sparse document just under 4 GiB: it takes no disk space.
    const fs::path document = file("big.tif");
    // 256 bytes below 4 GiB, the furthest that the 32-bit offsets of a classic TIFF can reach.
    const std::uint64_t size = 0xFFFFFF00ull;
    {
        // The length is given because the text holds a zero byte, at which a plain literal would
        // end.
        kf::core::writeFileAtomically(document, std::string("II*\0", 4));
        // The block closes this handle before AppendTiffPage opens the same file.
        kf::core::UpdateFile big(document);
        // Here truncate makes the file longer: it grows from 4 bytes to the full size without any
        // data being written.
        big.truncate(size);
    }
    const fs::path page = g4Page("page.tif", 300, 200);
    std::string name = document.string();
    EXPECT_FALSE(AppendTiffPage(page, name));
    // Only the size is compared, since reading the document back would take 4 GiB of memory.
    EXPECT_EQ(fs::file_size(document), size);
    EXPECT_TRUE(fs::exists(page));
}

// A baseline JPEG of width x height, grey or colour.
std::string jpeg(int width, int height, bool colour)
{
    return asText(kf::image::encodeJpeg(kf::image::testing::makePage(width, height, 100, colour), 80));
}

// Returns the first baseline frame, which is the page's own only while no thumbnail comes before
// it. The test with the EXIF block searches from the end instead.
std::size_t frameAt(const std::string& bytes)
{
    const std::size_t at = bytes.find(std::string("\xFF\xC0", 2));
    EXPECT_NE(at, std::string::npos) << "fixture: a baseline frame";
    return at;
}

// The frame height written at the frame header starting at sof (its 0xFF).
std::string withHeight(std::string bytes, std::size_t sof, int height)
{
    // After the marker come two length bytes and one precision byte, so the height is at 5 and 6,
    // high byte first: 50 is written as 0x00 0x32, and 300 would be 0x01 0x2C.
    bytes[sof + 5] = static_cast<char>(height >> 8);
    bytes[sof + 6] = static_cast<char>(height & 0xFF);
    return bytes;
}

// djpeg's picture header (the PNM's size line) and whether it complained.
std::string decodedSize(const fs::path& file, bool* clean)
{
    const fs::path out = file.string() + ".pnm";
    // djpeg reports damaged data as text even where it still writes a picture, so a clean run
    // needs both exit code 0 and no output.
    const auto run = runTool({"djpeg", "-pnm", "-outfile", out.string(), file.string()});
    *clean = run.exitCode == 0 && run.output.empty();
    const std::string pnm = fs::exists(out) ? readFile(out) : std::string();
    // Removed at once, so a later run that fails cannot find the picture of an earlier one.
    fs::remove(out);
    const std::size_t first = pnm.find('\n');
    // The size is the second line of a PNM. In "P5\n40 30\n255\n" the line breaks are at 2 and 8,
    // so 8 - 2 - 1 = 5 characters are taken: "40 30". Without a picture the answer is an empty
    // text.
    return first == std::string::npos ? std::string() : pnm.substr(first + 1, pnm.find('\n', first + 1) - first - 1);
}

TEST_F(PageFileFormats, JpegGetsTheHeightOfItsLinesInItsOwnFrameOnly)
{
    // The device writes the window's 50 lines into the frame and sends the paper's 30.
    const std::string grey = jpeg(40, 30, false), colour = jpeg(40, 30, true);
    const std::string thumbnail = jpeg(8, 8, true);
    struct Case { const char* why; std::string page; };
    std::vector<Case> cases;
    cases.push_back({"grey", grey});
    cases.push_back({"colour", colour});
    {
        std::string filled = colour;
        // JPEG allows any number of 0xFF bytes before a marker, so a reader that expects the
        // marker right after the previous segment would miss this frame.
        filled.insert(frameAt(filled), "\xFF\xFF", 2);
        cases.push_back({"fill bytes before the frame header", filled});
    }
    {
        // An EXIF block after the start marker holding a thumbnail whose own frame comes first in the file.
        std::string app1 = std::string("Exif\0\0", 6) + "II*\0\x08\0\0\0" + thumbnail;
        // The length field of a segment counts its own two bytes but not the marker.
        const std::size_t length = app1.size() + 2;
        // The first two bytes of the page are its start marker; the block goes directly behind it
        // and the rest of the page follows. The length is written high byte first.
        std::string exif = colour.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + app1 + colour.substr(2);
        cases.push_back({"an EXIF thumbnail before the frame", exif});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Searching from the end finds the page's own frame behind that of a thumbnail. Compressed
        // data cannot be mistaken for it, because a 0xFF there is followed by 0x00 or a restart
        // marker, not by 0xC0.
        const std::size_t sof = c.page.rfind(std::string("\xFF\xC0", 2));
        const fs::path page = file("PAGE0001F.JPG");
        // The frame now claims 50 lines while the data holds 30, as the device would leave it.
        writeFileAtomically(page, withHeight(c.page, sof, 50));
        bool clean = true;
        decodedSize(page, &clean);
        ASSERT_FALSE(clean) << "fixture: djpeg notices the missing lines";

        ASSERT_TRUE(FixJpegHeight(page, 30));
        // A comparison of all bytes: the thumbnail must keep its height of 8, and the fill bytes
        // must still be there.
        EXPECT_EQ(readFile(page), c.page) << "only the page's own frame height changed";
        EXPECT_EQ(decodedSize(page, &clean), "40 30");
        EXPECT_TRUE(clean);
    }
}

TEST_F(PageFileFormats, JpegWithoutAUsableFrameOrCountStaysUnchanged)
{
    const std::string page = jpeg(40, 30, true);
    const auto progressive = [&] {
        // 4 x 4 pixels of three bytes are the 48 bytes of picture data that the PPM header
        // promises.
        writeFileAtomically(file("in.ppm"), "P6\n4 4\n255\n" + std::string(48, '\x80'));
        const auto run = runTool({"cjpeg", "-progressive", "-outfile", file("p.jpg").string(), file("in.ppm").string()});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return readFile(file("p.jpg"));
    };
    struct Case { const char* why; std::string name; std::string bytes; std::int64_t lines; };
    // The cut page ends four bytes into the frame header, just before the height at 5 and 6. A
    // height has two bytes, so 65535 is the last that fits and 65536 is refused. The rows with 20
    // lines would show a wrong write, because their page has 30.
    const Case cases[] = {
        {"progressive frame", "A.JPG", progressive(), 30},
        {"cut short before its frame", "B.JPG", page.substr(0, frameAt(page) + 4), 30},
        {"no lines", "C.JPG", page, 0},
        {"more lines than a frame holds", "D.JPG", page, 65536},
        {"not a .JPG name (exact case)", "E.jpg", page, 20},
        {"not a JPEG", "F.JPG", "BM not a jpeg", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writeFileAtomically(file(c.name), c.bytes);
        EXPECT_FALSE(FixJpegHeight(file(c.name), c.lines));
        EXPECT_EQ(readFile(file(c.name)), c.bytes);
    }
}

// A page of width x height at 100 x 200 dpi whose pixel (x, y) has the value (x + 3y) mod 7 (bit 0 of it
// for a 1-bit page), so that a filled pixel is told from its neighbours.
kf::image::Bitmap patternPage(int depth, int width = 80, int height = 40)
{
    // Filled row by row through row(y), so the test does not depend on the bottom-up order in
    // memory. The unequal resolutions make a fill that mixes up the two axes land in the wrong
    // place.
    kf::image::Bitmap page(width, height, depth, kf::image::RowOrder::BottomUp);
    page.setResolution(100, 200);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Pixel (5, 2) gives 11 mod 7 = 4: the bytes 4, 14, 24 at 24 bits, 4 at 8 bits and a
            // clear bit at 1 bit. The values never pass 26, so none of them equals a byte of the
            // fill colour used below.
            const int v = (x + 3 * y) % 7;
            std::uint8_t* row = page.row(y);
            if (depth == 24) row[3 * x] = static_cast<std::uint8_t>(v), row[3 * x + 1] = static_cast<std::uint8_t>(v + 10), row[3 * x + 2] = static_cast<std::uint8_t>(v + 20);
            else if (depth == 8) row[x] = static_cast<std::uint8_t>(v);
            else if (v & 1) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
        }
    return page;
}

// The bytes of pixel (x, y): three for 24 bits, one for 8, the pixel's bit for 1.
std::vector<int> pixel(const kf::image::Bitmap& page, int x, int y)
{
    // In a 1-bit row the leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by
    // 5. At 24 bits the bytes come in the order of the row, which is blue, green, red.
    const std::uint8_t* row = page.row(y);
    if (page.bitsPerPixel() == 24) return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    if (page.bitsPerPixel() == 8) return {row[x]};
    return {(row[x / 8] >> (7 - x % 8)) & 1};
}

TEST_F(PageFileFormats, RegionFillCoversEveryPixelOfItsAreasAtEachDepth)
{
    // Areas in thousandths of an inch: at 100 dpi across and 200 dpi down the first is x 5..24, y 20..29.
    RedactionList list;
    list.fillColour = 0x003322FF;   // red 0xFF (the lowest byte: every bit set in 1-bit rows), green 0x22, blue 0x33
    // An area is left, top, right, bottom. For the first, 50 * 100 / 1000 = 5 and 250 * 100 / 1000
    // = 25 across, 100 * 200 / 1000 = 20 and 150 * 200 / 1000 = 30 down; the right and bottom
    // values are the first pixels no longer filled.
    list.front = {{50, 100, 250, 150},
                  {700, 150, 5000, 5000},   // runs off the page: clipped to x 70..79, y 30..39
                  {300, 150, 200, 180},     // reversed: skipped
                  {900, 10, 950, 20}};      // starts right of the page: skipped
    const auto inArea = [](int x, int y, int depth) {
        // 1-bit rows are filled in whole bytes: x 0..31 for the first area, 64..79 for the second.
        const int left1 = depth == 1 ? 0 : 5, right1 = depth == 1 ? 32 : 25, left2 = depth == 1 ? 64 : 70;
        return (x >= left1 && x < right1 && y >= 20 && y < 30) || (x >= left2 && y >= 30);
    };
    struct Case { int depth; std::vector<int> fill; };
    // The colour 0x003322FF holds red in its lowest byte, so a 24-bit row gets it reversed as
    // 0x33, 0x22, 0xFF. The 8-bit page takes the lowest byte alone.
    for (const Case& c : {Case{24, {0x33, 0x22, 0xFF}}, Case{8, {0xFF}}, Case{1, {1}}}) {
        SCOPED_TRACE(c.depth);
        const kf::image::Bitmap original = patternPage(c.depth);
        kf::image::writeBmp(file("PAGE0001F.BMP"), original);
        ASSERT_TRUE(ApplyRegionFill(list, file("PAGE0001F.BMP")));
        const kf::image::Bitmap filled = kf::image::readBmp(file("PAGE0001F.BMP"));
        ASSERT_EQ(filled.width(), 80);
        ASSERT_EQ(filled.height(), 40);
        // The pixels would still compare equal if the resolution were lost on writing back, so it
        // is checked separately.
        EXPECT_EQ(filled.dpiY(), 200);
        // Looks at every pixel, not just those in the areas, so a fill that spills over an edge is
        // found as well.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x)
                ASSERT_EQ(pixel(filled, x, y), inArea(x, y, c.depth) ? c.fill : pixel(original, x, y)) << x << "," << y;
    }
}

TEST_F(PageFileFormats, RegionFillChoosesTheListByTheFileNameOnly)
{
    RedactionList list;
    list.fillColour = 0xFFFFFF;
    // One inch square is 100 x 200 pixels here, more than the 80 x 40 page, so a filled page is
    // covered completely. Only the back list has an area, so any change shows that this list was
    // chosen.
    list.back = {{0, 0, 1000, 1000}};
    // The folder name contains "B." itself; a search through the whole path would take its front
    // page for a back page.
    const fs::path folder = file("scans B.2024");
    fs::create_directory(folder);
    struct Case { const char* why; fs::path page; bool filled; };
    const Case cases[] = {
        {"a front page in a folder holding B.", folder / "PAGE0001F.BMP", false},
        {"a back page", folder / "PAGE0001B.BMP", true},
        {"a front page with a front list that is empty", file("PAGE0002F.BMP"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::image::writeBmp(c.page, patternPage(8));
        const std::string before = readFile(c.page);
        // Having nothing to fill is a success: the answer is true and the file keeps its bytes.
        EXPECT_TRUE(ApplyRegionFill(list, c.page));
        EXPECT_EQ(readFile(c.page) != before, c.filled);
    }
}

// A page that has areas must not pass as done when they could not be filled, so each of these
// answers false, and the file stays as it was.
TEST_F(PageFileFormats, PageWhoseAreasCannotBeFilledFailsUnchanged)
{
    RedactionList list;
    list.front = {{0, 0, 100, 100}};
    const kf::image::Bitmap page = patternPage(8);
    struct Case { const char* why; std::string name; std::string bytes; };
    kf::image::writeBmp(file("x.bmp"), page);
    const std::string bmp = readFile(file("x.bmp"));
    // The area list is the same for all rows and applies to each, as they are all front pages;
    // only the file contents stand in the way.
    const Case cases[] = {
        {"a device-compressed JPEG page", "PAGE0001F.JPG", jpeg(16, 16, false)},
        {"a wrapped Group 4 page", "PAGE0002F.TIF", "II*\0"},
        {"an unreadable bitmap", "PAGE0003F.BMP", "BM too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writeFileAtomically(file(c.name), c.bytes);
        EXPECT_FALSE(ApplyRegionFill(list, file(c.name)));
        EXPECT_EQ(readFile(file(c.name)), c.bytes);
    }

    // A folder the job may not write: the fill cannot be kept, so the page fails.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to the user nobody";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path locked = file("locked");
    fs::create_directory(locked);
    writeFileAtomically(locked / "PAGE0004F.BMP", bmp);
    // The folder belongs to root, so the user nobody can read it but cannot create or replace a
    // file in it. The page itself is readable too, so the fill gets as far as writing.
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(locked / "PAGE0004F.BMP", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Without this the user nobody might not get through the temporary root to the locked folder.
    fs::permissions(rootFolder(), fs::perms::all);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Code 2 keeps a failed change of user apart from code 1, a fill that wrongly succeeded.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
        _exit(ApplyRegionFill(list, locked / "PAGE0004F.BMP") ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the page fails";
    EXPECT_EQ(readFile(locked / "PAGE0004F.BMP"), bmp);
    // The one entry is the page, so no half-written temporary file has stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1) << "nothing left beside it";
}

// A Group 4 page cannot be filled, as the test above shows, so an area on either side has to turn
// the direct way off, whichever side is being scanned.
TEST_F(PageFileFormats, PagesWithRedactionAreasAreNeverWrittenAsGroup4)
{
    struct Case { const char* why; std::vector<RedactionArea> front, back; bool direct; };
    const Case cases[] = {
        {"no areas: the device's Group 4 pages go straight into the TIFF", {}, {}, true},
        {"an area on the fronts", {{0, 0, 500, 500}}, {}, false},
        {"an area on the backs", {}, {{0, 0, 500, 500}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScanJob job;
        JobSettings settings;
        // Transfer, data type and record are the same in all three rows, and the first row shows
        // that they allow the direct way. The areas alone decide the other two.
        settings.event.transfer = KFTRANSFER_TIFF;
        settings.config.DataType = KFCNFGMODE_BITONAL;
        settings.redaction.front = c.front;
        settings.redaction.back = c.back;
        _KFSCANINFO record{};
        record.SupportedCompressionType = 0x10000;
        EXPECT_EQ(CanWriteTiffDirect(job, settings, record), c.direct);
    }
}

} // namespace
} // namespace kf::scan
