/*
 * Draws artificial pages from plain arithmetic, compares two bitmaps after bringing both to 24-bit
 * colour, and looks up and runs outside programs. A page is made row by row: makePage sets size
 * and resolution and lets colourRow paint each row from its pixel coordinates alone.
 * makeBitonalPage thresholds the grey page, so the three depths show the same drawing. No state is
 * kept between calls and nothing random is used.
 */
#include "platform/image/testing/ImageTesting.h"

#include "platform/core/testing/Programs.h"

#include "platform/image/BitmapConversions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>


namespace kf::image::testing {

namespace {

void colourRow(Bitmap& page, int y)
{
    const int width = page.width();
    const int height = page.height();
    std::uint8_t* row = page.row(y);
    // The floor of 8 keeps the divisors below above zero on small pages. At 3508 rows a line is 58
    // rows high, of which rows 0 to 37 can carry ink.
    const int lineHeight = std::max(8, height / 60);
    const int inLine = y % lineHeight;
    const bool photoRows = y > height / 2 && y < height * 3 / 4;
    for (int x = 0; x < width; ++x) {
        std::uint8_t b = 255, g = 255, r = 255;
        if (photoRows && x > width / 8 && x < width * 7 / 8) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            r = static_cast<std::uint8_t>(128 + 100 * std::sin(6.0 * u + 3.0 * v));
            g = static_cast<std::uint8_t>(128 + 90 * std::cos(4.0 * v - 2.0 * u));
            b = static_cast<std::uint8_t>(128 + 80 * std::sin(5.0 * (u + v)));
        } else if (!photoRows && inLine < lineHeight * 2 / 3 && x > width / 10 && x < width * 9 / 10) {
            // Strokes of varying width, like letters, with word gaps.
            const int word = (x / (lineHeight * 4) + y / lineHeight) % 7;
            const int stroke = (x * 7 + (y / lineHeight) * 13) % (lineHeight / 2 + 3);
            // Every seventh word cell stays white as a gap. The limit moves through 2, 3 and 4
            // with the row, which gives strokes of uneven width.
            if (word != 0 && stroke < 2 + (inLine % 3)) r = g = b = 20;
        }
        if (page.bitsPerPixel() == 24) {
            row[3 * x] = b;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
        } else {
            // The weights add up to 256, so the shift divides by their sum and white stays exactly
            // 255.
            row[x] = static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
        }
    }
}

} // namespace

Bitmap makePage(int width, int height, double dpi, bool colour)
{
    Bitmap page(width, height, colour ? 24 : 8);
    page.setResolution(dpi, dpi);
    for (int y = 0; y < height; ++y) colourRow(page, y);
    return page;
}

Bitmap makeBitonalPage(int width, int height, double dpi)
{
    return toBitonal(makePage(width, height, dpi, false), BitonalMethod::Threshold);
}

double psnr(const Bitmap& a, const Bitmap& b)
{
    // Pictures of different size cannot be compared byte by byte; 0 dB reads as a very poor match.
    if (a.width() != b.width() || a.height() != b.height()) return 0;
    const Bitmap ca = toColour(a), cb = toColour(b);
    double sum = 0;
    const auto rowBytes = static_cast<std::size_t>(a.width()) * 3;
    for (int y = 0; y < a.height(); ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const double d = ca.row(y)[i] - cb.row(y)[i];
            sum += d * d;
        }
    const double mse = sum / (static_cast<double>(rowBytes) * a.height());
    // Identical pictures would divide by zero, hence the fixed 1000. For scale, an error of 1 in
    // every byte gives about 48.1 dB.
    return mse == 0 ? 1000 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool sameColours(const Bitmap& a, const Bitmap& b)
{
    if (a.width() != b.width() || a.height() != b.height()) return false;
    const Bitmap ca = toColour(a), cb = toColour(b);
    // Only the pixel bytes count; the padding at the end of a row is left out.
    const auto rowBytes = static_cast<std::size_t>(a.width()) * 3;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(ca.row(y), cb.row(y), rowBytes) != 0) return false;
    return true;
}

ToolResult runTool(const std::vector<std::string>& arguments)
{
    ToolResult result;
    result.output = kf::testing::programOutput(arguments, &result.exitCode, true);
    return result;
}

bool hasTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        // The last folder has no colon after it: find gives npos, which min turns into the length.
        // For "/usr/bin:/bin" the ends are 8 and 13, and start then becomes 14 and ends the loop.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

} // namespace kf::image::testing
