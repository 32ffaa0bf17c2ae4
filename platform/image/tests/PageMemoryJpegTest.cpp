// A page held with the coder that coded it while it was scanned: its JPEG is handed out once, only at the
// coder's quality and only while the page held is the one coded.
#include "platform/image/Jpeg.h"
#include "platform/image/PageMemory.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace kf::image {
namespace {

using namespace std::chrono_literals;

// A coder over page's own rows, as the scan starts it: told nothing final yet.
std::unique_ptr<PageJpegCoder> coderOver(const Bitmap& page, int quality)
{
    const auto layout = pageJpegLayoutOf(page, quality);
    EXPECT_TRUE(layout.has_value());
    return std::make_unique<PageJpegCoder>(page.row(0), *layout);
}

TEST(HeldPageJpeg, HeldPageGivesTheJpegItsCoderMadeOnceAndOnlyAtItsQuality)
{
    const std::filesystem::path file = "/held-jpeg/page-1.bmp";
    Bitmap page = testing::makePage(400, 300, 200, true);
    const auto expected = encodeJpeg(page, 85);
    auto coder = coderOver(page, 85);
    holdPage(file, std::move(page), std::move(coder));
    EXPECT_FALSE(takeCodedJpeg(file, 75, 1s)) << "another quality codes the page again";
    const auto coded = takeCodedJpeg(file, 85);
    ASSERT_TRUE(coded) << "holding the page marks every row final";
    EXPECT_EQ(*coded, expected);
    EXPECT_FALSE(takeCodedJpeg(file, 85, 0ms)) << "handed out once";
    ASSERT_TRUE(heldPage(file)) << "taking the JPEG leaves the page held";
    EXPECT_TRUE(dropPage(file));
    EXPECT_FALSE(takeCodedJpeg("/held-jpeg/never-held.bmp", 85, 0ms));
}

TEST(HeldPageJpeg, CoderOfAnotherPictureIsNeverHandedOut)
{
    struct Case {
        const char* why;
        int coderHeight;   // rows the coder was told the page has
        bool ownRows;      // the coder reads the held page's rows
        bool coderGrey;
    };
    const Case cases[] = {
        {"the page came out longer than the coder was told", 200, true, false},
        {"the coder reads other rows than the page's", 300, false, false},
        {"the coder codes grey samples of a colour page", 300, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::filesystem::path file = "/held-jpeg/other.bmp";
        Bitmap page = testing::makePage(120, 300, 100, true);
        const Bitmap elsewhere = page;
        auto layout = pageJpegLayoutOf(page, 75);
        ASSERT_TRUE(layout);
        layout->height = c.coderHeight;
        layout->isGrey = c.coderGrey;
        auto coder = std::make_unique<PageJpegCoder>(c.ownRows ? page.row(0) : elsewhere.row(0), *layout);
        coder->markRowsFinal(c.coderHeight);
        holdPage(file, std::move(page), std::move(coder));
        EXPECT_FALSE(takeCodedJpeg(file, 75, 1s));
        EXPECT_TRUE(dropPage(file));
    }
}

TEST(HeldPageJpeg, ReplacedPageOrTakenPixelsLoseTheCodedJpeg)
{
    const std::filesystem::path file = "/held-jpeg/replaced.bmp";
    {
        Bitmap page = testing::makePage(200, 100, 100, false);
        auto coder = coderOver(page, 75);
        holdPage(file, std::move(page), std::move(coder));
        holdPage(file, testing::makePage(200, 100, 100, true));
        EXPECT_FALSE(takeCodedJpeg(file, 75, 0ms)) << "the page held now was not coded";
    }
    {
        Bitmap page = testing::makePage(200, 100, 100, true);
        auto coder = coderOver(page, 75);
        holdPage(file, std::move(page), std::move(coder));
        PixelBytes pixels = takeHeldPixels(file);
        ASSERT_FALSE(pixels.empty()) << "only the store held the page";
        EXPECT_FALSE(takeCodedJpeg(file, 75, 0ms)) << "the pixels are being rewritten";
        // The pixels are rewritten for the page that replaces it.
        std::memset(pixels.data(), 0, pixels.size());
        holdPage(file, Bitmap(200, 100, 24, RowOrder::TopDown, std::move(pixels)));
        EXPECT_FALSE(takeCodedJpeg(file, 75, 0ms)) << "the pixels coded are gone";
    }
    EXPECT_TRUE(dropPage(file));
    EXPECT_EQ(heldPageCount(), 0u);
}

} // namespace
} // namespace kf::image
