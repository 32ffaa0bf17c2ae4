#pragma once
// The numbers of the skew measurement: straight lines fitted through the edge points of one side of a
// page, the limit of skew a page of its size can have in the scanner, and the one angle the trustworthy
// sides give together. No image is read here.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kf::filterbox {

// One edge sample of a strip.
struct EdgePoint {
    double Offset = 0;    // distance of the edge from the strip's border side, pixels with a fraction
    double Position = 0;  // where along the edge the strip lies (a row for side edges, a column for the bottom)
    double Strength = 0;  // height of the edge peak in percent of the strip's highest profile value
};

// The line fitted through one side's edge points.
struct EdgeFit {
    double Position = 0;     // the line's intercept
    double Correlation = 0;  // absolute correlation of the points
    double Quality = 0;      // 0.001 * (slope / its standard error)^2
    double Angle = 0;        // degrees
    std::uint8_t Valid = 0;
};

// Mean of x.
float fmean(const std::vector<float>& x);
// Sum of (c - x)^2 over the count.
float fvarc(const std::vector<float>& x, float c);
// Correlation coefficient of x and y about the means mx and my.
float fcorrcff(const std::vector<float>& x, const std::vector<float>& y, float mx, float my);
// Weighted straight-line fit y = a + b x: the slope b, its standard error, the intercept a, its standard
// error and chi^2, in this order. Sums are taken in extended precision.
struct LineFit { float slope, slopeError, intercept, interceptError, chi2; };
LineFit flinregw(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& w);

// Fits Offset = a + b * Position through points with a robust weighted regression that removes the
// points it rejects from the list. True when a line was accepted; fit then holds it (Valid 1).
bool FitEdge(std::vector<EdgePoint>& points, EdgeFit& fit);

// True when angle (degrees) is within the skew a page of width x height pixels at xDpi x yDpi can have
// in the scanner. A resolution below 1 dot per inch allows no angle.
bool IsSkewPlausible(int width, int height, int xDpi, int yDpi, double angle);

// The fits of one measurement: the left and right sides and the bottom seen from the left and from the
// right (bottom angles already multiplied by 1.15).
struct SideFits {
    EdgeFit left, right, bottomFromLeft, bottomFromRight;
};
// What the fits decide: result 0 (S_OK: rotated or no correction needed) or 1 (S_FALSE: no skew could be
// determined), and whether to rotate by angle.
struct SkewDecision {
    int result = 1;
    bool rotate = false;
    double angle = 0;
};
SkewDecision combineFits(SideFits fits);

} // namespace kf::filterbox
