#include "imaging/FilterBox/SkewMeasure.h"

#include "imaging/FilterBox/CImgLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kf::filterbox {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// Three copies of the page: the coarse one (about 50 dpi) is swept over the whole range, the middle one
// (about 150 dpi) and the fine one (about 300 dpi, or the page's own resolution below that) refine the
// best angle around it.
constexpr int kCoarseDpi = 50, kMiddleDpi = 150, kFineDpi = 300;
constexpr double kCoarseStep = 0.25, kMiddleStep = 0.05, kFineStep = 0.02;  // degrees
// A step in level across a pixel (between its two neighbours) that makes it an edge point: well above a
// scanner's noise, well below the contrast of print on paper.
constexpr int kEdgeContrast = 24;
// Fewer edge points than this on the coarse copy: a blank page.
constexpr std::size_t kFewestEdgePoints = 16;
// The best alignment must stand this far above the middle of the sweep: on a page of noise or of
// patterns that have no direction, every angle aligns about as well as any other.
constexpr double kLeastProminence = 1.05;

// A grey copy: one byte per pixel, rows one after another; its own pixels, or those of the plane it was
// made from when it has that plane's size. Moving it keeps data valid (the vector's memory moves along);
// copying would not, so it is not copied.
struct GreyPlane {
    GreyPlane() = default;
    GreyPlane(const GreyPlane&) = delete;
    GreyPlane(GreyPlane&&) = default;
    GreyPlane& operator=(const GreyPlane&) = delete;
    GreyPlane& operator=(GreyPlane&&) = default;

    int width = 0, height = 0;
    const std::uint8_t* data = nullptr;
    std::vector<std::uint8_t> pixels;
    int at(int x, int y) const { return data[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};

// The mean of every factor x factor block of a plane; blocks that would reach past its right or bottom
// border are left out. The plane must outlive the copy.
GreyPlane reduced(const std::uint8_t* plane, int width, int height, int factor)
{
    GreyPlane out;
    if (factor == 1) {
        out.width = width, out.height = height, out.data = plane;
        return out;
    }
    out.width = width / factor;
    out.height = height / factor;
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    std::vector<unsigned> sums(static_cast<std::size_t>(out.width));
    const auto area = static_cast<unsigned>(factor * factor);
    for (int by = 0; by < out.height; ++by) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int dy = 0; dy < factor; ++dy) {
            const std::uint8_t* row = plane + static_cast<std::size_t>(by * factor + dy) * static_cast<std::size_t>(width);
            for (int bx = 0; bx < out.width; ++bx) {
                unsigned sum = 0;
                for (int dx = 0; dx < factor; ++dx) sum += row[bx * factor + dx];
                sums[static_cast<std::size_t>(bx)] += sum;
            }
        }
        std::uint8_t* outRow = out.pixels.data() + static_cast<std::size_t>(by) * static_cast<std::size_t>(out.width);
        for (int bx = 0; bx < out.width; ++bx) outRow[bx] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(bx)] + area / 2) / area);
    }
    out.data = out.pixels.data();
    return out;
}

struct EdgePoints {
    std::vector<float> x, y;
    std::size_t size() const { return x.size(); }
};

// The edge points of a copy: where the level steps across a row boundary (edges of lines that run across
// the page: text lines, rules, the tops and feet of pictures and of the paper) and where it steps across
// a column boundary (edges that run down it). A point counts in the direction of its larger step.
struct Edges {
    EdgePoints across, down;
    int width = 0, height = 0;
    std::size_t size() const { return across.size() + down.size(); }
};

Edges edgesOf(const GreyPlane& plane)
{
    Edges edges;
    edges.width = plane.width;
    edges.height = plane.height;
    for (int y = 1; y + 1 < plane.height; ++y)
        for (int x = 1; x + 1 < plane.width; ++x) {
            const int vertical = std::abs(plane.at(x, y + 1) - plane.at(x, y - 1));
            const int horizontal = std::abs(plane.at(x + 1, y) - plane.at(x - 1, y));
            EdgePoints* points = nullptr;
            if (vertical >= kEdgeContrast && vertical >= horizontal) points = &edges.across;
            else if (horizontal >= kEdgeContrast) points = &edges.down;
            if (!points) continue;
            points->x.push_back(static_cast<float>(x));
            points->y.push_back(static_cast<float>(y));
        }
    return edges;
}

// How well the edges line up at a skew: the sum of the squares of their counts along lines turned by the
// skew, across the page for the edges between rows and down it for those between columns. A point is
// shared between the two lines it falls between, so that the sum changes smoothly with the angle.
double alignment(const Edges& edges, double degrees, std::vector<double>& bins)
{
    const double c = std::cos(degrees * kRadiansPerDegree), s = std::sin(degrees * kRadiansPerDegree);
    const double w = edges.width, h = edges.height;
    double total = 0;
    const auto project = [&](const EdgePoints& points, double ax, double ay, double offset, double extent) {
        bins.assign(static_cast<std::size_t>(extent) + 3, 0.0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double r = points.x[i] * ax + points.y[i] * ay + offset;
            const auto line = static_cast<std::size_t>(r);
            const double share = r - static_cast<double>(line);
            bins[line] += 1 - share;
            bins[line + 1] += share;
        }
        for (double b : bins) total += b * b;
    };
    // A line across the page turned clockwise by the skew keeps y cos - x sin; one down it keeps
    // x cos + y sin. The offsets keep both at 1 or more over the whole copy.
    project(edges.across, -s, c, std::max(0.0, w * s) + 1, h * c + w * std::fabs(s));
    project(edges.down, c, s, std::max(0.0, -h * s) + 1, w * c + h * std::fabs(s));
    return total;
}

struct Sweep {
    double degrees = 0;   // the best angle, refined between the steps
    double prominence = 0; // the best score over the median score
    bool isAtBorder = false;
};

// Scores every step from `from` to `to` and answers the best, refined by the parabola through it and its
// neighbours.
Sweep sweep(const Edges& edges, double from, double to, double step)
{
    std::vector<double> bins, scores;
    const int steps = static_cast<int>(std::lround((to - from) / step));
    for (int i = 0; i <= steps; ++i) scores.push_back(alignment(edges, from + i * step, bins));
    const auto best = static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    Sweep result;
    result.degrees = from + static_cast<double>(best) * step;
    result.isAtBorder = best == 0 || best + 1 == scores.size();
    if (!result.isAtBorder) {
        const double before = scores[best - 1], at = scores[best], after = scores[best + 1];
        const double curvature = before - 2 * at + after;
        if (curvature < 0) result.degrees += 0.5 * step * (before - after) / curvature;
    }
    std::vector<double> sorted = scores;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    result.prominence = *middle > 0 ? scores[best] / *middle : 0;
    return result;
}

} // namespace

std::optional<double> measureSkew(const WorkingImage& image, int xDpi, int yDpi)
{
    return runImageStep("DeskewImage", {}, [&]() -> std::optional<double> {
        const int dpi = std::max(1, std::min(xDpi, yDpi));
        const int fineFactor = std::max(1, dpi / kFineDpi);
        const GreyPlane fine = reduced(image.data(), image.width(), image.height(), fineFactor);
        const int middleFactor = std::max(1, dpi / fineFactor / kMiddleDpi);
        const GreyPlane middle = reduced(fine.data, fine.width, fine.height, middleFactor);
        const int coarseFactor = std::max(1, dpi / fineFactor / middleFactor / kCoarseDpi);
        const GreyPlane coarse = reduced(middle.data, middle.width, middle.height, coarseFactor);

        const Edges coarseEdges = edgesOf(coarse);
        if (coarseEdges.size() < kFewestEdgePoints) return std::nullopt;
        const Sweep found = sweep(coarseEdges, -kLargestSkewDegrees, kLargestSkewDegrees, kCoarseStep);
        if (found.isAtBorder || found.prominence < kLeastProminence) return std::nullopt;
        // Each refinement looks two steps of the sweep before it either way.
        const double nearly = sweep(edgesOf(middle), found.degrees - 2 * kCoarseStep, found.degrees + 2 * kCoarseStep, kMiddleStep).degrees;
        if (middleFactor == 1) return nearly;
        return sweep(edgesOf(fine), nearly - 2 * kMiddleStep, nearly + 2 * kMiddleStep, kFineStep).degrees;
    });
}

} // namespace kf::filterbox
