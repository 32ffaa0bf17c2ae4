// A colour page's red and green, made from the page itself for the part kept: the same samples as the
// page's four-channel working image gives after the same cut, turn and cut, and a colour page straightened
// by the filter written byte for byte as its four channels would be.
#include "imaging/FilterBox/AutoCrop.h"
#include "imaging/FilterBox/CImgFilter.h"
#include "imaging/FilterBox/DeskewImage.h"
#include "imaging/FilterBox/PageBitmap.h"
#include "imaging/FilterBox/PageColours.h"
#include "imaging/FilterBox/tests/FilterBoxTest.h"
#include "outside/virtualscanner/PageGenerator.h"
#include "platform/core/Files.h"
#include "platform/image/Bitmap.h"
#include "platform/image/Bmp.h"

#include <memory>

using namespace kf::filterbox;
using namespace kf::filterbox::testing;
namespace fs = std::filesystem;

namespace {

// A 24-bit page whose three channels differ everywhere and vary from pixel to pixel, so that a sample
// taken from the wrong channel, row or column shows.
kf::image::Bitmap noisyColourPage(int width, int height, kf::image::RowOrder order)
{
    kf::image::Bitmap page(width, height, 24, order);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = page.row(y) + 3 * x;
            pixel[0] = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);        // blue
            pixel[1] = static_cast<std::uint8_t>((x * x * 5 + y * 23 + 60) % 256); // green
            pixel[2] = static_cast<std::uint8_t>((x * 13 + y * y * 3 + 120) % 256); // red
        }
    page.setResolution(150, 150);
    return page;
}

// What the four-channel working image's red and green become after the cut to first, the turn and the
// cut to kept.
WorkingImage fromFourChannels(const WorkingImage& four, const CropBox& first, double turn, const CanvasPart& kept)
{
    WorkingImage planes = four.get_channels(1, 2);
    cropImage(planes, first.X, first.Y, first.X + first.Width, first.Y + first.Height);
    RotateImage(planes, turn, borderLevels(planes), nullptr);
    cropImage(planes, kept.left, kept.top, kept.left + kept.width - 1, kept.top + kept.height - 1);
    return planes;
}

class PageColoursTest : public FilterBoxTest {};

} // namespace

TEST_F(PageColoursTest, RedAndGreenOfThePartKeptAreTheFourChannelImagesSamples)
{
    constexpr int kWidth = 61, kHeight = 47;
    struct Case {
        const char* why;
        CropBox first;
        double turn;
        CanvasPart kept;
    };
    const Case cases[] = {
        {"turned, the parts inside", {5, 4, 50, 38}, -2.3, {3, 2, 40, 30}},
        {"turned the other way, the whole canvas kept", {0, 0, 60, 46}, 6.5, {0, 0, 65, 53}},
        {"not turned", {5, 4, 50, 38}, 0, {2, 3, 30, 20}},
        {"corners in the other order", {55, 42, -50, -38}, 3.1, {4, 1, 35, 33}},
        {"a cut reaching past the page's left: zeros there", {-6, 4, 50, 38}, -2.3, {0, 0, 45, 30}},
        {"a part kept reaching past the canvas", {5, 4, 50, 38}, 2.0, {-2, 5, 60, 30}},
        {"a quarter turn", {5, 4, 50, 38}, 90, {1, 2, 30, 40}},
    };
    for (const auto order : {kf::image::RowOrder::TopDown, kf::image::RowOrder::BottomUp}) {
        const auto page = std::make_shared<const kf::image::Bitmap>(noisyColourPage(kWidth, kHeight, order));
        kf::image::writeBmp(file("page.bmp"), *page);
        WorkingImage four;
        PageInfo info;
        ASSERT_EQ(LoadImage(file("page.bmp"), four, info), S_OK);
        ASSERT_EQ(four.spectrum(), 4) << "fixture: a colour page loads as four channels";
        const PageColours colours(page);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.why) + (order == kf::image::RowOrder::TopDown ? ", rows top down" : ", rows bottom up"));
            const WorkingImage expected = fromFourChannels(four, c.first, c.turn, c.kept);
            ASSERT_EQ(std::vector<int>({expected.width(), expected.height()}), std::vector<int>({c.kept.width, c.kept.height}))
                << "fixture: the part kept has its size";
            PixelStore store;
            const WorkingImage blue = store.take(c.kept.width, c.kept.height, 1);
            const WorkingImage made = colours.redAndGreen(c.first, c.turn, c.kept, store, blue);
            ASSERT_EQ(made.spectrum(), 2);
            EXPECT_TRUE(made == expected);
            EXPECT_NE(made.data(), blue.data()) << "the planes keep clear of the buffer asked to be kept";
        }
    }
}

TEST_F(PageColoursTest, ColourPageIsStraightenedAsItsFourChannelsWouldBe)
{
    // A sheet on the dark background, skewed, in blue (which the filter measures), with red and green
    // that differ from it; written by the filter as a colour page at its cropped size, and without a job
    // record as a black and white one, whose binarization counts every channel's samples.
    kf::virtualscanner::PageSpec spec;
    spec.xResolution = spec.yResolution = 150;
    spec.paperWidth = 875;
    spec.paperHeight = 1240;
    spec.width = spec.paperWidth + 150;
    spec.height = spec.paperHeight + 75;
    spec.blackBackground = true;
    spec.skewDegrees = 2.4;
    const auto sheet = kf::virtualscanner::RenderedPage::render(spec);
    kf::image::Bitmap page(sheet.width(), sheet.height(), 24);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(sheet.width()));
    for (int y = 0; y < sheet.height(); ++y) {
        sheet.convertRow(y, kf::devicekit::ColourMode::Grey, grey.data());
        for (int x = 0; x < sheet.width(); ++x) {
            std::uint8_t* pixel = page.row(y) + 3 * x;
            pixel[0] = grey[static_cast<std::size_t>(x)];
            pixel[1] = static_cast<std::uint8_t>(grey[static_cast<std::size_t>(x)] / 2 + (x * 7 + y) % 100);
            pixel[2] = static_cast<std::uint8_t>(255 - grey[static_cast<std::size_t>(x)] / 3 - (x + y * 5) % 60);
        }
    }
    page.setResolution(150, 150);

    struct Case { const char* why; bool hasRecord; };
    for (const Case c : {Case{"a colour job's page at its cropped size", true}, Case{"without a record: black and white", false}}) {
        SCOPED_TRACE(c.why);
        kf::image::writeBmp(file("page.bmp"), page);
        auto filter = CImgFilter::make();
        LONG key = 4;
        if (c.hasRecord) {
            _KFSCANINFO job{};
            job.Xresolution = job.Yresolution = 150;
            job.ADFBedWidth = 8500;
            job.ADFBedHeight = 14000;
            job.DataType = KFSCANMODE_COLOR;
            job.Window = {0, 0, 875, 1240};
            job.AutoBack = 2;
            ASSERT_EQ(filter->UpdateScanParams(&job), S_OK);
            key = job.Compression;
        }

        // The filter's steps on the four-channel working image, by hand.
        WorkingImage four;
        PageInfo info;
        ASSERT_EQ(LoadImage(file("page.bmp"), four, info), S_OK);
        CropBox first, second;
        CropImage(four, 20.0, first, false, true);
        double angle = 0;
        ASSERT_EQ(DeskewImage(four, angle, info.XDpi, info.YDpi, false), S_OK);
        ASSERT_GT(std::abs(angle), 2.0) << "fixture: the page is turned";
        CropImage(four, 20.0, second, false, false);
        if (c.hasRecord) {
            info.OutputFormat = PixelFormat24bppRGB;
            info.OutputWidth = four.width();
            info.OutputHeight = four.height();
        } else {
            cropImage(four, 0, 0, four.width() - 1, std::max(0, static_cast<int>(std::trunc(0.998 * four.height() - 1.0))));
            info.OutputFormat = PixelFormat1bppIndexed;
            info.OutputWidth = info.Width;
            info.OutputHeight = info.Height;
        }
        ASSERT_EQ(SaveImage(file("expected.bmp"), four, info), S_OK);

        ASSERT_EQ(filter->Straighten(file("page.bmp").string(), key), S_OK);
        EXPECT_TRUE(kf::core::readFile(file("page.bmp")) == kf::core::readFile(file("expected.bmp")));
    }
}
