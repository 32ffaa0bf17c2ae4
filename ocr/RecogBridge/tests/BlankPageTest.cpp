// OmniPage 14's blank-page step on small pages: which pages count as blank, and the white page that takes
// a blank page's place without overwriting anything.
#include "ocr/RecogBridge/BlankPage.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bitmap.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Jpeg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kf::ocr::BlankCheck;

// A 1-bit page of set bits (white in the grey ramp) with zeros 0-bits inside its inner rectangle.
kf::image::Bitmap onePage(int width, int height, int zeros)
{
    kf::image::Bitmap page(width, height, 1);
    std::memset(page.bytes().data(), 0xFF, page.bytes().size());
    const int left = width * 2 / 100, top = height * 2 / 100;
    const int inner = width * 96 / 100 / 32 * 32;
    for (int i = 0; i < zeros; ++i) {
        const int x = left + i % inner, y = top + i / inner;
        page.row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
    }
    return page;
}

TEST(BlankPage, OnlyAOneBitPageWithFewerThanOneZeroIn100000InnerBitsIsBlank)
{
    kf::testing::TempRoot root;
    // 3334 x 3256: the inner rectangle is 3200 x 3125 = 10,000,000 bits, so 100 zeros are exactly one
    // in 100,000.
    constexpr int kWidth = 3334, kHeight = 3256;
    struct Case {
        const char* why;
        kf::image::Bitmap page;
        BlankCheck expected;
    };
    kf::image::Bitmap outsideOnly = onePage(kWidth, kHeight, 0);
    std::memset(outsideOnly.row(0), 0, outsideOnly.stride());  // the top margin lies outside the rectangle
    // The columns just left and right of the rectangle black on every row, and then the rectangle's own
    // first and last columns black on 50 rows each: the rectangle's edges lie inside bytes.
    const int left = kWidth * 2 / 100, right = left + kWidth * 96 / 100 / 32 * 32;
    const auto blacken = [](kf::image::Bitmap& page, int x, int rows) {
        for (int y = page.height() * 2 / 100, n = 0; n < rows; ++y, ++n) page.row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
    };
    kf::image::Bitmap besideEdges = onePage(kWidth, kHeight, 0);
    blacken(besideEdges, left - 1, kHeight * 96 / 100);
    blacken(besideEdges, right, kHeight * 96 / 100);
    kf::image::Bitmap onEdges = onePage(kWidth, kHeight, 0);
    blacken(onEdges, left, 50);
    blacken(onEdges, right - 1, 50);
    kf::image::Bitmap grey(64, 64, 8);
    std::memset(grey.bytes().data(), 0xFF, grey.bytes().size());
    const Case cases[] = {
        {"every inner bit set", onePage(kWidth, kHeight, 0), BlankCheck::Blank},
        {"99 zeros: below one in 100,000", onePage(kWidth, kHeight, 99), BlankCheck::Blank},
        {"100 zeros: exactly one in 100,000, which the strict comparison keeps", onePage(kWidth, kHeight, 100), BlankCheck::NotBlank},
        {"a black row in the margin only", outsideOnly, BlankCheck::Blank},
        {"black columns just beside the rectangle", besideEdges, BlankCheck::Blank},
        {"100 zeros on the rectangle's first and last columns", onEdges, BlankCheck::NotBlank},
        {"an 8-bit page is never tested", grey, BlankCheck::NotChecked},
        {"a page narrower than 32 inner pixels has no bits to count", onePage(20, 100, 0), BlankCheck::NotBlank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = root.path() / "page.bmp";
        kf::image::writeBmp(file, c.page);
        EXPECT_EQ(kf::ocr::checkBlankPage(file), c.expected);
    }
    const fs::path damaged = root.path() / "damaged.bmp";
    kf::core::writeFileAtomically(damaged, "BM not a bitmap");
    EXPECT_EQ(kf::ocr::checkBlankPage(damaged), BlankCheck::NotChecked);
}

TEST(BlankPage, WhitePageGoesBesideThePageAndNeverOverwrites)
{
    kf::testing::TempRoot root;
    const fs::path folder = root.path() / "scan.d";
    fs::create_directories(folder);
    const fs::path page = folder / "page1.bmp";
    auto bitmap = onePage(200, 100, 0);
    bitmap.setResolution(300, 300);
    kf::image::writeBmp(page, bitmap);

    const auto white = kf::ocr::writeWhitePageBeside(page);
    ASSERT_TRUE(white);
    EXPECT_EQ(*white, folder / "page1S.BMP");
    const auto decoded = kf::image::readJpeg(*white);
    EXPECT_EQ(decoded.width(), 200);
    EXPECT_EQ(decoded.height(), 100);
    EXPECT_EQ(decoded.dpiX(), 300);
    for (const auto byte : decoded.bytes()) ASSERT_GE(byte, 0xFE) << "white, within JPEG rounding";

    // The name is taken now: nothing is written and the file there stays as it was.
    kf::core::writeFileAtomically(*white, "kept");
    EXPECT_FALSE(kf::ocr::writeWhitePageBeside(page));
    EXPECT_EQ(kf::core::readFile(*white), "kept");

    // A page without an extension in a folder with a point: the white page stays in that folder.
    const fs::path bare = folder / "page2";
    kf::image::writeBmp(bare, bitmap);
    const auto second = kf::ocr::writeWhitePageBeside(bare);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, folder / "page2S.BMP");
}

} // namespace
