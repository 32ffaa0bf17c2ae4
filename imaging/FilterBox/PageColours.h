#pragma once
// A colour page's red and green, made only for the part of the page that is kept, once the steps on its
// blue (which the measurements read) have decided that part: read straight from the page's own pixels,
// they cost the filter two planes of the kept part instead of three more channels of the whole page.
#include "imaging/FilterBox/PageInfo.h"
#include "imaging/FilterBox/PixelStore.h"
#include "imaging/FilterBox/PlaneTurn.h"
#include "imaging/FilterBox/WorkingImage.h"

#include <memory>
#include <utility>

namespace kf::image {
class Bitmap;
}

namespace kf::filterbox {

// The columns and rows a crop box takes, as cropImage reads its two corners.
CanvasPart cropRegion(const CropBox& box);

class PageColours {
public:
    PageColours() = default;
    // Keeps page, a 24-bit bitmap, to read its red and green from.
    explicit PageColours(std::shared_ptr<const kf::image::Bitmap> page) : m_page(std::move(page)) {}

    // False for a page of one channel (grey or black and white), which has no red and green of its own.
    bool isColour() const { return m_page != nullptr; }

    // Red (channel 0) and green (channel 1) after the steps the blue went through: cut to first (its two
    // corners, in either order, as cropImage takes them), turned by turnDegrees as RotateImage turns it
    // (the corners a turn uncovers taking the level of the cut region's border in each channel), and cut
    // to kept, a part of the turned region. In store, in a buffer that keep does not use. Throws
    // HResultError.
    WorkingImage redAndGreen(const CropBox& first, double turnDegrees, const CanvasPart& kept, PixelStore& store,
                             const WorkingImage& keep) const;

    // Lets go of the page: a page held in memory may then be replaced where it lies.
    void release();

private:
    WorkingImage throughWholePlanes(const CropBox& first, double turnDegrees, const CanvasPart& kept) const;

    std::shared_ptr<const kf::image::Bitmap> m_page;
};

} // namespace kf::filterbox
