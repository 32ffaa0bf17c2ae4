// The page texts that intake hands to the writer, and how the writer fills them.
#include "pdf/PageEntry.h"
#include "platform/core/HResult.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

using namespace kf::pdf;

// Checks the PDF object texts of a page before and after their object numbers are known. A
// PageLayout goes into buildPageEntries, which returns an entry per image with placeholders such
// as #OBJ1#; once a test has set firstObject, fillPlaceholders makes the final text. The expected
// strings are exact, line ends included. stripLayout supplies a Group 4 page whose strips lie one
// behind another in the store, ten bytes to a pixel row, starting at offset 100 so that offsets
// counted from zero would be noticed.
PageLayout stripLayout(double height, int pixelHeight, std::vector<std::int32_t> rows)
{
    PageLayout layout;
    layout.kind = ImageKind::Ccitt;
    layout.widthPoints = 595.2;
    layout.heightPoints = height;
    layout.pixelWidth = 2480;
    layout.pixelHeight = pixelHeight;
    layout.firstImageNumber = 4;
    layout.deflateContent = false;
    std::uint64_t offset = 100;
    for (const auto r : rows) {
        // The order is length, offset, rows: a first strip of 333 rows gives 3330 bytes at 100,
        // and the next begins at 3430.
        layout.images.push_back({static_cast<std::uint64_t>(r) * 10, offset, r});
        offset += static_cast<std::uint64_t>(r) * 10;
    }
    return layout;
}

TEST(PageEntry, StripsStackFromTheTopAndShareOnePageObject)
{
    const auto entries = buildPageEntries(stripLayout(841.89, 1000, {333, 333, 334}));
    ASSERT_EQ(entries.size(), 3u);
    // The first entry carries the page, its content and its own image; the later ones bring just
    // an image.
    EXPECT_EQ(entries[0].objectCount, 3);
    EXPECT_EQ(entries[1].objectCount, 1);
    EXPECT_EQ(entries[2].imagesOnPage, 3);
    // Numbers run on from firstImageNumber: 4, 5, 6.
    EXPECT_EQ(entries[2].imageNumber, 6);
    EXPECT_EQ(entries[2].storeOffset, 100u + 6660u);
    EXPECT_TRUE(entries[1].pageText.empty());

    // The content draws strip 0 at the top; the sum of the strip heights overshoots the page by a hair,
    // which printf writes as "-0.000".
    const std::string& content = entries[0].contentText;
    EXPECT_NE(content.find("<</Length "), std::string::npos);
    EXPECT_EQ(content.find("/Filter"), std::string::npos) << "plain content was asked for";
    // A strip's height is its share of the page, 841.89 x 333 / 1000 = 280.349 points. PDF
    // measures from the bottom, so the top strip starts at 841.89 - 280.349 = 561.541.
    EXPECT_NE(content.find("q\n1 0 0 1 0 561.541 cm\n595.200 0 0 280.349 0 0 cm\n/Im4 Do\nQ\r\nq\n"), std::string::npos)
        << content;
    // The rounded heights add up to 841.889 and would leave 0.001 here, so the writer has to
    // subtract unrounded values.
    EXPECT_NE(content.find("q\n1 0 0 1 0 -0.000 cm\n595.200 0 0 281.191 0 0 cm\n/Im6 Do\nQ\r\nendstream"),
              std::string::npos) << content;

    // Page 10 of the document: /XObject<</Im4 12 0 R /Im5 13 0 R /Im6 14 0 R>>.
    PageEntry first = entries[0];
    // Numbers are given out in the order page 10, content 11, first image 12; the other two strips
    // follow as 13 and 14.
    first.firstObject = 10;
    const FilledEntry filled = fillPlaceholders(first);
    EXPECT_NE(filled.pageText.find("10 0 obj\n<</Parent 3 0 R/Type/Page"), std::string::npos);
    EXPECT_NE(filled.pageText.find("/XObject<</Im4 12 0 R /Im5 13 0 R /Im6 14 0 R>>/ProcSet[/PDF/ImageB]>>"
                                   "/Contents[11 0 R]>>\r\nendobj\r\n"),
              std::string::npos) << filled.pageText;
    EXPECT_TRUE(filled.imageHead.starts_with("12 0 obj\n<</Type/XObject/Name/Im4/Filter/CCITTFaxDecode"));
    PageEntry third = entries[2];
    // This entry has a single object, so its firstObject is the image itself.
    third.firstObject = 14;
    // Rows, Height and Length are those of the strip (334 rows, 3340 bytes), not of the 1000-row
    // page.
    EXPECT_EQ(fillPlaceholders(third).imageHead,
              "14 0 obj\n<</Type/XObject/Name/Im6/Filter/CCITTFaxDecode/Subtype/Image/DecodeParms<</K -1/Columns 2480"
              "/Rows 334>>/ColorSpace/DeviceGray/Width 2480/Height 334/BitsPerComponent 1/Length 3340>>stream\r\n");
}

TEST(PageEntry, DeflatedContentInflatesToThePlainText)
{
    // deflateContent is left at its default, which the test expects to mean compressed content.
    PageLayout layout;
    layout.kind = ImageKind::Dct;
    layout.widthPoints = 595.28;
    layout.heightPoints = 841.89;
    layout.pixelWidth = 827;
    layout.pixelHeight = 1170;
    layout.images = {{5000, 0, 0}};
    layout.firstImageNumber = 2;
    const auto entries = buildPageEntries(layout);
    ASSERT_EQ(entries.size(), 1u);
    const std::string& text = entries[0].contentText;
    // The entry has not been through fillPlaceholders, so the object number is still a
    // placeholder.
    const std::string head = "#OBJ1# obj\n<</Length ";
    ASSERT_TRUE(text.starts_with(head));
    const auto lengthEnd = text.find("/Filter/FlateDecode>>stream\r\n");
    ASSERT_NE(lengthEnd, std::string::npos);
    const std::size_t length = std::stoul(text.substr(head.size(), lengthEnd - head.size()));
    const std::size_t start = lengthEnd + std::string("/Filter/FlateDecode>>stream\r\n").size();
    ASSERT_EQ(text.substr(start + length), "\r\nendstream\r\nendobj\r\n") << "Length counts the bytes between the keywords";
    std::string plain(256, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes inflated, to which
    // plain is then cut.
    uLongf plainSize = plain.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &plainSize,
                         reinterpret_cast<const Bytef*>(text.data() + start), length), Z_OK);
    plain.resize(plainSize);
    // A page of one image is drawn by a single matrix with two decimals, without the shift and the
    // three decimals that strips get.
    EXPECT_EQ(plain, "q\n595.28 0 0 841.89 0 0 cm\n/Im2 Do\nQ");
    EXPECT_NE(entries[0].pageText.find("/ProcSet[/PDF/ImageC]"), std::string::npos);
}

TEST(PageEntry, OnlyCcittPagesComeInStrips)
{
    PageLayout layout = stripLayout(100, 30, {10, 10, 10});
    layout.kind = ImageKind::Jpx;
    // Caught by hand because EXPECT_THROW would check the type of the exception but not its
    // HRESULT.
    try {
        buildPageEntries(layout);
        FAIL() << "a JPEG 2000 page in strips was accepted";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), E_INVALIDARG);
    }
    // A layout without images must be refused as well, since there would be nothing to draw.
    layout.images.clear();
    EXPECT_THROW(buildPageEntries(layout), kf::core::HResultError);
}

} // namespace
