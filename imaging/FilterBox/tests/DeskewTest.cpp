// Skew measurement and rotation: the turn of the working image, and pages from the virtual scanner's
// generator measured and turned upright.
#include "imaging/FilterBox/DeskewImage.h"
#include "imaging/FilterBox/PixelStore.h"
#include "imaging/FilterBox/tests/FilterBoxTest.h"
#include "outside/virtualscanner/PageGenerator.h"

#include <cmath>
#include <utility>

using namespace kf::filterbox;
using namespace kf::filterbox::testing;

namespace {

// A test picture with every channel different: (x * 37 + y * 11 + 60 * c) mod 256.
WorkingImage pattern(int width, int height, int channels)
{
    WorkingImage image(static_cast<unsigned>(width), static_cast<unsigned>(height), 1, static_cast<unsigned>(channels));
    cimg_forXYC(image, x, y, c) image(static_cast<unsigned>(x), static_cast<unsigned>(y), 0, static_cast<unsigned>(c)) = static_cast<unsigned char>((x * 37 + y * 11 + 60 * c) % 256);
    return image;
}

} // namespace

TEST(RotateImage, CanvasIsTheTruncatedTurnedSize)
{
    struct Case { int width, height; double angle; int newWidth, newHeight; int cimgWidth, cimgHeight; };
    // CImg's own rotation rounds 1 + (W - 1)|cos| + (H - 1)|sin| instead; these rows differ from it.
    const Case cases[] = {
        {1000, 1400, 3, 1071, 1450, 1072, 1450},
        {1275, 1650, -2.5, 1345, 1704, 1346, 1704},
        {40, 30, 7.3, 43, 34, 43, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        WorkingImage image(static_cast<unsigned>(c.width), static_cast<unsigned>(c.height), 1, 1, 0);
        const WorkingImage cimg = image.get_rotate(static_cast<float>(c.angle), 1, 0);
        ASSERT_EQ(std::vector<int>({cimg.width(), cimg.height()}), std::vector<int>({c.cimgWidth, c.cimgHeight})) << "fixture: CImg's size";
        RotateImage(image, c.angle);
        EXPECT_EQ(std::vector<int>({image.width(), image.height()}), std::vector<int>({c.newWidth, c.newHeight}));
    }
}

TEST(RotateImage, AgreesWithBilinearSamplingAndFillsWhite)
{
    const WorkingImage source = pattern(40, 30, 4);
    for (double angle : {7.3, -2.5, 135.0}) {
        SCOPED_TRACE(angle);
        WorkingImage turned(source);
        RotateImage(turned, angle);
        const double radians = static_cast<float>(angle) * 0.017453292519943295, c = std::cos(radians), s = std::sin(radians);
        const double cx = 0.5 * (turned.width() - 1), cy = 0.5 * (turned.height() - 1);
        int outside = 0;
        cimg_forXYC(turned, x, y, k) {
            const double fx = 19.5 + (x - cx) * c + (y - cy) * s, fy = 14.5 - (x - cx) * s + (y - cy) * c;
            const float expected = source.linear_atXY(static_cast<float>(fx), static_cast<float>(fy), 0, k, 255);
            ASSERT_NEAR(turned(static_cast<unsigned>(x), static_cast<unsigned>(y), 0, static_cast<unsigned>(k)), expected, 1.0) << x << "," << y << " channel " << k;
            if (fx < -1 || fy < -1 || fx > 40 || fy > 30) {
                ++outside;
                EXPECT_EQ(turned(static_cast<unsigned>(x), static_cast<unsigned>(y), 0, static_cast<unsigned>(k)), 255);
            }
        }
        EXPECT_GT(outside, 0) << "fixture: the corners of the canvas lie outside the source";
    }
}

TEST(RotateImage, InAStoreTurnsAsWithoutAndRepeatedChannelsStayEqual)
{
    // A colour page's channel 0 repeats its blue (channel 3): the two are turned once. With another fill
    // they differ in the uncovered corners and are turned each on its own.
    WorkingImage source = pattern(40, 30, 4);
    cimg_forXY(source, x, y) source(static_cast<unsigned>(x), static_cast<unsigned>(y), 0, 0) = source(static_cast<unsigned>(x), static_cast<unsigned>(y), 0, 3);
    struct Case { const char* why; std::vector<unsigned char> fill; };
    const Case cases[] = {{"one fill", {255, 255, 255, 255}}, {"the twins filled differently", {0, 255, 255, 255}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WorkingImage expected(source);
        RotateImage(expected, 7.3, c.fill);
        PixelStore store;
        WorkingImage image = store.take(source.width(), source.height(), source.spectrum());
        std::copy(source.begin(), source.end(), image.begin());
        RotateImage(image, 7.3, c.fill, &store);
        EXPECT_TRUE(image.is_shared()) << "the turned page lives in the store";
        EXPECT_TRUE(image == expected);
        // Each channel as a one-channel image of its own: what the turn of that channel alone gives.
        for (unsigned channel = 0; channel < 4; ++channel) {
            WorkingImage alone = source.get_channel(channel);
            RotateImage(alone, 7.3, {c.fill[channel]});
            EXPECT_TRUE(image.get_channel(channel) == alone) << "channel " << channel;
        }
    }
}

TEST(RotateImage, QuarterTurnsArePixelForPixel)
{
    const WorkingImage source = pattern(5, 3, 2);
    struct Case { double angle; int width, height; };
    for (const Case& c : {Case{90, 3, 5}, Case{180, 5, 3}, Case{270, 3, 5}, Case{-90, 3, 5}, Case{0, 5, 3}}) {
        SCOPED_TRACE(c.angle);
        WorkingImage turned(source);
        RotateImage(turned, c.angle);
        ASSERT_EQ(std::vector<int>({turned.width(), turned.height()}), std::vector<int>({c.width, c.height}));
        cimg_forXYC(source, x, y, k) {
            // Clockwise: the top row becomes the right column.
            int tx = x, ty = y;
            const int quarter = ((static_cast<int>(c.angle) / 90) % 4 + 4) % 4;
            for (int q = 0; q < quarter; ++q) {
                const int h = q % 2 == 0 ? 3 : 5;
                const int nx = h - 1 - ty, ny = tx;
                tx = nx, ty = ny;
            }
            EXPECT_EQ(turned(static_cast<unsigned>(tx), static_cast<unsigned>(ty), 0, static_cast<unsigned>(k)), source(static_cast<unsigned>(x), static_cast<unsigned>(y), 0, static_cast<unsigned>(k)));
        }
    }
}

namespace {

using kf::virtualscanner::PageSpec;
using kf::virtualscanner::RenderedPage;

// An A5 sheet (5.83 by 8.27 inches at 150 dpi) on the dark scanner background of a window half an inch
// wider on each side and below it, turned by skew degrees clockwise.
WorkingImage darkBackgroundA5(double skew)
{
    PageSpec spec;
    spec.xResolution = spec.yResolution = 150;
    spec.paperWidth = 875;
    spec.paperHeight = 1240;
    spec.width = spec.paperWidth + 150;
    spec.height = spec.paperHeight + 75;
    spec.blackBackground = true;
    spec.skewDegrees = skew;
    const RenderedPage page = RenderedPage::render(spec);
    WorkingImage image(static_cast<unsigned>(page.width()), static_cast<unsigned>(page.height()), 1, 1);
    for (int y = 0; y < page.height(); ++y) page.convertRow(y, kf::devicekit::ColourMode::Grey, image.data(0, static_cast<unsigned>(y)));
    return image;
}

} // namespace

TEST(DeskewImage, MeasuresAndTurnsBackASkewedSheet)
{
    // The skew is measured on the paper's straight edges against the dark background and on the lines of
    // text; it agrees with the drawn skew to a few thousandths of a degree, well inside this.
    constexpr double kMeasureTolerance = 0.05;
    for (double skew : {2.0, -1.5}) {
        SCOPED_TRACE(skew);
        WorkingImage image = darkBackgroundA5(skew);
        double angle = 0;
        EXPECT_EQ(DeskewImage(image, angle, 150, 150, false), S_OK);
        EXPECT_NEAR(angle, -skew, kMeasureTolerance) << "a clockwise skew measures negative and is turned back";
        EXPECT_GT(image.width(), 1025) << "the canvas grew for the turn";
    }
}

TEST(DeskewImage, UncoveredCornersTakeTheBackgroundsLevel)
{
    // The scanner's background is 0 here; a corner filled white would read 255.
    constexpr int kDarkest = 0, kBlend = 2;
    for (double skew : {2.0, -1.5}) {
        SCOPED_TRACE(skew);
        WorkingImage image = darkBackgroundA5(skew);
        double angle = 0;
        ASSERT_EQ(DeskewImage(image, angle, 150, 150, false), S_OK);
        ASSERT_NE(angle, 0) << "fixture: the page was turned";
        const int right = image.width() - 1, bottom = image.height() - 1;
        for (const auto& [x, y] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}})
            EXPECT_NEAR(image(static_cast<unsigned>(x), static_cast<unsigned>(y)), kDarkest, kBlend) << "corner " << x << "," << y;
    }
}

TEST(DeskewImage, StraightSheetIsLeftAsItIsAndABlankOneHasNoSkew)
{
    struct Case { const char* why; WorkingImage page; HRESULT result; };
    const Case cases[] = {
        {"a straight sheet: its skew is measured as none", darkBackgroundA5(0), S_OK},
        {"a blank page: nothing to measure", greyImage(875, 1240, [](int, int) { return 255; }), S_FALSE},
        {"an even grey page", greyImage(875, 1240, [](int, int) { return 128; }), S_FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WorkingImage image(c.page);
        double angle = 0;
        EXPECT_EQ(DeskewImage(image, angle, 150, 150, false), c.result);
        EXPECT_EQ(angle, 0);
        EXPECT_TRUE(image == c.page);
    }
}

TEST(DeskewImage, BackPageIsTurnedByTheNegatedAngleWithoutMeasuring)
{
    WorkingImage image = pattern(5, 3, 1);
    double angle = 90;
    EXPECT_EQ(DeskewImage(image, angle, 150, 150, true), S_OK);
    EXPECT_EQ(angle, 90);
    ASSERT_EQ(std::vector<int>({image.width(), image.height()}), std::vector<int>({3, 5}));
    // A quarter turn counter-clockwise: the top row becomes the left column, read upward.
    const WorkingImage source = pattern(5, 3, 1);
    EXPECT_EQ(image(0, 4), source(0, 0));
    EXPECT_EQ(image(0, 0), source(4, 0));
    EXPECT_EQ(image(2, 0), source(4, 2));

    WorkingImage same = pattern(5, 3, 1);
    angle = 0;
    EXPECT_EQ(DeskewImage(same, angle, 150, 150, true), S_OK);
    EXPECT_TRUE(same == pattern(5, 3, 1)) << "an angle of 0 leaves the image unchanged";
}
