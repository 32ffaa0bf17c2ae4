/*
 * Builds the red and green planes of a page's kept part from its interleaved 24-bit pixels,
 * repeating the crop, turn and second crop that the blue went through. The request first becomes a
 * region of the page and a canvas size, and these choose the route: a direct copy, a bilinear turn
 * read straight from the page, or whole planes sent through the image library. The planes must be
 * asked for before release, since each route reads the held page.
 */
#include "imaging/FilterBox/PageColours.h"

#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/DeskewImage.h"
#include "platform/image/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kf::filterbox {
namespace {

// Subtracting the offset, known by then to be non-negative, avoids the overflow that left + width
// could cause. In a width of 100, a part at 90 with 10 columns passes (10 <= 100 - 90), one with
// 11 does not.
bool isInside(const CanvasPart& part, int width, int height)
{
    return part.left >= 0 && part.top >= 0 && part.width <= width - part.left && part.height <= height - part.top;
}

// The difference of two row addresses is signed, so it follows the rows in whichever direction
// they lie. A page of one row has no second address, so its stride stands in.
std::ptrdiff_t rowStepOf(const kf::image::Bitmap& page)
{
    return page.height() > 1 ? page.row(1) - page.row(0) : static_cast<std::ptrdiff_t>(page.stride());
}

} // namespace

CanvasPart cropRegion(const CropBox& box)
{
    // Both ends belong to the box, and a negative Width or Height is put in order first: X 10 with
    // Width -4 gives left 6, right 10 and 5 columns.
    const LONG left = std::min(box.X, box.X + box.Width), right = std::max(box.X, box.X + box.Width);
    const LONG top = std::min(box.Y, box.Y + box.Height), bottom = std::max(box.Y, box.Y + box.Height);
    return {left, top, right - left + 1, bottom - top + 1};
}

void PageColours::release() { m_page.reset(); }

WorkingImage PageColours::redAndGreen(const CropBox& first, double turnDegrees, const CanvasPart& kept, PixelStore& store,
                                      const WorkingImage& keep) const
{
    return runImageStep("RotateImage", {}, [&] {
        const kf::image::Bitmap& page = *m_page;
        const CanvasPart region = cropRegion(first);
        // RotateImage's rule: a multiple of 90 degrees turns pixel for pixel, 0 not at all.
        const double turns = static_cast<float>(turnDegrees) / 90.0;
        const bool isTurned = turns != std::floor(turns);
        // A quarter turn gets the unswapped size here, which does not matter: it goes to
        // throughWholePlanes whatever the canvas.
        const CanvasSize canvas = isTurned ? turnedSize(region.width, region.height, turnDegrees) : CanvasSize{region.width, region.height};
        // A region reaching past the page (a back page cut by its front's box) reads 0 there, as a crop
        // does, and quarter turns are the image library's: both go through whole planes, as the blue did.
        if (!isInside(region, page.width(), page.height()) || !isInside(kept, canvas.width, canvas.height) || (!isTurned && turns != 0))
            return throughWholePlanes(first, turnDegrees, kept);

        // Passing keep makes the store use its other buffer, so that image stays intact. The new
        // samples are undefined until the copy or the turn below writes them.
        WorkingImage planes = store.take(kept.width, kept.height, 2, &keep);
        unsigned char* red = planes.data();
        unsigned char* green = red + static_cast<std::size_t>(kept.width) * static_cast<std::size_t>(kept.height);
        const std::ptrdiff_t rowStep = rowStepOf(page);
        const unsigned char* blue = page.row(region.top) + 3 * static_cast<std::ptrdiff_t>(region.left);  // blue, green, red
        if (!isTurned) {
            for (int y = 0; y < kept.height; ++y) {
                // kept counts from the region's corner, not the page's: region.top 10, kept.top 5
                // and y 2 read page row 17.
                const unsigned char* in = blue + (kept.top + y) * rowStep + 3 * static_cast<std::ptrdiff_t>(kept.left);
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(kept.width);
                for (int x = 0; x < kept.width; ++x) {
                    green[at + static_cast<std::size_t>(x)] = in[3 * x + 1];
                    red[at + static_cast<std::size_t>(x)] = in[3 * x + 2];
                }
            }
            return planes;
        }
        const PlaneLayout layout{region.width, region.height, 3, rowStep};
        // Each channel's fill is measured on the border of the whole cut region, so it does not
        // change with the part that is kept.
        const PlaneToTurn turned[] = {
            {blue + 2, borderLevel(blue + 2, layout), red, kept.width},
            {blue + 1, borderLevel(blue + 1, layout), green, kept.width},
        };
        turnPlanes(turned, layout, turnDegrees, kept);
        return planes;
    });
}

WorkingImage PageColours::throughWholePlanes(const CropBox& first, double turnDegrees, const CanvasPart& kept) const
{
    const kf::image::Bitmap& page = *m_page;
    WorkingImage planes(static_cast<unsigned>(page.width()), static_cast<unsigned>(page.height()), 1, 2);
    for (int y = 0; y < page.height(); ++y) {
        const unsigned char* in = page.row(y);
        unsigned char* red = planes.data(0, static_cast<unsigned>(y), 0, 0);
        unsigned char* green = planes.data(0, static_cast<unsigned>(y), 0, 1);
        for (int x = 0; x < page.width(); ++x) {
            green[x] = in[3 * x + 1];
            red[x] = in[3 * x + 2];
        }
    }
    cropImage(planes, first.X, first.Y, first.X + first.Width, first.Y + first.Height);
    // The border levels must be taken after the first crop, as they describe the cut region. An
    // angle that single precision rounds to 0 skips the turn.
    if (static_cast<float>(turnDegrees) != 0) RotateImage(planes, turnDegrees, borderLevels(planes), nullptr);
    cropImage(planes, kept.left, kept.top, kept.left + kept.width - 1, kept.top + kept.height - 1);
    return planes;
}

} // namespace kf::filterbox
