/*
 * Blackens or colours the configured areas of a page bitmap on disk. ApplyRegionFill picks the
 * lists by file name, reads the bitmap, lets fillAreas paint in memory and writes the file back if
 * an area was painted. Its answer decides whether the page may be delivered, so a failure is
 * logged and returned as false.
 */
#include "scan/RegionFill.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/Bmp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kf::scan {
namespace {

namespace fs = std::filesystem;

// Thousandths of an inch to pixels, in 64 bits so the product cannot overflow: 1500 at 300 dpi
// gives 450.
LONG scaled(LONG value, LONG dpi) { return static_cast<LONG>(static_cast<std::int64_t>(value) * dpi / 1000); }

// Fills the areas that lie on the bitmap; answers how many were filled.
int fillAreas(kf::image::Bitmap& bitmap, const std::vector<RedactionArea>& areas, DWORD colour)
{
    const LONG xDpi = static_cast<LONG>(std::lround(bitmap.dpiX())), yDpi = static_cast<LONG>(std::lround(bitmap.dpiY()));
    const std::uint8_t low = static_cast<std::uint8_t>(colour & 0xFF);
    // The colour holds red in its lowest byte, while bitmap rows store blue first: 0x0000FF
    // becomes 0, 0, 255.
    const std::uint8_t bgr[3] = {static_cast<std::uint8_t>(colour >> 16 & 0xFF), static_cast<std::uint8_t>(colour >> 8 & 0xFF), low};
    int filled = 0;
    for (const RedactionArea& area : areas) {
        const LONG left = scaled(area.left, xDpi), right = std::min<LONG>(scaled(area.right, xDpi), bitmap.width());
        const LONG top = scaled(area.top, yDpi), bottom = std::min<LONG>(scaled(area.bottom, yDpi), bitmap.height());
        if (left < 0 || top < 0 || left >= right || top >= bottom) continue;
        for (LONG y = top; y < bottom; ++y) {
            std::uint8_t* row = bitmap.row(static_cast<int>(y));
            switch (bitmap.bitsPerPixel()) {
            case 24:
                for (LONG x = left; x < right; ++x) std::memcpy(row + 3 * x, bgr, 3);
                break;
            case 8:
                std::fill(row + left, row + right, low);
                break;
            case 1:
                // Rounds outwards to whole bytes: left 10 and right 17 fill bytes 1 and 2, which
                // are pixels 8 to 23.
                std::fill(row + left / 8, row + (right - 1) / 8 + 1, low);
                break;
            }
        }
        ++filled;
    }
    return filled;
}

} // namespace

bool ApplyRegionFill(const RedactionList& list, const fs::path& page)
{
    const std::string name = page.filename().string();
    const bool front = !list.front.empty() && name.find("F.") != std::string::npos;
    const bool back = !list.back.empty() && name.find("B.") != std::string::npos;
    // A page without areas for its side is left unopened, so a compressed page passes here too.
    if (!front && !back) return true;
    try {
        if (name.find(".JPG") != std::string::npos || name.find(".TIF") != std::string::npos)
            throw kf::core::HResultError(E_INVALIDARG, "a compressed page cannot be filled");
        kf::image::Bitmap bitmap = kf::image::readBmp(page);
        const int depth = bitmap.bitsPerPixel();
        // fillAreas has no case for other depths and would still count their areas as filled, so
        // they are refused first.
        if (depth != 1 && depth != 8 && depth != 24)
            throw kf::core::HResultError(E_INVALIDARG, "a page of " + std::to_string(depth) + " bits cannot be filled");
        int filled = 0;
        if (front) filled += fillAreas(bitmap, list.front, list.fillColour);
        if (back) filled += fillAreas(bitmap, list.back, list.fillColour);
        if (filled > 0) kf::image::writeBmp(page, bitmap, bitmap.rowOrder());
        return true;
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("the redaction areas of " + page.string() + " are not filled: " + e.what() +
                             "; the page is not delivered");
        return false;
    }
}

} // namespace kf::scan
