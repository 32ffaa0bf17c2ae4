#include "outside/ocrsdk/MixedRaster.h"

#include "platform/core/HResult.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/Resample.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kf::ocrsdk {

namespace {

using kf::image::Bitmap;

// A pixel darker than this grey level may be text, unless it is coloured.
constexpr int kTextDarkness = 128;
// A pixel whose channels differ by more than this is a coloured mark, not text.
constexpr int kTextColourSpread = 64;
// The thickest stroke that counts as text, as a share of the resolution: half a stroke up to a sixtieth
// of an inch (5 pixels at 300 dpi) takes in bold type to about 24 point; the dark areas of photographs
// and grey blocks are far thicker.
constexpr int kHalfStrokePerInch = 60;

// A dark pixel without a strong colour.
bool isDark(const std::uint8_t* pixels, int x, bool isGrey)
{
    if (isGrey) return pixels[x] < kTextDarkness;
    const std::uint8_t* bgr = pixels + 3 * x;
    const int high = std::max({bgr[0], bgr[1], bgr[2]}), low = std::min({bgr[0], bgr[1], bgr[2]});
    const int grey = (bgr[0] * 29 + bgr[1] * 150 + bgr[2] * 77) >> 8;
    return grey < kTextDarkness && high - low <= kTextColourSpread;
}

// The dark pixels that belong to marks of text: each 8-connected area of dark pixels whose area per
// pixel of its outline (about half its stroke width) stays under the limit. A large dark area (a
// photograph's shadow, a dark grey block) is no text: drawn flat in the mask it would lose its shades.
std::vector<std::uint8_t> textPixels(const Bitmap& paper, bool isGrey)
{
    const int width = paper.width(), height = paper.height();
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    enum : std::uint8_t { kLight = 0, kDark = 1, kSeen = 2, kText = 3 };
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
    std::vector<std::size_t> area, stack;
    for (std::size_t start = 0; start < size; ++start) {
        if (state[start] != kDark) continue;
        area.clear();
        stack.assign(1, start);
        state[start] = kSeen;
        std::size_t outline = 0;
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            area.push_back(at);
            const int x = static_cast<int>(at % width), y = static_cast<int>(at / width);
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
        for (const std::size_t at : area) state[at] = kText;
    }
    for (auto& s : state) s = s == kText ? 1 : 0;
    return state;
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
    Bitmap paper = isGrey ? kf::image::toGrey(page) : (page.bitsPerPixel() == 24 ? page : kf::image::toColour(page));
    MixedRasterPage split;
    split.mask = Bitmap(page.width(), page.height(), 1);
    split.mask.setResolution(page.dpiX(), page.dpiY());
    std::memset(split.mask.bytes().data(), 0xFF, split.mask.bytes().size());   // all white
    const std::vector<std::uint8_t> isText = textPixels(paper, isGrey);
    double sums[3] = {0, 0, 0};
    std::size_t count = 0;
    for (int y = 0; y < paper.height(); ++y) {
        std::uint8_t* pixels = paper.row(y);
        std::uint8_t* mask = split.mask.row(y);
        const std::uint8_t* text = isText.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(paper.width());
        for (int x = 0; x < paper.width(); ++x) {
            if (!text[x]) continue;
            if (isGrey) {
                sums[0] += pixels[x];
                pixels[x] = 255;
            } else {
                std::uint8_t* bgr = pixels + 3 * x;
                sums[0] += bgr[2];
                sums[1] += bgr[1];
                sums[2] += bgr[0];
                bgr[0] = bgr[1] = bgr[2] = 255;
            }
            clearBit(mask, x);
            ++count;
        }
    }
    whitenEdges(paper, split.mask, isGrey);
    split.hasText = count > 0;
    if (count > 0) {
        split.red = sums[0] / count / 255;
        split.green = isGrey ? split.red : sums[1] / count / 255;
        split.blue = isGrey ? split.red : sums[2] / count / 255;
    }
    const int width = std::max(1, page.width() / divisor), height = std::max(1, page.height() / divisor);
    split.background = kf::image::resample(paper, width, height, kf::image::ResampleFilter::AreaAverage);
    split.background.setResolution(page.dpiX() * width / page.width(), page.dpiY() * height / page.height());
    return split;
}

} // namespace kf::ocrsdk
