#pragma once
// Where a recognised line's words go on a PDF page, shared by the PDF writers: one font size per line,
// taken from the height of its lower-case letters, and the line's baseline as the recogniser fitted it.
#include "outside/ocrsdk/EnginePage.h"

namespace kf::ocrsdk {

// A line's font size in points for a face whose lower-case letters are xHeightShare of its size; scale
// is points per pixel. A line without a measured x-height takes most of its box, as a line of mixed
// case fills it.
double lineFontSize(const Line& line, double scale, double xHeightShare);

// The line's baseline at pixel column x, in pixels from the page's top; the box's bottom when the
// recogniser fitted no baseline.
double baselineAt(const Line& line, double x);

// How far the baseline drops (downwards positive) per pixel to the right; 0 when no baseline is known.
double baselineSlope(const Line& line);

} // namespace kf::ocrsdk
