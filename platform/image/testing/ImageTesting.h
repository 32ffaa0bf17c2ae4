#pragma once
// Support for the image layer's tests and benchmarks: generated pages, picture comparison and running
// the Debian image tools that serve as references.
#include "platform/image/Bitmap.h"

#include <string>
#include <vector>

namespace kf::image::testing {

// A page of width x height pixels at dpi: white paper, lines of text-like strokes and a photo area with
// smooth colour gradients. Colour (24 bits) or its grey form (8 bits). The same arguments always give
// the same page.
Bitmap makePage(int width, int height, double dpi, bool colour);
// The page in black and white (1 bit, palette black, white).
Bitmap makeBitonalPage(int width, int height, double dpi);
// The 300 dpi A4 page: 2480 x 3508 pixels.
inline constexpr int kA4Width = 2480;
inline constexpr int kA4Height = 3508;

// Peak signal-to-noise ratio in dB between two bitmaps of the same size, over their colours (grey or
// blue, green, red); a large value (1000) for identical pictures.
double psnr(const Bitmap& a, const Bitmap& b);
// True when both have the same size and every pixel has the same colour (palettes may differ).
bool sameColours(const Bitmap& a, const Bitmap& b);

struct ToolResult {
    int exitCode = -1;
    std::string output;   // standard output and standard error
};
// Runs a program found on PATH with an argument vector and waits for it. exitCode is -1 when it could
// not be started.
ToolResult runTool(const std::vector<std::string>& arguments);
// Whether a program is on PATH.
bool hasTool(const std::string& name);

} // namespace kf::image::testing
