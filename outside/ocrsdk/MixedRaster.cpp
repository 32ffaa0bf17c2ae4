#include "outside/ocrsdk/MixedRaster.h"

#include "platform/core/HResult.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace kf::ocrsdk {

namespace {

using kf::image::Bitmap;

// A pixel darker than this grey level may be text, in any ink colour: black, blue, red and green inks
// all lie below it, the paper and a pale tint above.
constexpr int kTextDarkness = 128;
// The thickest stroke that counts as text, as a share of the resolution: half a stroke up to a sixtieth
// of an inch (5 pixels at 300 dpi) takes in bold type to about 24 point; the dark areas of photographs
// and grey blocks are far thicker.
constexpr int kHalfStrokePerInch = 60;

// A pixel dark enough to be ink, whatever its colour.
bool isDark(const std::uint8_t* pixels, int x, bool isGrey)
{
    if (isGrey) return pixels[x] < kTextDarkness;
    const std::uint8_t* bgr = pixels + 3 * x;
    return ((bgr[0] * 29 + bgr[1] * 150 + bgr[2] * 77) >> 8) < kTextDarkness;
}

// Marks of one ink: the pixel-weighted sums of the colours (blue, green, red; a grey page fills only the
// first) of the marks given it so far.
struct InkSum {
    double sums[3] = {0, 0, 0};
    double count = 0;
    double channel(int c) const { return sums[c] / count; }
};

// A mark joins the ink whose colour lies within this distance (RGB, 0 to 255 each) of its own: the marks
// of one ink differ by their anti-aliased rims and the scanner's noise, black and mid-grey print by far more.
constexpr double kSameInkDistance = 40;
// More inks than this go to the nearest one: a page of text has a few.
constexpr std::size_t kMostInks = 16;

// The ink (index into inks) of a mark of mean colour bgr, added to the ink's sums.
std::size_t inkOf(std::vector<InkSum>& inks, const double bgr[3], double pixels, int channels)
{
    std::size_t nearest = inks.size();
    double best = 0;
    for (std::size_t i = 0; i < inks.size(); ++i) {
        double d = 0;
        for (int c = 0; c < channels; ++c) d += (inks[i].channel(c) - bgr[c]) * (inks[i].channel(c) - bgr[c]);
        if (nearest == inks.size() || d < best) nearest = i, best = d;
    }
    if (nearest == inks.size() || (std::sqrt(best) > kSameInkDistance && inks.size() < kMostInks)) {
        inks.emplace_back();
        nearest = inks.size() - 1;
    }
    for (int c = 0; c < channels; ++c) inks[nearest].sums[c] += bgr[c] * pixels;
    inks[nearest].count += pixels;
    return nearest;
}

// The dark pixels that belong to marks of text: each 8-connected area of dark pixels whose area per
// pixel of its outline (about half its stroke width) stays under the limit. A large dark area (a
// photograph's shadow, a dark grey block) is no text: drawn flat in the mask it would lose its shades.
// Answers per pixel 0 for no text or 1 + the index of the mark's ink in inks.
std::vector<std::uint8_t> textPixels(const Bitmap& paper, bool isGrey, std::vector<InkSum>& inks)
{
    const int width = paper.width(), height = paper.height(), channels = isGrey ? 1 : 3;
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    constexpr std::uint8_t kLight = 0, kDark = 1, kSeen = 2;
    std::vector<std::uint8_t> state(size, kLight);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* pixels = paper.row(y);
        for (int x = 0; x < width; ++x)
            if (isDark(pixels, x, isGrey)) state[static_cast<std::size_t>(y) * width + x] = kDark;
    }
    auto isOn = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < height && state[static_cast<std::size_t>(y) * width + x] != kLight;
    };
    const double maxHalfStroke = std::max(2.0, std::max(paper.dpiX(), paper.dpiY()) / static_cast<double>(kHalfStrokePerInch));
    std::vector<std::uint8_t> ink(size, 0);
    std::vector<std::size_t> area, stack;
    for (std::size_t start = 0; start < size; ++start) {
        if (state[start] != kDark) continue;
        area.clear();
        stack.assign(1, start);
        state[start] = kSeen;
        std::size_t outline = 0;
        double colour[3] = {0, 0, 0};
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            area.push_back(at);
            const int x = static_cast<int>(at % width), y = static_cast<int>(at / width);
            for (int c = 0; c < channels; ++c) colour[c] += paper.row(y)[x * channels + c];
            if (!isOn(x - 1, y) || !isOn(x + 1, y) || !isOn(x, y - 1) || !isOn(x, y + 1)) ++outline;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const std::size_t next = static_cast<std::size_t>(ny) * width + nx;
                    if (state[next] != kDark) continue;
                    state[next] = kSeen;
                    stack.push_back(next);
                }
        }
        if (static_cast<double>(area.size()) > maxHalfStroke * static_cast<double>(outline)) continue;
        const double pixels = static_cast<double>(area.size());
        for (int c = 0; c < channels; ++c) colour[c] /= pixels;
        const auto index = static_cast<std::uint8_t>(1 + inkOf(inks, colour, pixels, channels));
        for (const std::size_t at : area) ink[at] = index;
    }
    return ink;
}

void clearBit(std::uint8_t* row, int x) { row[x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8))); }

bool isMasked(const std::uint8_t* row, int x) { return !(row[x / 8] & (0x80u >> (x % 8))); }

// The text's anti-aliased edges are lighter than the text and stay out of the mask; left in the background
// they would draw every letter again there, blurred, and cost the background's coder most of its bytes.
// The pixels next to the text take the paper's white too.
void whitenEdges(Bitmap& paper, const Bitmap& mask, bool isGrey)
{
    const int channels = isGrey ? 1 : 3;
    for (int y = 0; y < paper.height(); ++y) {
        const std::uint8_t* masked = mask.row(y);
        for (int x = 0; x < paper.width(); ++x) {
            if (!isMasked(masked, x)) continue;
            for (int dy = -1; dy <= 1; ++dy) {
                const int ny = y + dy;
                if (ny < 0 || ny >= paper.height()) continue;
                std::uint8_t* row = paper.row(ny);
                const int from = std::max(0, x - 1), to = std::min(paper.width() - 1, x + 1);
                std::memset(row + from * channels, 255, static_cast<std::size_t>((to - from + 1) * channels));
            }
        }
    }
}

} // namespace

MixedRasterPage splitMixedRaster(const Bitmap& page, int divisor)
{
    if (divisor < 1) throw kf::core::HResultError(E_INVALIDARG, "a background divisor below 1");
    if (page.bitsPerPixel() < 8) throw kf::core::HResultError(E_INVALIDARG, "a bitonal page has no background to split off");
    const bool isGrey = page.isIndexed() && page.hasGreyPalette();
    const int channels = isGrey ? 1 : 3;
    Bitmap paper = isGrey ? kf::image::toGrey(page) : (page.bitsPerPixel() == 24 ? page : kf::image::toColour(page));
    std::vector<InkSum> sums;
    const std::vector<std::uint8_t> inkOfPixel = textPixels(paper, isGrey, sums);
    MixedRasterPage split;
    for (const InkSum& sum : sums) {
        Ink ink;
        ink.mask = Bitmap(page.width(), page.height(), 1);
        ink.mask.setResolution(page.dpiX(), page.dpiY());
        std::memset(ink.mask.bytes().data(), 0xFF, ink.mask.bytes().size());   // all white
        ink.red = sum.channel(isGrey ? 0 : 2) / 255;
        ink.green = isGrey ? ink.red : sum.channel(1) / 255;
        ink.blue = isGrey ? ink.red : sum.channel(0) / 255;
        split.inks.push_back(std::move(ink));
    }
    // Every text pixel leaves the background for its ink's mask; a mask of all inks finds their rims.
    Bitmap allText(page.width(), page.height(), 1);
    std::memset(allText.bytes().data(), 0xFF, allText.bytes().size());
    for (int y = 0; y < paper.height(); ++y) {
        std::uint8_t* pixels = paper.row(y);
        const std::uint8_t* ink = inkOfPixel.data() + static_cast<std::size_t>(y) * paper.width();
        for (int x = 0; x < paper.width(); ++x) {
            if (!ink[x]) continue;
            std::memset(pixels + x * channels, 255, static_cast<std::size_t>(channels));
            clearBit(split.inks[ink[x] - 1u].mask.row(y), x);
            clearBit(allText.row(y), x);
        }
    }
    whitenEdges(paper, allText, isGrey);
    const int width = std::max(1, page.width() / divisor), height = std::max(1, page.height() / divisor);
    split.background = kf::image::resample(paper, width, height, kf::image::ResampleFilter::AreaAverage);
    split.background.setResolution(page.dpiX() * width / page.width(), page.dpiY() * height / page.height());
    return split;
}

} // namespace kf::ocrsdk
