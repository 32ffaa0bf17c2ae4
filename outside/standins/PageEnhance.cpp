#include "outside/standins/PageEnhance.h"

#include "imaging/FilterBox/StraightenFile.h"
#include "outside/standins/PageWork.h"
#include "platform/core/HResult.h"
#include "platform/image/Bmp.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/ImageFile.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace kf::standins {
namespace {

namespace fs = std::filesystem;
using kf::image::RowOrder;

constexpr int kLight = 128;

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

// Dark pixels joined (4-connected) to the page's edge become white.
Bitmap edgesCleaned(Bitmap page)
{
    const Bitmap grey = greyPage(page);
    const int w = page.width(), h = page.height(), channels = channelsOf(page);
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(w) * h, 0);
    std::vector<std::pair<int, int>> stack;
    const auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        auto& mark = seen[static_cast<std::size_t>(y) * w + x];
        if (mark || grey.row(y)[x] >= kLight) return;
        mark = 1;
        stack.emplace_back(x, y);
    };
    for (int x = 0; x < w; ++x) visit(x, 0), visit(x, h - 1);
    for (int y = 0; y < h; ++y) visit(0, y), visit(w - 1, y);
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        std::fill_n(page.row(y) + x * channels, channels, std::uint8_t{255});
        visit(x + 1, y), visit(x - 1, y), visit(x, y + 1), visit(x, y - 1);
    }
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
    const int w = grey.width(), h = grey.height();
    std::vector<int> rows(static_cast<std::size_t>(h), 0), columns(static_cast<std::size_t>(w), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (grey.row(y)[x] >= kLight) ++rows[static_cast<std::size_t>(y)], ++columns[static_cast<std::size_t>(x)];
    const auto span = [](const std::vector<int>& counts) {
        const int half = *std::max_element(counts.begin(), counts.end()) / 2;
        const auto first = std::find_if(counts.begin(), counts.end(), [&](int c) { return c > half; });
        const auto last = std::find_if(counts.rbegin(), counts.rend(), [&](int c) { return c > half; });
        return std::pair{static_cast<int>(first - counts.begin()), static_cast<int>(counts.rend() - last)};
    };
    if (w == 0 || h == 0) return {};
    const auto [left, right] = span(columns);
    const auto [top, bottom] = span(rows);
    if (left >= right || top >= bottom) return {0, 0, w, h};
    return {left, top, right, bottom};
}

Bitmap enhancePage(const Bitmap& page, const PageEnhancements& enhancements, const fs::path& workFile)
{
    const auto& e = enhancements;
    if (!e.orient && !e.straighten && !e.crop && !e.cleanEdges && !e.removeBackground) return page;
    Bitmap result = workingCopy(page);
    if (enhancements.orient) result = rotatePage(result, uprightTurn(result));
    if (enhancements.straighten) result = straightened(result, workFile);
    if (enhancements.crop) result = cropped(result, paperBox(greyPage(result)));
    if (enhancements.cleanEdges) result = edgesCleaned(std::move(result));
    if (enhancements.removeBackground) result = backgroundRemoved(std::move(result), enhancements.backgroundSensitivity);
    return result;
}

} // namespace kf::standins
