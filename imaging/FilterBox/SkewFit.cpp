/*
 * Fits a straight line through the edge points of one page side, judges whether an angle is
 * possible for the page's size, and merges the fits of several sides into one decision. FitEdge
 * repeats a weighted regression, built on the small statistics functions, and drops points between
 * rounds until the line is good enough or too few remain. combineFits then discards weak fits and
 * averages the angles of the rest. No state is kept between calls.
 */
#include "imaging/FilterBox/SkewFit.h"

#include <cmath>

namespace kf::filterbox {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

float sizeOf(const std::vector<float>& x) { return static_cast<float>(x.size()); }

} // namespace

// An empty list would divide 0 by 0; FitEdge calls this with at least six points.
float fmean(const std::vector<float>& x)
{
    long double sum = 0;
    for (float v : x) sum += v;
    return static_cast<float>(sum / sizeOf(x));
}

float fvarc(const std::vector<float>& x, float c)
{
    long double sum = 0;
    for (float v : x) sum += static_cast<long double>(c - v) * (c - v);
    return static_cast<float>(sum / sizeOf(x));
}

// The counts cancel in the quotient, so plain sums serve in place of covariance and variances. The
// sign tells whether the two lists rise together.
float fcorrcff(const std::vector<float>& x, const std::vector<float>& y, float mx, float my)
{
    long double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const long double dx = mx - x[i], dy = my - y[i];
        xy += dx * dy;
        xx += dx * dx;
        yy += dy * dy;
    }
    return static_cast<float>(xy / std::sqrt(xx * yy));
}

// x needs at least two different values with weight, or stt is 0. For x 0, 1, 2, y 1, 3, 5 and
// weights 1: s 3, sx 3, sy 9, stt 2, syt 4, so b = 2, a = (9 - 6) / 3 = 1 and chi2 0.
LineFit flinregw(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& w)
{
    long double s = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s += w[i];
        sx += static_cast<long double>(w[i]) * x[i];
        sy += static_cast<long double>(w[i]) * y[i];
    }
    long double stt = 0, syt = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Measured from the weighted mean, the t sum to 0 under the weights, so y needs no
        // centring in syt.
        const long double t = x[i] - sx / s;
        stt += w[i] * t * t;
        syt += w[i] * y[i] * t;
    }
    const long double b = syt / stt;
    const long double a = (sy - sx * b) / s;
    long double chi2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const long double r = y[i] - a - b * x[i];
        chi2 += w[i] * r * r;
    }
    return {static_cast<float>(b), static_cast<float>(std::sqrt(1 / stt)), static_cast<float>(a),
            static_cast<float>(std::sqrt((1 + sx * sx / (s * stt)) / s)), static_cast<float>(chi2)};
}

// points comes back shortened even when no line is accepted; fit is written on success alone.
bool FitEdge(std::vector<EdgePoint>& points, EdgeFit& fit)
{
    // Caps the removals at about four tenths: with 20 points the limit is 12, so fits are made on
    // 20 down to 13 points. With five points or fewer no round runs, the correlation stays 0 and
    // the result is false.
    const std::size_t limit = 6 * points.size() / 10;
    float lastCorrelation = 0;
    LineFit line{};
    bool isAccepted = false;
    std::vector<float> y, x, w;
    while (points.size() > limit && points.size() > 5) {
        y.clear(), x.clear(), w.clear();
        for (const auto& p : points) {
            // The position along the edge is the independent variable, so that a side edge, nearly
            // constant in Offset, has a slope near 0 instead of a huge one. Strength 50 becomes
            // weight 0.5.
            y.push_back(static_cast<float>(p.Position));
            x.push_back(static_cast<float>(p.Offset));
            w.push_back(static_cast<float>(p.Strength * 0.01));
        }
        const float my = fmean(y), mx = fmean(x);
        const float c = fcorrcff(y, x, my, mx);
        const float v = fvarc(x, mx);
        line = flinregw(y, x, w);
        lastCorrelation = c;
        // An edge almost parallel to the border has little slope to correlate with, so a small
        // spread of the offsets is accepted in place of a high correlation.
        if (std::fabs(c) > 0.999f || v < 0.5f) {
            isAccepted = true;
            break;
        }
        // The point farthest from the line (relative to its size) and the one farthest from the mean;
        // the earlier one on equal values.
        std::size_t worstRatio = 0, worstDistance = 0;
        // Starting at -1 lets a ratio or distance of 0 count as the largest so far.
        float largestRatio = -1, largestDistance = -1;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const float onLine = line.slope * y[i] + line.intercept;
            // Offset 14 where the line gives 10 has ratio 4 / 24 = 0.167, above the 0.14 that
            // removes a point below.
            const float ratio = std::fabs(x[i] - onLine) / std::fabs(onLine + x[i]);
            const float distance = std::fabs(x[i] - mx);
            if (ratio > largestRatio) largestRatio = ratio, worstRatio = i;
            if (distance > largestDistance) largestDistance = distance, worstDistance = i;
        }
        // At most one point goes per round, because the line and the mean shift without it and the
        // others must be judged anew. The tests run in order: distance from the line, distance
        // from the mean beyond two standard deviations, then a middling correlation, which costs
        // the last point in the list.
        if (largestRatio > 0.14f)
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(worstRatio));
        else if (largestDistance > 2 * std::sqrt(v))
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(worstDistance));
        else if (std::fabs(c) > 0.6f && std::fabs(c) < 0.86f)
            points.pop_back();
        else
            break;
    }
    // The correlation and line are those of the last round's fit, made before that round's
    // removal.
    if (!isAccepted) isAccepted = std::fabs(lastCorrelation) >= 0.8f;
    if (!isAccepted) return false;
    // Slope 0.02 with error 0.0005 gives t 40 and Quality 1.6; combineFits asks for 1, which is a
    // slope of about 32 times its error.
    const double slopeError = line.slopeError > 0 ? line.slopeError : 100.0;
    const double t = line.slope / slopeError;
    fit.Angle = std::atan(static_cast<double>(line.slope)) * kDegreesPerRadian;
    fit.Correlation = std::fabs(lastCorrelation);
    fit.Quality = 0.001 * t * t;
    fit.Position = line.intercept;
    fit.Valid = 1;
    return true;
}

bool IsSkewPlausible(int width, int height, int xDpi, int yDpi, double angle)
{
    if (xDpi < 1 || yDpi < 1) return false;
    double widthInches = static_cast<double>(width) / xDpi;
    double heightInches = static_cast<double>(height) / yDpi;
    // Small pages lie anywhere in the bed: they are taken as 4 by 2 inches at least.
    if (width / xDpi < 5) widthInches = 4.0;
    // These tests divide whole numbers: 899 rows at 300 dots per inch count as 2 inches, so the
    // height is taken as 2.0.
    if (height / yDpi < 3) heightInches = 2.0;
    // A page of 8.5 by 11 inches may lean atan(1 / 44), about 1.3 degrees; one taken as 4 by 2
    // inches, about 70. From 9.5 inches of width on, the limit is 0 or negative and no angle
    // passes.
    const double limit = heightInches > 10.5 ? std::atan((9.5 - widthInches) / (4 * heightInches)) * kDegreesPerRadian
                                             : std::atan((9.5 - widthInches) / heightInches) * kDegreesPerRadian;
    return std::fabs(angle) < limit;
}

// fits is a copy, so clearing Valid here leaves the caller's fits as they were. Without a valid
// fit the default decision goes back: result 1, no rotation.
SkewDecision combineFits(SideFits fits)
{
    SkewDecision decision;
    auto& left = fits.left;
    auto& right = fits.right;
    if (!left.Valid && !right.Valid && !fits.bottomFromLeft.Valid && !fits.bottomFromRight.Valid) return decision;
    // A rejected side loses Valid but keeps its Quality and Correlation, which the straightness
    // test at the end still reads.
    for (EdgeFit* side : {&left, &right})
        if (side->Valid && !(side->Quality >= 1 && side->Correlation >= 0.65)) side->Valid = 0;
    for (EdgeFit* bottom : {&fits.bottomFromLeft, &fits.bottomFromRight})
        if (bottom->Valid && !(bottom->Quality >= 1 && bottom->Correlation >= 0.85)) bottom->Valid = 0;

    // The bottom counts once, by its better view; on equal Quality the view from the left is
    // taken.
    const EdgeFit* bottom = nullptr;
    if (fits.bottomFromRight.Valid && (!fits.bottomFromLeft.Valid || fits.bottomFromRight.Quality > fits.bottomFromLeft.Quality))
        bottom = &fits.bottomFromRight;
    else if (fits.bottomFromLeft.Valid)
        bottom = &fits.bottomFromLeft;

    decision.result = 0;
    if (left.Valid || right.Valid) {
        // Left 1.0 degree with weight 1.8 and bottom 0.5 degree with weight 0.9 give 2.25 / 2.7 =
        // 0.83 degrees. At least one side is valid here, with Quality 1 and Correlation 0.65 or
        // more, so weights cannot be 0.
        double sum = 0, weights = 0;
        for (const EdgeFit* fit : {static_cast<const EdgeFit*>(&left), static_cast<const EdgeFit*>(&right), bottom})
            if (fit && fit->Valid) {
                const double weight = fit->Quality * fit->Correlation;
                sum += fit->Angle * weight;
                weights += weight;
            }
        decision.angle = sum / weights;
        decision.rotate = std::fabs(decision.angle) > 0.05;
    } else if (bottom) {
        // The bottom alone needs a larger angle to cause a rotation than the sides do, 0.15
        // degrees against 0.05. Below it the angle is still reported, with rotate false.
        decision.angle = bottom->Angle;
        decision.rotate = std::fabs(decision.angle) > 0.15;
    } else {
        // No side holds: a near-constant edge with a good fit means the page is straight already.
        const bool isStraight = (fits.left.Quality > 1.2 && fits.left.Correlation < 0.2) || (fits.right.Quality > 1.2 && fits.right.Correlation < 0.2);
        decision.result = isStraight ? 0 : 1;
    }
    return decision;
}

} // namespace kf::filterbox
