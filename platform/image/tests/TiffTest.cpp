/*
 * Writes TIFF documents page by page, commits them, and reads them back to compare colours, page
 * counts and resolutions with the pages that went in. documentPage gives the same page for the
 * same number, so a test makes the expected page anew instead of keeping it. A writer is opened,
 * given its pages and then committed; until the commit the target path stays as it was. The tools
 * tiffinfo and tiffcp check or make some of the files from outside the writer, and damaged files
 * are made by cutting committed ones short. Failures are expected as HResultError, in several
 * tests with the exact code.
 */
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Tiff.h"
#include "platform/image/TiffWriter.h"
#include "platform/image/testing/ImageTesting.h"
#include "platform/image/tests/ImageTest.h"

#include <gtest/gtest.h>

using namespace kf::image;
using kf::image::testing::sameColours;

namespace {

class Tiff : public ImageTest {};

// Page n of a small bitonal document: each page differs, so a page read from the wrong place shows.
Bitmap documentPage(int n)
{
    Bitmap page = kf::image::testing::makeBitonalPage(400 + 16 * n, 300, 200);
    // A byte holds eight pixels, so page 0 gets 8 black pixels at the start of row 5 and page 2
    // gets 24.
    for (int x = 0; x <= n; ++x) page.row(5)[x] = 0;   // a black mark as long as the page number
    return page;
}

int occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

} // namespace

TEST_F(Tiff, ThreePageGroup4DocumentIsThreePagesForTiffinfo)
{
    if (!kf::image::testing::hasTool("tiffinfo")) GTEST_SKIP() << "needs tiffinfo (libtiff-tools)";
    TiffWriter writer(file("doc.tif"));
    for (int n = 0; n < 3; ++n) writer.addPage(documentPage(n), {TiffCompression::Group4});
    EXPECT_EQ(writer.pageCount(), 3);
    EXPECT_FALSE(std::filesystem::exists(file("doc.tif"))) << "the document appears only when committed";
    writer.commit();

    const auto info = kf::image::testing::runTool({"tiffinfo", file("doc.tif").string()});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    // tiffinfo prints these lines for each directory, so a count of 3 means that all the pages
    // have the property, not just the first.
    EXPECT_EQ(occurrences(info.output, "TIFF Directory at offset"), 3) << info.output;
    EXPECT_EQ(occurrences(info.output, "CCITT Group 4"), 3) << info.output;
    EXPECT_EQ(occurrences(info.output, "min-is-white"), 3) << info.output;
    EXPECT_EQ(occurrences(info.output, "Resolution: 200, 200 pixels/inch"), 3) << info.output;
    ASSERT_EQ(tiffPageCount(file("doc.tif")), 3);
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(sameColours(readTiff(file("doc.tif"), n), documentPage(n))) << n;
}

TEST_F(Tiff, AppendingLeavesEarlierPagesByteForByte)
{
    {
        TiffWriter writer(file("doc.tif"));
        writer.addPage(documentPage(0), {TiffCompression::Group4});
        writer.addPage(documentPage(1), {TiffCompression::Lzw});
        writer.commit();
    }
    const std::string before = kf::core::readFile(file("doc.tif"));
    TiffWriter writer(file("doc.tif"), TiffWriter::Mode::Append);
    EXPECT_EQ(writer.pageCount(), 2);
    writer.addPage(documentPage(2), {TiffCompression::Group4});
    writer.commit();

    const std::string after = kf::core::readFile(file("doc.tif"));
    ASSERT_GT(after.size(), before.size());
    int changed = 0;
    // Only the old length is compared, as the new page lies beyond it. A classic TIFF directory
    // ends in a four-byte offset of the next one, 0 in the last: a new offset of 0x00012A40
    // changes three of those bytes.
    for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    EXPECT_LE(changed, 4) << "only the last page's link to the next page may change";
    ASSERT_EQ(tiffPageCount(file("doc.tif")), 3);
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(sameColours(readTiff(file("doc.tif"), n), documentPage(n))) << n;

    TiffWriter fresh(file("new.tif"), TiffWriter::Mode::Append);
    fresh.addPage(documentPage(0), {TiffCompression::Group4});
    fresh.commit();
    EXPECT_EQ(tiffPageCount(file("new.tif")), 1) << "appending to nothing starts a document";
}

TEST_F(Tiff, CodedGroup4DataBecomesAPageAsItIs)
{
    const Bitmap page = documentPage(4);
    const std::vector<std::uint8_t> coded = encodeGroup4(page);
    ASSERT_FALSE(coded.empty());
    TiffWriter writer(file("device.tif"));
    // Group 4 data carries neither size nor resolution, so the caller has to give both.
    writer.addGroup4Page(coded, page.width(), page.height(), 200, 200);
    writer.commit();
    const Bitmap back = readTiff(file("device.tif"));
    EXPECT_TRUE(sameColours(back, page));
    EXPECT_EQ(back.dpiX(), 200);

    // A white-is-zero bitmap codes to the same data: the colours count, not the palette order.
    Bitmap inverted = page;
    // Swapping the table and then flipping every bit leaves each pixel its colour: a black pixel,
    // index 0 before, is now index 1, which is black here.
    inverted.setPalette({{255, 255, 255, 0}, {0, 0, 0, 0}});
    for (auto& b : inverted.bytes()) b = static_cast<std::uint8_t>(~b);
    EXPECT_EQ(encodeGroup4(inverted), coded);

    // Caught by hand rather than with EXPECT_THROW because the error code is checked as well.
    try {
        encodeGroup4(toGrey(page));
        ADD_FAILURE() << "grey page coded as Group 4";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), E_INVALIDARG);
    }
}

TEST_F(Tiff, CopiesThePagesOfOtherFiles)
{
    const Bitmap grey = kf::image::testing::makePage(300, 200, 150, false);
    writeTiff(file("one.tif"), documentPage(0), {TiffCompression::Group4});
    writeTiff(file("two.tif"), grey, {TiffCompression::Lzw});
    writeTiff(file("three.tif"), grey, {TiffCompression::Jpeg, 90});
    TiffWriter writer(file("doc.tif"));
    for (const char* name : {"one.tif", "two.tif", "three.tif"}) writer.addPagesOf(file(name));
    writer.commit();
    ASSERT_EQ(tiffPageCount(file("doc.tif")), 3);
    EXPECT_TRUE(sameColours(readTiff(file("doc.tif"), 0), documentPage(0)));
    EXPECT_TRUE(sameColours(readTiff(file("doc.tif"), 1), grey));
    // Coded again from the decoded JPEG page: within JPEG's loss twice over.
    EXPECT_GT(kf::image::testing::psnr(readTiff(file("doc.tif"), 2), grey), 33);
    // The bitonal page before it has 200 dpi, so this shows that a copied page keeps its own
    // resolution.
    EXPECT_EQ(readTiff(file("doc.tif"), 1).dpiX(), 150);
}

TEST_F(Tiff, UncommittedOrRefusedWorkLeavesTheTargetAlone)
{
    kf::testing::writeTestFile(file("doc.tif"), "old");
    {
        // This writer goes out of scope without a commit, so its page is dropped: the old content
        // stays and no working file is left beside it.
        TiffWriter writer(file("doc.tif"));
        writer.addPage(documentPage(0), {TiffCompression::Group4});
    }
    EXPECT_EQ(kf::core::readFile(file("doc.tif")), "old");
    EXPECT_EQ(folderContents(), std::vector<std::string>{"doc.tif"});

    // A page that cannot be coded is refused before anything is written; the document goes on.
    TiffWriter writer(file("doc.tif"));
    EXPECT_THROW(writer.addPage(toGrey(documentPage(0)), {TiffCompression::Group4}), kf::core::HResultError);
    writer.addPage(documentPage(1), {TiffCompression::Group4});
    writer.commit();
    // One page, not two: the refused page was not counted, and the commit replaced the old text.
    EXPECT_EQ(tiffPageCount(file("doc.tif")), 1);
    EXPECT_THROW(writer.addPage(documentPage(2)), kf::core::HResultError) << "no page after commit";

    try {
        readTiff(file("doc.tif"), 1);
        ADD_FAILURE() << "read a page that is not there";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), E_INVALIDARG);
    }
}

TEST_F(Tiff, PageCountOfAFileWhosePagesCannotBeReadIsAnError)
{
    writeTiff(file("one.tif"), documentPage(0), {TiffCompression::Group4});
    {
        TiffWriter writer(file("two.tif"));
        for (int n = 0; n < 2; ++n) writer.addPage(documentPage(n), {TiffCompression::Group4});
        writer.commit();
    }
    const std::string one = kf::core::readFile(file("one.tif"));
    const std::string two = kf::core::readFile(file("two.tif"));
    // Whole files must count properly first, or the errors below could come from the fixture
    // instead of the cuts.
    ASSERT_EQ(imagePageCount(file("one.tif")), 1) << "fixture";
    ASSERT_EQ(imagePageCount(file("two.tif")), 2) << "fixture";
    // Where the first directory's link to the next one ends (a little-endian file).
    const auto byteAt = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(one[at])); };
    // Bytes 4 to 7 of the header hold the first directory's offset, lowest byte first. byteAt goes
    // through unsigned char because a negative char would widen with all its high bits set and
    // spoil the result.
    const std::size_t directory = byteAt(4) | byteAt(5) << 8 | byteAt(6) << 16 | byteAt(7) << 24;
    // A directory is a two-byte entry count, 12 bytes an entry and the four-byte link. One at 1000
    // with 15 entries ends at 1000 + 2 + 180 + 4 = 1186, and cutting at linkEnd - 2 leaves half
    // the link.
    const std::size_t linkEnd = directory + 2 + 12 * (byteAt(directory) | byteAt(directory + 1) << 8) + 4;
    ASSERT_LE(linkEnd, one.size()) << "fixture";
    struct CutCase {
        const char* why;
        std::string bytes;
    };
    // The last case must not be counted as one page, although its first page is still there.
    const CutCase cases[] = {
        {"the first 120 bytes of a one-page file", one.substr(0, 120)},
        {"a one-page file without the end of its directory's link to the next", one.substr(0, linkEnd - 2)},
        {"a two-page file cut inside its last directory", two.substr(0, two.size() - 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::testing::writeTestFile(file("cut.tif"), c.bytes);
        try {
            const int pages = imagePageCount(file("cut.tif"));
            ADD_FAILURE() << "counted " << pages << " pages";
        } catch (const kf::core::HResultError& e) {
            EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << e.what();
        }
    }
}

// A bitonal page's Group 4 data comes with its pixels only where it is one piece of T.6 data that decodes
// to them: one strip, MSB first; the photometric says which runs are black.
TEST_F(Tiff, Group4DataComesWithThePageOnlyWhereItIsOnePieceAsStored)
{
    const Bitmap page = documentPage(3);
    writeImage(file("white-zero.tif"), page, {ImageFormat::Unknown, 75, {TiffCompression::Group4, 75}, {}});
    writeImage(file("plain.tif"), page, {ImageFormat::Unknown, 75, {TiffCompression::None, 75}, {}});
    const auto tiffcp = [&](std::vector<std::string> options, const char* from, const char* to) {
        // The program name goes first and the two paths last, after the options. A failed
        // assertion returns from this lambda only; the test runs on.
        options.insert(options.begin(), "tiffcp");
        options.push_back(file(from).string());
        options.push_back(file(to).string());
        ASSERT_EQ(kf::image::testing::runTool(options).exitCode, 0) << to;
    };
    // 100000 rows a strip is more than the page's 300, so it is stored as one strip; 16 rows a
    // strip make 19, the last one 12 rows high.
    tiffcp({"-c", "g4", "-r", "100000"}, "plain.tif", "black-zero.tif");
    tiffcp({"-c", "g4", "-r", "16"}, "plain.tif", "strips.tif");
    tiffcp({"-c", "g4", "-r", "100000", "-f", "lsb2msb"}, "white-zero.tif", "lsb-first.tif");
    tiffcp({"-c", "lzw"}, "white-zero.tif", "lzw.tif");
    {
        TiffWriter writer(file("three-pages.tif"));
        for (int n = 0; n < 3; ++n) writer.addPage(documentPage(n), {TiffCompression::Group4, 75});
        writer.commit();
    }

    struct Case {
        const char* why;
        const char* name;
        int page;
        // Whether the Group 4 data must come along; if not, whiteIsZero is not checked.
        bool stored;
        bool whiteIsZero;
    };
    const Case kCases[] = {
        {"the writer's pages: white is zero", "white-zero.tif", 0, true, true},
        {"black is zero", "black-zero.tif", 0, true, false},
        {"a later page of a document", "three-pages.tif", 2, true, true},
        {"several strips", "strips.tif", 0, false, true},
        {"LSB first", "lsb-first.tif", 0, false, true},
        {"not Group 4", "lzw.tif", 0, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const TiffPageWithGroup4 read = readTiffWithGroup4(file(c.name), c.page);
        const Bitmap expected = readTiff(file(c.name), c.page);
        EXPECT_TRUE(sameColours(read.bitmap, expected)) << "the pixels are readTiff's";
        EXPECT_EQ(!read.group4.empty(), c.stored);
        if (!c.stored) continue;
        EXPECT_EQ(read.whiteIsZero, c.whiteIsZero);
        // Coded afresh from the pixels, a white-is-zero page gives the same data as stored.
        if (c.whiteIsZero) {
            // encodeGroup4 codes by colour, while the black-is-zero file has its runs the other
            // way round, so that case is left out.
            EXPECT_EQ(read.group4, encodeGroup4(read.bitmap));
        }
    }

    // A damaged page throws as readTiff does.
    const std::string whole = kf::core::readFile(file("white-zero.tif"));
    kf::testing::writeTestFile(file("cut.tif"), whole.substr(0, whole.size() / 2));
    EXPECT_THROW(readTiffWithGroup4(file("cut.tif")), kf::core::HResultError);
    // Pages are numbered from 0, so 3 is one past the last of this document.
    EXPECT_THROW(readTiffWithGroup4(file("three-pages.tif"), 3), kf::core::HResultError);
}
