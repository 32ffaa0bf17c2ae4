// Skew measurement and rotation: the first edge of a strip, the turn of the working image, and pages
// from the virtual scanner's generator measured and turned upright.
#include "imaging/FilterBox/DeskewImage.h"
#include "imaging/FilterBox/FindEdge.h"
#include "imaging/FilterBox/tests/FilterBoxTest.h"
#include "outside/virtualscanner/PageGenerator.h"

#include <cmath>
#include <utility>

using namespace kf::filterbox;
using namespace kf::filterbox::testing;

TEST(FindEdge, FindsTheFirstStepFromColumnZero)
{
    // The difference of the two smoothings peaks on the dark side of a step, about a smoothing sigma (3)
    // away from it.
    constexpr double kPeakFromStep = 3.5;
    struct Case { const char* why; WorkingImage strip; double step; int darkSide; };
    const Case cases[] = {
        {"dark scanner background, then the paper at column 15", greyImage(60, 8, [](int x, int) { return x < 15 ? 20 : 240; }), 15, -1},
        {"light background, then text from column 30", greyImage(60, 8, [](int x, int y) { return x < 30 ? 250 : (x + y) % 3 ? 255 : 0; }), 30, 1},
        {"a second step further in does not count", greyImage(80, 8, [](int x, int) { return x < 20 ? 250 : x < 50 ? 60 : 0; }), 20, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EdgePoint point;
        ASSERT_TRUE(FindEdge(123.0, c.strip, point));
        EXPECT_GT((point.Offset - c.step) * c.darkSide, 0) << point.Offset;
        EXPECT_NEAR(point.Offset, c.step, kPeakFromStep);
        EXPECT_EQ(point.Position, 123.0);
        EXPECT_GT(point.Strength, 0);
        EXPECT_LE(point.Strength, 100);
    }
}

TEST(FindEdge, NoEdgeInAnEvenStrip)
{
    struct Case { const char* why; WorkingImage strip; };
    const Case cases[] = {
        {"white", greyImage(60, 8, [](int, int) { return 255; })},
        {"evenly dark", greyImage(60, 8, [](int, int) { return 30; })},
        {"a gentle ramp", greyImage(60, 8, [](int x, int) { return 100 + x; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EdgePoint point{7, 7, 7};
        EXPECT_FALSE(FindEdge(1.0, c.strip, point));
    }
}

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
    // The skew is measured on the paper's straight edges against the dark background; the fitted sides
    // agree with the drawn skew to a few thousandths of a degree, well inside this.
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

TEST(DeskewImage, StraightSheetIsLeftAsItIs)
{
    // Straight edges have slopes near 0 and so qualities near 0: no side stays valid, and without a
    // side of quality above 1.2 and correlation below 0.2 the result is "no skew determined".
    const WorkingImage straight = darkBackgroundA5(0);
    WorkingImage image(straight);
    double angle = 0;
    EXPECT_EQ(DeskewImage(image, angle, 150, 150, false), S_FALSE);
    EXPECT_EQ(angle, 0);
    EXPECT_TRUE(image == straight);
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
