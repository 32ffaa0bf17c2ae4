/*
 * Turns a scan record and a work area into the pixel geometry of the progress dialog, and page
 * counters into its title texts. ArrangeProgress picks a whole number of scan pixels per thumbnail
 * pixel and derives each rectangle from it. PageThumbnailSize then reads that arrangement each
 * time the page has grown. A pixelStep of 0 links the two: it means no thumbnails, and the size
 * comes back empty.
 */
#include "scan/ProgressLayout.h"

#include <algorithm>
#include <cmath>

namespace kf::scan {
namespace {

LONG truncated(double value) { return static_cast<LONG>(std::trunc(value)); }

} // namespace

ProgressArrangement ArrangeProgress(const _KFSCANINFO& record, const std::optional<kf::ui::Rect>& workArea,
                                    kf::ui::Point frontTopLeft, kf::ui::Size cancelSize)
{
    ProgressArrangement a;
    const LONG evenWidth = record.WidthPixels - (record.WidthPixels % 2 != 0 ? 1 : 0);
    a.scanRect = {record.Window.xPos, record.Window.yPos, record.Window.xPos + evenWidth, record.Window.yExtent};
    a.sideBySide = record.Duplex != 0;
    const double w = a.scanRect.width();
    const double h = a.scanRect.height();
    // A record without a size or resolution has no thumbnails: every scale below would divide by zero.
    if (!workArea || w <= 0 || h <= 0 || record.Xresolution <= 0 || record.WidthPixels <= 0) return a;

    // A 2550 × 3300 page at 300 dpi on a 1920 × 1040 work area gets scale 374.4 / 3300, so 289 ×
    // 374.
    double scale = 0;
    if (h > w)
        scale = 0.36 * workArea->height() / h;
    else if (record.Duplex >= 1)
        scale = 0.5 * workArea->width() / (2 * w);
    else
        scale = 0.36 * workArea->width() / w;
    LONG height = truncated(scale * h + 0.5);
    LONG width = truncated(scale * w + 0.5);
    if (width <= 0) return a;

    const std::int64_t pixels = record.WidthPixels;
    const LONG p = truncated(static_cast<double>(pixels) * 100 / (static_cast<double>(record.Xresolution) * width) + 0.5);
    if (p != 0) {
        // Fits the width to a whole p, the resolution divisor. In the example p is 3, and 2550 ×
        // 100 / (300 × 3) gives 283, so the size shrinks to 283 × 366.
        const double r = std::min(1.0, static_cast<double>(pixels * 100 / (static_cast<std::int64_t>(record.Xresolution) * p)) / width);
        height = truncated(height * r + 0.5);
        width = truncated(r * width + 0.5);
    }
    if (width <= 0) return a;
    LONG step = static_cast<LONG>(pixels / width);
    // A page narrower than its thumbnail would give step 0, which stands for no thumbnails and
    // would divide by zero below.
    if (step == 0) step = 1;
    a.pixelStep = step;
    // Sized from the step, not from width, so that each thumbnail pixel stands for step scan
    // pixels: 2550.5 / 9 gives 283.
    a.thumbWidth = truncated((w + 0.5) / step);
    a.thumbHeight = truncated((h + 0.5) / step);

    a.resized = true;
    a.front = kf::ui::Rect::fromSize(frontTopLeft.x, frontTopLeft.y, a.thumbWidth, a.thumbHeight);
    if (a.sideBySide) {
        a.back = kf::ui::Rect::fromSize(a.front.right + 3, a.front.top, a.thumbWidth, a.thumbHeight);
        a.dialogSize = {2 * a.thumbWidth + 16, a.thumbHeight + 56};
    } else {
        a.dialogSize = {a.thumbWidth + 11, a.thumbHeight + 56};
    }
    a.cancel = kf::ui::Rect::fromSize(a.dialogSize.cx / 2 - cancelSize.cx / 2, a.dialogSize.cy - cancelSize.cy - 26, cancelSize.cx,
                                      cancelSize.cy);
    a.position = {workArea->right / 2 - a.dialogSize.cx / 2, workArea->bottom / 2 - a.dialogSize.cy / 2};
    return a;
}

kf::ui::Size PageThumbnailSize(std::uint32_t width, std::uint32_t height, std::uint32_t expectedLines,
                               const ProgressArrangement& a)
{
    if (a.pixelStep == 0 || width == 0 || height == 0) return {};
    const auto rw = static_cast<std::uint32_t>(a.scanRect.width());
    auto rh = static_cast<std::uint32_t>(a.scanRect.height());
    const std::uint32_t lines = expectedLines;
    // A scan a few lines short of what the device announced counts as complete.
    if (lines > rh && lines - rh < 5) rh = lines;
    // Products before quotients: a page as wide as the window must come out at exactly the thumbnail's width.
    const double tw = a.thumbWidth, th = a.thumbHeight;
    // The page fits the window: with a thumbnail 283 wide for 2550 pixels, 1650 lines are drawn
    // 283 × 183.
    if (width <= rw && rh >= lines) {
        const LONG w = truncated(tw * width / rw);
        return {w, truncated(static_cast<double>(w) * height / width)};
    }
    if (width > rw || (width == rw && rh < lines)) return {a.thumbWidth, truncated(tw * height / width)};
    if (lines == 0) return {};
    // Left over is a page narrower than the window with more announced lines than the window has:
    // it takes the full height, and its width follows from lines.
    return {truncated(th * width / lines), a.thumbHeight};
}

std::string PageTitle(const std::string& name, const std::string& pageText, DWORD number, bool duplex)
{
    std::string title = name + " " + pageText + " " + std::to_string(number);
    // Added in 64 bits, so the highest DWORD does not wrap to 0.
    if (duplex) title += "-" + std::to_string(static_cast<std::uint64_t>(number) + 1);
    return title;
}

std::string ActivityTitle(const std::string& name, const std::string& scanningText, LONG total, LONG done)
{
    // total must not be 0. The fraction is dropped: 3 of 8 gives 37%.
    const std::int64_t percent = static_cast<std::int64_t>(done) * 100 / total;
    return name + " " + scanningText + " - " + std::to_string(percent) + "%";
}

} // namespace kf::scan
