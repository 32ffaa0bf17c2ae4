// The preview's layout and line reduction.
#include "tray/ProgressPreview.h"

#include <algorithm>
#include <cmath>

namespace kf::tray {

namespace {

// Floating point to integer: add 0.5 and truncate toward zero.
LONG convert(double value) { return static_cast<LONG>(value + 0.5); }

} // namespace

LONG LineBytes(LONG widthPixels, LONG dataType)
{
    // Bitonal lines are rounded up to whole bytes, so 17 pixels need (17 + 7) / 8 = 3.
    // LayoutPreview takes the 0 as the sign of a type it must refuse.
    switch (dataType) {
    case KFSCANMODE_BITONAL: return (widthPixels + 7) / 8;
    case KFSCANMODE_GREY: return widthPixels;
    case KFSCANMODE_COLOR: return widthPixels * 3;
    default: return 0;
    }
}

// For each pane pixel, sums a box of factor columns by the given lines and divides by the pixels
// counted. The caller provides room for paneWidth entries in out.
std::uint64_t ReducePaneLine(const std::uint8_t* data, LONG lines, const PreviewFormat& f, std::uint32_t* out)
{
    std::uint64_t black = 0;
    for (LONG x = 0; x < f.paneWidth; ++x) {
        const LONG first = x * f.factor;
        // The last box may reach past the image: with 10 pixels and factor 4, box 2 starts at 8
        // and is cut from 12 to 10, so it averages two columns.
        const LONG last = std::min(first + f.factor, f.widthPixels);
        std::uint32_t r = 0, g = 0, b = 0, count = 0;
        for (LONG line = 0; line < lines; ++line) {
            const std::uint8_t* row = data + static_cast<std::size_t>(line) * static_cast<std::size_t>(f.widthBytes);
            for (LONG px = first; px < last; ++px) {
                switch (f.dataType) {
                case KFSCANMODE_BITONAL: {
                    const bool white = (row[px >> 3] >> (7 - (px & 7))) & 1;
                    const std::uint32_t v = white ? 255 : 0;
                    if (!white) ++black;
                    r += v; g += v; b += v;
                    break;
                }
                case KFSCANMODE_GREY: r += row[px]; g += row[px]; b += row[px]; break;
                default: {
                    const std::uint8_t* p = row + 3 * static_cast<std::size_t>(px);
                    r += p[0]; g += p[1]; b += p[2];
                    break;
                }
                }
                ++count;
            }
        }
        // A box wholly beyond the right edge, or a call with no lines, has nothing to average; it
        // becomes white, which also keeps the division below from a zero divisor.
        if (count == 0) {
            out[x] = 0xFFFFFF;
            continue;
        }
        out[x] = ((r / count) << 16) | ((g / count) << 8) | (b / count);
    }
    return black;
}

std::optional<PreviewLayout> LayoutPreview(const _KFSCANINFO& info, const std::optional<kf::ui::Rect>& workArea,
                                           std::string* refusal)
{
    auto refuse = [refusal](const char* why) -> std::optional<PreviewLayout> {
        if (refusal) *refusal = why;
        return std::nullopt;
    };
    if (info.WidthPixels < 1) return refuse("the width in pixels is below 1");
    if (info.Xresolution < 1) return refuse("the resolution is below 1");
    if (info.WidthBytes < 1) return refuse("the line length is below 1");
    const LONG need = LineBytes(info.WidthPixels, info.DataType);
    if (need == 0) return refuse("the data type is not bitonal, grey or colour");
    if (info.WidthBytes < need) return refuse("a line is shorter than its pixels need");
    if (!workArea) return refuse("there is no work area to place it in");

    kf::ui::Rect w{info.Window.xPos, info.Window.yPos, info.Window.xPos + info.WidthPixels, info.Window.yExtent};
    // The width is made even by dropping the last column; a window one pixel wide becomes empty
    // and is refused below.
    if (w.width() % 2 != 0) --w.right;
    const LONG width = w.width();
    const LONG height = w.height();
    if (width < 1 || height < 1) return refuse("the image window is empty");

    const kf::ui::Rect& a = *workArea;
    const bool duplex = info.Duplex != 0;
    double s = 0;
    // Portrait pages are fitted by height, duplex or not; only square or wider pages look at the
    // duplex flag. A duplex page 1600 wide on a work area 1920 wide gets 0.5 * 1920 / 3200 = 0.3,
    // a pane of 480.
    if (height > width) s = 0.36 * a.height() / height;
    else if (duplex) s = 0.5 * a.width() / (2.0 * width);
    else s = 0.36 * a.width() / width;
    LONG paneWidth = convert(width * s);
    LONG paneHeight = convert(height * s);
    if (paneWidth < 1) return refuse("the pane would have no width");
    const LONG q = convert(info.WidthPixels * 100.0 / (static_cast<double>(info.Xresolution) * paneWidth));
    // This step can only shrink the pane. For 2480 pixels at resolution 300 and a pane of 310,
    // 2.67 rounds to q = 3, whole is 248000 / 900 = 275, and the pane becomes 275 wide. A q of 0
    // skips it, as q is a divisor.
    if (q != 0) {
        const long long whole = static_cast<long long>(info.WidthPixels) * 100 / (static_cast<long long>(info.Xresolution) * q);
        s = std::min(1.0, static_cast<double>(whole) / paneWidth);
        paneWidth = convert(paneWidth * s);
        paneHeight = convert(paneHeight * s);
    }
    if (paneWidth < 1) return refuse("the pane would have no width");

    PreviewLayout layout;
    layout.duplex = duplex;
    // The factor is rounded down to a whole number, so the final pane is computed anew from it and
    // can exceed the estimate: 2480 / 265 gives 9, and 2480 / 9 gives 276 columns.
    layout.factor = std::max<LONG>(1, info.WidthPixels / paneWidth);
    // Rounded once: rounding (size + 0.5) / Factor again would give a pane one line and one column larger
    // than the page when Factor divides it, so the last row would never be drawn and the side never end.
    layout.paneWidth = convert(static_cast<double>(width) / layout.factor);
    layout.paneLines = convert(static_cast<double>(height) / layout.factor);
    if (layout.paneWidth < 1 || layout.paneLines < 1) return refuse("the pane would have no area");
    layout.dialog = duplex ? kf::ui::Size{2 * layout.paneWidth + 16, layout.paneLines + 56}
                           : kf::ui::Size{layout.paneWidth + 11, layout.paneLines + 56};
    layout.position = {a.right / 2 - layout.dialog.cx / 2, a.bottom / 2 - layout.dialog.cy / 2};
    return layout;
}

} // namespace kf::tray
