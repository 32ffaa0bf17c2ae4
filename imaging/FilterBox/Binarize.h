#pragma once
// Binarization of the working image for 1-bit output: a fixed threshold, a clearing below a level, and
// Stucki error diffusion. Each reads channel 0 of the image; each throws HResultError(E_OUTOFMEMORY) when
// the bit image cannot be had.
#include "imaging/FilterBox/WorkingImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kf::filterbox {

// A 1-bit image: (width + 7) / 8 bytes per row, the leftmost pixel in the most significant bit, a set bit
// white. The bits of a row's last byte beyond the width are set.
struct BitImage {
    int width = 0;
    int height = 0;
    std::size_t rowBytes = 0;
    std::vector<std::uint8_t> bits;

    // A white image of this size (every bit set).
    void reset(int newWidth, int newHeight);
    std::uint8_t* row(int y) { return bits.data() + static_cast<std::size_t>(y) * rowBytes; }
    const std::uint8_t* row(int y) const { return bits.data() + static_cast<std::size_t>(y) * rowBytes; }
    bool isWhite(int x, int y) const { return (row(y)[x / 8] & (0x80 >> (x % 8))) != 0; }
};

// bits becomes the image's size; a pixel is white when its sample exceeds level, black otherwise.
void ThresholdAbove(const WorkingImage& image, BitImage& bits, int level);
// Makes black every pixel of bits whose sample (same row and column of image) is below level.
void ClearBelow(const WorkingImage& image, BitImage& bits, int level);
// bits becomes the Stucki error diffusion of the image, two rows shorter: bit row r holds image row r, and
// the image's last two rows are not produced (an image of fewer than three rows gives no row).
void DiffuseStucki(const WorkingImage& image, BitImage& bits);

} // namespace kf::filterbox
