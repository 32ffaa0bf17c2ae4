#include "platform/sane/SanePixels.h"

#include <bit>
#include <cstring>
#include <utility>

namespace kf::sane {

void swapRedAndBlue(std::uint8_t* pixels, int width)
{
    // Red and blue trade places four pixels at a time, in a 64-bit and a 32-bit word (bytes R0 G0 B0 R1
    // G1 B1 R2 G2 and B2 R3 G3 B3): a byte at a time this loop took a third of a scan's time. The words
    // of one group do not overlap the next group's, so no load waits on a store it half covers. The last
    // pixels go a byte at a time, and so does every pixel on a big-endian machine, where the masks
    // would name other bytes.
    int x = 0;
    for (; std::endian::native == std::endian::little && width - x >= 4; x += 4, pixels += 12) {
        std::uint64_t low;
        std::uint32_t high;
        std::memcpy(&low, pixels, sizeof low);
        std::memcpy(&high, pixels + 8, sizeof high);
        const std::uint64_t newLow = (low & 0xFF0000FF0000FF00ull) | ((low >> 16) & 0x00000000FF0000FFull) |
                                     ((low << 16) & 0x0000FF0000FF0000ull) | (static_cast<std::uint64_t>(high & 0xFFu) << 48);
        const std::uint32_t newHigh = (high & 0x00FF0000u) | static_cast<std::uint32_t>((low >> 48) & 0xFFu) |
                                      ((high >> 16) & 0x0000FF00u) | ((high << 16) & 0xFF000000u);
        std::memcpy(pixels, &newLow, sizeof newLow);
        std::memcpy(pixels + 8, &newHigh, sizeof newHigh);
    }
    for (; x < width; ++x, pixels += 3) std::swap(pixels[0], pixels[2]);
}

} // namespace kf::sane
