// The numbers of the skew measurement: the line fit, the plausible skew of a page, and the angle the
// fitted sides decide on.
#include "imaging/FilterBox/SkewFit.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace kf::filterbox;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// Points on Offset = intercept + slope * Position at positions 0, 100, ..., of strength 50.
std::vector<EdgePoint> pointsOnLine(int count, double intercept, double slope)
{
    std::vector<EdgePoint> points;
    for (int i = 0; i < count; ++i) points.push_back({intercept + slope * 100 * i, 100.0 * i, 50});
    return points;
}

EdgeFit side(double angle, double quality, double correlation) { return {0, correlation, quality, angle, 1}; }

} // namespace

TEST(SkewFit, WeightedLineFitMatchesHandWorkedValues)
{
    // y = 1 + 2x through three points of weight 1: t = x - 1, Stt = 2.
    const LineFit exact = flinregw({0, 1, 2}, {1, 3, 5}, {1, 1, 1});
    EXPECT_FLOAT_EQ(exact.slope, 2);
    EXPECT_FLOAT_EQ(exact.intercept, 1);
    EXPECT_FLOAT_EQ(exact.slopeError, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(exact.interceptError, std::sqrt(2.5f / 3));
    EXPECT_FLOAT_EQ(exact.chi2, 0);
    // Weights 1, 2, 1 on (0, 0), (1, 1), (2, 3): S = 4, Sx = 4, Sy = 5, Stt = 2, sum w y t = 3, so b = 1.5,
    // a = (5 - 6) / 4, and every residual is 0.25 in size.
    const LineFit weighted = flinregw({0, 1, 2}, {0, 1, 3}, {1, 2, 1});
    EXPECT_FLOAT_EQ(weighted.slope, 1.5f);
    EXPECT_FLOAT_EQ(weighted.intercept, -0.25f);
    EXPECT_FLOAT_EQ(weighted.slopeError, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(weighted.interceptError, std::sqrt(0.75f));
    EXPECT_FLOAT_EQ(weighted.chi2, 0.25f);

    EXPECT_FLOAT_EQ(fmean({1, 2, 6}), 3);
    EXPECT_FLOAT_EQ(fvarc({1, 2, 6}, 3), 14.0f / 3);
    EXPECT_FLOAT_EQ(fcorrcff({1, 2, 3}, {6, 4, 2}, 2, 4), -1);
}

TEST(SkewFit, FitEdgeAcceptsLinesAndRemovesWhatDoesNotFit)
{
    // An exact line is accepted at once: its angle is atan of the slope; the quality is
    // 0.001 (b / sb)^2 with Stt = 0.5 * 10000 * 665 for twenty points 100 apart of weight 0.5.
    auto points = pointsOnLine(20, 10, 0.02);
    EdgeFit fit;
    ASSERT_TRUE(FitEdge(points, fit));
    EXPECT_NEAR(fit.Angle, std::atan(0.02) * kDegreesPerRadian, 1e-4);
    EXPECT_NEAR(fit.Correlation, 1.0, 1e-6);
    EXPECT_NEAR(fit.Quality, 0.001 * 0.02 * 0.02 * 3325000, 1e-3);
    EXPECT_NEAR(fit.Position, 10, 1e-3);
    EXPECT_EQ(fit.Valid, 1);
    EXPECT_EQ(points.size(), 20u);

    // One point far off the line is removed; then the line is exact.
    points = pointsOnLine(20, 10, 0.02);
    points[7].Offset = 40;
    fit = {};
    ASSERT_TRUE(FitEdge(points, fit));
    EXPECT_EQ(points.size(), 19u);
    EXPECT_NEAR(fit.Angle, std::atan(0.02) * kDegreesPerRadian, 1e-4);

    // Five points are never a line.
    points = pointsOnLine(5, 10, 0.02);
    fit = {};
    EXPECT_FALSE(FitEdge(points, fit));
    EXPECT_EQ(fit.Valid, 0);

    // A line under noise of a few pixels: each pass finds a middling correlation (0.85, 0.83, 0.75,
    // 0.75) and drops the last point, until (6 * 10) / 10 = 6 points are left; the last correlation,
    // below 0.8, rejects the line.
    const double offsets[] = {1003.5, 1005.3, 1001.5, 1004.0, 1011.4, 1013.3, 1009.3, 1010.3, 1016.0, 1014.5};
    points.clear();
    for (int i = 0; i < 10; ++i) points.push_back({offsets[i], 100.0 * i, 50});
    fit = {};
    EXPECT_FALSE(FitEdge(points, fit));
    ASSERT_EQ(points.size(), 6u);
    EXPECT_EQ(points.back().Position, 500);
}

TEST(SkewFit, PlausibleSkewDependsOnThePageSize)
{
    struct Case { const char* why; int width, height, xDpi, yDpi; double limit; };
    const Case cases[] = {
        {"8.58 by 11.04 inches: a long page, the quarter rule", 2574, 3312, 300, 300, 1.19},
        {"8.5 by 10 inches", 2550, 3000, 300, 300, 5.71},
        {"6 by 4 inches", 1800, 1200, 300, 300, 41.19},
        {"small pages count as 4 by 2 inches", 900, 300, 300, 300, 70.02},
        {"a page under 3 inches high counts as 2", 2550, 870, 300, 300, 26.57},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(IsSkewPlausible(c.width, c.height, c.xDpi, c.yDpi, c.limit - 0.01));
        EXPECT_TRUE(IsSkewPlausible(c.width, c.height, c.xDpi, c.yDpi, -(c.limit - 0.01)));
        EXPECT_FALSE(IsSkewPlausible(c.width, c.height, c.xDpi, c.yDpi, c.limit + 0.01));
    }
    EXPECT_FALSE(IsSkewPlausible(3000, 3300, 300, 300, 0)) << "wider than 9.5 inches: no angle";
    EXPECT_FALSE(IsSkewPlausible(2550, 3300, 0, 300, 0)) << "no resolution: no angle";
    EXPECT_FALSE(IsSkewPlausible(2550, 3300, 300, 0, 0));
}

TEST(SkewFit, FitsDecideTheAngle)
{
    struct Case { const char* why; SideFits fits; int result; bool rotate; double angle; };
    const Case cases[] = {
        {"nothing fitted: no skew determined", {}, 1, false, 0},
        {"two sides, weighted by quality times correlation", {side(-1, 4, 0.9), side(-1.2, 2, 0.8), {}, {}}, 0, true, (-3.6 - 1.92) / 5.2},
        {"a side and the better bottom", {side(1, 1, 1), {}, side(2, 1, 0.9), side(3, 2, 0.9)}, 0, true, (1 + 3 * 1.8) / 2.8},
        {"exactly 0.05 from the sides: left as it is", {side(0.05, 1, 1), {}, {}, {}}, 0, false, 0.05},
        {"a bottom alone at exactly 0.15: left as it is", {{}, {}, side(0.15, 1, 1), {}}, 0, false, 0.15},
        {"a bottom alone above 0.15", {{}, {}, side(0.16, 1, 1), {}}, 0, true, 0.16},
        {"a weak bottom correlation does not count", {{}, {}, side(2, 5, 0.84), {}}, 1, false, 0},
        {"sides too weak, but a flat well-fitted side: straight already", {side(0.01, 1.3, 0.1), {}, {}, {}}, 0, false, 0},
        {"sides too weak, quality not above 1.2", {side(0.01, 1.2, 0.1), {}, {}, {}}, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const SkewDecision decision = combineFits(c.fits);
        EXPECT_EQ(decision.result, c.result);
        EXPECT_EQ(decision.rotate, c.rotate);
        if (c.rotate || c.angle != 0) {
            EXPECT_NEAR(decision.angle, c.angle, 1e-9);
        }
    }
}
