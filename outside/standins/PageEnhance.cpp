#include "outside/standins/PageEnhance.h"

#include "imaging/FilterBox/StraightenFile.h"
#include "outside/standins/PageWork.h"
#include "platform/core/HResult.h"
#include "platform/image/Bmp.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/ImageFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <vector>

namespace kf::standins {
namespace {

namespace fs = std::filesystem;
using kf::image::RowOrder;

constexpr int kLight = 128;
constexpr double kMillimetresPerInch = 25.4;
// The resolution of a page that does not give its own.
constexpr double kAssumedDpi = 300;

int channelsOf(const Bitmap& page) { return page.bitsPerPixel() == 24 ? 3 : 1; }

// The page as the enhancements work on it: 8-bit grey or 24-bit colour, rows from the top.
Bitmap workingCopy(const Bitmap& page)
{
    Bitmap copy = page.bitsPerPixel() == 24 ? kf::image::toColour(page) : greyPage(page);
    return copy;
}

Bitmap straightened(const Bitmap& page, const fs::path& file)
{
    kf::image::writeBmp(file, page);
    const HRESULT hr = kf::filterbox::StraightenFile(file, false);
    std::error_code ec;
    if (FAILED(hr)) {
        fs::remove(file, ec);
        throw kf::core::HResultError(hr, "the page cannot be straightened");
    }
    Bitmap result = workingCopy(kf::image::readImage(file));
    fs::remove(file, ec);
    return result;
}

Bitmap cropped(const Bitmap& page, const PaperBox& box)
{
    const int channels = channelsOf(page);
    Bitmap result(box.right - box.left, box.bottom - box.top, page.bitsPerPixel(), RowOrder::TopDown);
    result.setResolution(page.dpiX(), page.dpiY());
    if (page.isIndexed()) result.setPalette(page.palette());
    for (int y = box.top; y < box.bottom; ++y)
        std::copy_n(page.row(y) + box.left * channels, result.width() * channels, result.row(y - box.top));
    return result;
}

// The scanner's background, where it shows: a dark level covering most of the page's outermost rows and
// columns, which a sheet lying within the scanner's window leaves around it. A page that is all paper (a
// full-width dark band, a photograph printed to the edge) shows too little of its frame dark to have any.
constexpr double kLeastBackgroundFrameShare = 0.5;
// How far a pixel of the background may lie from its level: the scanner's noise and the shading of its
// lid, far less than the step from the background to the paper's edge.
constexpr int kBackgroundTolerance = 40;

// One flag per pixel, rows from the top: 1 where the scanner's background shows. The background is the
// area of pixels near the frame's dark level joined (4-connected) to the frame; the paper starts at its
// edges, where the level steps away from it. All 0 when the page shows no background.
std::vector<std::uint8_t> scannerBackground(const Bitmap& grey)
{
    const int w = grey.width(), h = grey.height();
    std::vector<std::uint8_t> background(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    std::vector<int> frame;
    for (int x = 0; x < w; ++x) frame.push_back(grey.row(0)[x]), frame.push_back(grey.row(h - 1)[x]);
    for (int y = 1; y + 1 < h; ++y) frame.push_back(grey.row(y)[0]), frame.push_back(grey.row(y)[w - 1]);
    std::vector<int> dark;
    std::copy_if(frame.begin(), frame.end(), std::back_inserter(dark), [](int v) { return v < kLight; });
    if (dark.empty() || static_cast<double>(dark.size()) < kLeastBackgroundFrameShare * static_cast<double>(frame.size()))
        return background;
    std::nth_element(dark.begin(), dark.begin() + static_cast<std::ptrdiff_t>(dark.size() / 2), dark.end());
    const int level = dark[dark.size() / 2];
    std::vector<std::pair<int, int>> stack;
    const auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        auto& mark = background[static_cast<std::size_t>(y) * w + x];
        if (mark || std::abs(grey.row(y)[x] - level) > kBackgroundTolerance) return;
        mark = 1;
        stack.emplace_back(x, y);
    };
    for (int x = 0; x < w; ++x) visit(x, 0), visit(x, h - 1);
    for (int y = 0; y < h; ++y) visit(0, y), visit(w - 1, y);
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        visit(x + 1, y), visit(x - 1, y), visit(x, y + 1), visit(x, y - 1);
    }
    return background;
}

// The rows and columns of which more than half are paper, as many as the fullest row or column has;
// the whole page when there is no background.
PaperBox paperWithin(const std::vector<std::uint8_t>& background, int w, int h)
{
    std::vector<int> rows(static_cast<std::size_t>(h), 0), columns(static_cast<std::size_t>(w), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!background[static_cast<std::size_t>(y) * w + x]) ++rows[static_cast<std::size_t>(y)], ++columns[static_cast<std::size_t>(x)];
    const auto span = [](const std::vector<int>& counts) {
        const int half = *std::max_element(counts.begin(), counts.end()) / 2;
        const auto first = std::find_if(counts.begin(), counts.end(), [&](int c) { return c > half; });
        const auto last = std::find_if(counts.rbegin(), counts.rend(), [&](int c) { return c > half; });
        return std::pair{static_cast<int>(first - counts.begin()), static_cast<int>(counts.rend() - last)};
    };
    const auto [left, right] = span(columns);
    const auto [top, bottom] = span(rows);
    if (left >= right || top >= bottom) return {0, 0, w, h};
    return {left, top, right, bottom};
}

std::vector<std::uint8_t> croppedFlags(const std::vector<std::uint8_t>& flags, int w, const PaperBox& box)
{
    std::vector<std::uint8_t> result;
    result.reserve(static_cast<std::size_t>(box.right - box.left) * static_cast<std::size_t>(box.bottom - box.top));
    for (int y = box.top; y < box.bottom; ++y)
        result.insert(result.end(), flags.begin() + static_cast<std::ptrdiff_t>(y) * w + box.left,
                      flags.begin() + static_cast<std::ptrdiff_t>(y) * w + box.right);
    return result;
}

// The scanner's background becomes white, and so does every other dark area (4-connected) that touches
// the page's edge and lies wholly within margin pixels of it: a shadow along the paper's edge, a punched
// hole, a strip of the lid. A dark area reaching further in (a heading band, a photograph printed to the
// edge) is the page's content and stays as it is.
Bitmap edgesCleaned(Bitmap page, const std::vector<std::uint8_t>& background, int margin)
{
    const Bitmap grey = greyPage(page);
    const int w = page.width(), h = page.height(), channels = channelsOf(page);
    const auto whiten = [&](int x, int y) { std::fill_n(page.row(y) + x * channels, channels, std::uint8_t{255}); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (background[static_cast<std::size_t>(y) * w + x]) whiten(x, y);
    std::vector<std::uint8_t> seen(background);
    std::vector<std::pair<int, int>> stack, area;
    const auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        auto& mark = seen[static_cast<std::size_t>(y) * w + x];
        if (mark || grey.row(y)[x] >= kLight) return;
        mark = 1;
        stack.emplace_back(x, y);
    };
    const auto cleanFrom = [&](int x, int y) {
        visit(x, y);
        area.clear();
        bool isWithinMargin = true;
        while (!stack.empty()) {
            const auto [ax, ay] = stack.back();
            stack.pop_back();
            area.emplace_back(ax, ay);
            if (std::min({ax, ay, w - 1 - ax, h - 1 - ay}) >= margin) isWithinMargin = false;
            visit(ax + 1, ay), visit(ax - 1, ay), visit(ax, ay + 1), visit(ax, ay - 1);
        }
        if (isWithinMargin)
            for (const auto& [ax, ay] : area) whiten(ax, ay);
    };
    for (int x = 0; x < w; ++x) cleanFrom(x, 0), cleanFrom(x, h - 1);
    for (int y = 0; y < h; ++y) cleanFrom(0, y), cleanFrom(w - 1, y);
    return page;
}

// The paper's level is the commonest light grey; every level is scaled so that it becomes white, and what
// lies within sensitivity (percent of it) below it becomes white as well.
Bitmap backgroundRemoved(Bitmap page, int sensitivity)
{
    const auto counts = histogram(greyPage(page));
    const auto paper = std::max_element(counts.begin() + kLight, counts.end()) - counts.begin();
    const double cut = static_cast<double>(paper) * (1.0 - std::clamp(sensitivity, 0, 100) / 400.0);
    std::array<std::uint8_t, 256> levels{};
    for (int v = 0; v < 256; ++v)
        levels[static_cast<std::size_t>(v)] = v >= cut ? 255 : static_cast<std::uint8_t>(std::min(255.0, v * 255.0 / cut));
    const int bytes = page.width() * channelsOf(page);
    for (int y = 0; y < page.height(); ++y)
        for (int i = 0; i < bytes; ++i) page.row(y)[i] = levels[page.row(y)[i]];
    return page;
}

} // namespace

PaperBox paperBox(const Bitmap& grey)
{
    if (grey.width() == 0 || grey.height() == 0) return {};
    return paperWithin(scannerBackground(grey), grey.width(), grey.height());
}

Bitmap enhancePage(const Bitmap& page, const PageEnhancements& enhancements, const fs::path& workFile)
{
    const auto& e = enhancements;
    if (!e.orient && !e.straighten && !e.crop && !e.cleanEdges && !e.removeBackground) return page;
    Bitmap result = workingCopy(page);
    if (enhancements.orient) result = rotatePage(result, uprightTurn(result));
    if (enhancements.straighten) result = straightened(result, workFile);
    if (enhancements.crop || enhancements.cleanEdges) {
        // The background is found before the crop: what the crop leaves of it (the corners a turned
        // sheet uncovers) no longer reaches round the page's frame.
        std::vector<std::uint8_t> background = scannerBackground(greyPage(result));
        if (enhancements.crop) {
            const PaperBox box = paperWithin(background, result.width(), result.height());
            background = croppedFlags(background, result.width(), box);
            result = cropped(result, box);
        }
        if (enhancements.cleanEdges) {
            const double dpi = result.dpiX() > 0 ? result.dpiX() : kAssumedDpi;
            const int margin = static_cast<int>(std::lround(enhancements.edgeMarginMillimetres / kMillimetresPerInch * dpi));
            result = edgesCleaned(std::move(result), background, margin);
        }
    }
    if (enhancements.removeBackground) result = backgroundRemoved(std::move(result), enhancements.backgroundSensitivity);
    return result;
}

} // namespace kf::standins
