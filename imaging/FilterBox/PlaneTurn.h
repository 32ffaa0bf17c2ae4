#pragma once
// The turn of 8-bit sample planes about their centre, bilinear, and the level of a plane's border: the
// arithmetic of the filter's rotation, read from a planar working image or straight from a page's
// interleaved pixels, so that a colour page's channels can be turned one part at a time.
#include <cstddef>
#include <span>

namespace kf::filterbox {

// Where the samples of planes of one size lie: the sample at (x, y) of a plane whose first sample is at
// origin is origin[y * rowStep + x * pixelStep].
struct PlaneLayout {
    int width = 0, height = 0;
    std::ptrdiff_t pixelStep = 1;
    std::ptrdiff_t rowStep = 0;
};

// The size of the canvas a turn by angleDegrees gives a width x height plane:
// trunc(W |cos| + H |sin|) by trunc(W |sin| + H |cos|).
struct CanvasSize {
    int width = 0, height = 0;
};
CanvasSize turnedSize(int width, int height, double angleDegrees);

// A rectangle of the turned canvas: columns left to left + width - 1, rows top to top + height - 1.
struct CanvasPart {
    int left = 0, top = 0, width = 0, height = 0;
};

// One plane to turn: its samples, the level outside it, and where the part of the canvas goes (its rows
// outRowStep bytes apart).
struct PlaneToTurn {
    const unsigned char* origin = nullptr;
    unsigned char fill = 255;
    unsigned char* out = nullptr;
    std::ptrdiff_t outRowStep = 0;
};

// Writes part of the canvas that turning each plane by angleDegrees (positive: clockwise on screen) about
// its centre gives: bilinear inside the plane, its fill outside it. part must lie inside the canvas
// (turnedSize). The planes share layout. Throws std::bad_alloc.
void turnPlanes(std::span<const PlaneToTurn> planes, const PlaneLayout& layout, double angleDegrees, const CanvasPart& part);

// The median of the samples of the plane's outermost rows and columns (255 for an empty plane).
unsigned char borderLevel(const unsigned char* origin, const PlaneLayout& layout);

} // namespace kf::filterbox
