// The JPEG coder that codes a page while its rows are filled: its bytes are encodeJpeg's for the same
// page, it codes only rows marked final, and it stops without its rows when asked.
#include "platform/core/HResult.h"
#include "platform/image/Jpeg.h"
#include "platform/image/PageJpegCoder.h"
#include "platform/image/testing/ImageTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace kf::image {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s; // only ever reached when the coder is broken

// A page filled the way a scan fills it: rows are copied into the coder's buffer a band at a time and
// marked final only then; rows not yet filled hold bytes that are no part of the page.
std::vector<std::uint8_t> codeAsScanned(const Bitmap& page, int quality, int bandRows)
{
    const auto layout = pageJpegLayoutOf(page, quality);
    EXPECT_TRUE(layout.has_value());
    if (!layout) return {};
    std::vector<std::uint8_t> rows(page.bytes().size(), 0x5A);
    PageJpegCoder coder(rows.data(), *layout);
    for (int y = 0; y < page.height(); y += bandRows) {
        const int end = std::min(page.height(), y + bandRows);
        std::memcpy(rows.data() + static_cast<std::size_t>(y) * page.stride(), page.row(y), static_cast<std::size_t>(end - y) * page.stride());
        coder.markRowsFinal(end);
    }
    auto jpeg = coder.takeJpeg(kWait);
    EXPECT_TRUE(jpeg.has_value());
    EXPECT_FALSE(coder.takeJpeg(0ms).has_value()) << "the JPEG is handed out once";
    return jpeg.value_or(std::vector<std::uint8_t>{});
}

struct CodeCase {
    const char* why;
    int width, height;
    bool colour;
    double dpiX, dpiY;
    int quality;
    int bandRows;
};
constexpr CodeCase kCodeCases[] = {
    {"colour, rows padded to four bytes, bands of a scan's block", 301, 203, true, 300, 300, 75, 37},
    {"grey, one row at a time", 203, 97, false, 200, 200, 90, 1},
    {"colour, every row at once", 640, 480, true, 150, 150, 40, 480},
    {"grey, bands that end past the last row", 100, 50, false, 72, 72, 100, 16},
    {"colour, another resolution across than down", 160, 120, true, 300, 150, 1, 7},
};

TEST(PageJpegCoder, CodesThePageAsScannedToTheBytesOfEncodeJpeg)
{
    for (const auto& c : kCodeCases) {
        SCOPED_TRACE(c.why);
        Bitmap page = testing::makePage(c.width, c.height, c.dpiX, c.colour);
        page.setResolution(c.dpiX, c.dpiY);
        ASSERT_EQ(page.bitsPerPixel(), c.colour ? 24 : 8) << "fixture";
        const auto coded = codeAsScanned(page, c.quality, c.bandRows);
        ASSERT_FALSE(coded.empty());
        EXPECT_EQ(coded, encodeJpeg(page, c.quality));
    }
}

TEST(PageJpegCoder, CodesOnlyRowsMarkedFinal)
{
    const Bitmap page = testing::makePage(320, 240, 100, true);
    const auto layout = pageJpegLayoutOf(page, 75);
    ASSERT_TRUE(layout);
    std::vector<std::uint8_t> rows(page.bytes().size(), 0x5A);
    PageJpegCoder coder(rows.data(), *layout);
    coder.markRowsFinal(100);
    EXPECT_FALSE(coder.takeJpeg(0ms)) << "no JPEG while rows are missing";
    EXPECT_EQ(coder.finalRows(), 100);
    coder.markRowsFinal(50);
    EXPECT_EQ(coder.finalRows(), 100) << "a mark never goes back";
    // The rows marked final were bytes of no page; only their JPEG may come out of them. The rest is
    // filled now and marked.
    std::memcpy(rows.data() + 100 * page.stride(), page.row(100), 140 * page.stride());
    coder.markRowsFinal(100000);
    EXPECT_EQ(coder.finalRows(), 240) << "marks stop at the last row";
    const auto coded = coder.takeJpeg(kWait);
    ASSERT_TRUE(coded);
    Bitmap expected = page;
    std::memset(expected.row(0), 0x5A, 100 * page.stride());
    EXPECT_EQ(*coded, encodeJpeg(expected, 75));
}

TEST(PageJpegCoder, StoppedCoderLeavesItsRowsAndGivesNoJpeg)
{
    const Bitmap page = testing::makePage(200, 300, 100, false);
    const auto layout = pageJpegLayoutOf(page, 75);
    ASSERT_TRUE(layout);
    {
        PageJpegCoder coder(page.row(0), *layout);
        coder.markRowsFinal(120);
        EXPECT_TRUE(coder.stop(kWait)) << "a coder waiting for rows stops at once";
        coder.markRowsFinal(300);
        EXPECT_FALSE(coder.takeJpeg(kWait)) << "a stopped coder never finishes its JPEG";
    }
    {
        // A coder that finished keeps its JPEG through a stop.
        PageJpegCoder coder(page.row(0), *layout);
        coder.markRowsFinal(300);
        const auto coded = coder.takeJpeg(kWait);
        ASSERT_TRUE(coded);
        EXPECT_TRUE(coder.stop(0ms));
        EXPECT_EQ(*coded, encodeJpeg(page, 75));
    }
    {
        // Destroyed while waiting for rows: the destructor stops it.
        PageJpegCoder coder(page.row(0), *layout);
        coder.markRowsFinal(10);
    }
}

TEST(PageJpegCoder, RefusesLayoutsEncodeJpegRefuses)
{
    std::vector<std::uint8_t> rows(4096);
    struct Case {
        const char* why;
        const std::uint8_t* first;
        PageJpegLayout layout;
    };
    const Case cases[] = {
        {"no rows", nullptr, {10, 10, true, 12, 0, 0, 75}},
        {"a stride shorter than a colour row", rows.data(), {10, 10, false, 29, 0, 0, 75}},
        {"no height", rows.data(), {10, 0, true, 12, 0, 0, 75}},
        {"wider than JPEG allows", rows.data(), {70000, 1, true, 70000, 0, 0, 75}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            PageJpegCoder coder(c.first, c.layout);
            ADD_FAILURE() << "accepted";
        } catch (const kf::core::HResultError& e) {
            EXPECT_EQ(e.hresult(), E_INVALIDARG);
        }
    }
}

TEST(PageJpegCoder, LayoutOnlyForPixelsStoredAsTheEncoderTakesThem)
{
    Bitmap paletted(8, 4, 8);
    Palette reversed = Bitmap::greyRamp(8);
    std::reverse(reversed.begin(), reversed.end());
    paletted.setPalette(reversed);
    struct Case {
        const char* why;
        Bitmap bitmap;
        bool coded;
    };
    const Case cases[] = {
        {"24-bit colour", Bitmap(8, 4, 24), true},
        {"8-bit grey ramp", Bitmap(8, 4, 8), true},
        {"bitonal: converted row by row", Bitmap(8, 4, 1), false},
        {"a grey palette in another order", paletted, false},
        {"rows stored bottom-up", Bitmap(8, 4, 24, RowOrder::BottomUp), false},
        {"32-bit", Bitmap(8, 4, 32), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto layout = pageJpegLayoutOf(c.bitmap, 300);
        ASSERT_EQ(layout.has_value(), c.coded);
        if (layout) {
            EXPECT_EQ(layout->quality, 100) << "the quality is clamped as encodeJpeg clamps it";
        }
    }
}

} // namespace
} // namespace kf::image
