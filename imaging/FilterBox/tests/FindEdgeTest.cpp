// The first edge of a strip, as the skew measurement looks for it near each border of the page.
#include "imaging/FilterBox/FindEdge.h"
#include "imaging/FilterBox/tests/FilterBoxTest.h"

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
