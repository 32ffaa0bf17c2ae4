#include "links/devices/PageLayout.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kf::links::devices {
namespace {

// Products are formed in 64 bits and must come back into 32: a result that does not fit fails the page
// rather than wrapping around.
std::optional<std::int32_t> muldiv(std::int64_t a, std::int64_t b, std::int64_t divisor)
{
    const std::int64_t value = a * b / divisor;
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Upright: height over width, as an integer quotient, is at least 1 (a square is upright). A width of 0
// (under a hundredth of an inch) counts as upright too.
bool isUpright(std::int32_t width, std::int32_t height) { return width <= 0 || height / width >= 1; }

} // namespace

std::optional<kf::print::PagePlacement> layoutPage(const ImageGeometry& image, const PageGeometry& page,
                                                   const LayoutOptions& options)
{
    ImageGeometry im = image;
    if (im.RX == 0 || im.RY == 0 || page.DX == 0 || page.DY == 0) return std::nullopt;

    kf::print::PagePlacement placement;
    if (options.AutoRotate) {
        const auto iw = muldiv(im.W, 100, im.RX), ih = muldiv(im.H, 100, im.RY);
        const auto pw = muldiv(page.PW, 100, page.DX), ph = muldiv(page.PH, 100, page.DY);
        if (!iw || !ih || !pw || !ph) return std::nullopt;
        if (isUpright(*pw, *ph) != isUpright(*iw, *ih)) {
            std::swap(im.W, im.H);
            std::swap(im.RX, im.RY);
            placement.turnClockwise = true;
        }
    }

    auto w = muldiv(page.DX, im.W, im.RX), h = muldiv(page.DY, im.H, im.RY);
    if (!w || !h) return std::nullopt;
    if (!options.ActualSize) {
        std::int32_t sx = 1000, sy = 1000;
        const std::int32_t printableHeight = page.PH - 2 * page.OY, printableWidth = page.PW - 2 * page.OX;
        if (*h > 0 && *h > printableHeight) sy = *muldiv(printableHeight, 1000, *h);
        if (*w > 0 && *w > printableWidth) sx = *muldiv(printableWidth, 1000, *w);
        if (options.MaintainAspect) sx = sy = std::min(sx, sy);
        h = muldiv(sy, *h, 1000);
        w = muldiv(sx, *w, 1000);
        if (!w || !h) return std::nullopt;
    }

    placement.width = *w;
    placement.height = *h;
    placement.x = page.OX;
    placement.y = page.OY;
    if (options.Center2Page) {
        placement.x = (page.PW - *w - 2 * page.OX) / 2;
        placement.y = (page.PH - *h - 2 * page.OY) / 2;
    }
    return placement;
}

} // namespace kf::links::devices
