/*
 * Plain arithmetic on one line's measurements, with a fallback for each that is missing.
 */
#include "outside/ocrsdk/LinePlacement.h"

namespace kf::ocrsdk {

double lineFontSize(const Line& line, double scale, double xHeightShare)
{
    if (line.xHeight > 0 && xHeightShare > 0) return line.xHeight * scale / xHeightShare;
    // A box 40 pixels high at 0.24 points per pixel gives 7.2 points.
    return (line.box.bottom - line.box.top) * scale * 0.75;
}

double baselineAt(const Line& line, double x)
{
    return line.baseline.isKnown() ? line.baseline.yAt(x) : line.box.bottom;
}

double baselineSlope(const Line& line)
{
    const Baseline& b = line.baseline;
    return b.isKnown() ? (b.y2 - b.y1) / double(b.x2 - b.x1) : 0;
}

} // namespace kf::ocrsdk
