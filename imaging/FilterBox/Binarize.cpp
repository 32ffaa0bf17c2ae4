#include "imaging/FilterBox/Binarize.h"

#include "imaging/FilterBox/CImgLibrary.h"

#include <algorithm>
#include <array>

namespace kf::filterbox {
namespace {

// The bits of the last byte that lie beyond the width, all set.
std::uint8_t trailingBits(int width)
{
    const int used = width % 8;
    return used == 0 ? 0 : static_cast<std::uint8_t>(0xFF >> used);
}

void setTrailingBits(BitImage& bits, int y)
{
    if (const auto mask = trailingBits(bits.width)) bits.row(y)[bits.rowBytes - 1] |= mask;
}

struct Neighbour { int row; int column; int weight; };
// The Stucki weights in the order they are applied: rows counted down from the pixel's row, columns from
// the pixel's column. The error reaches only pixels not yet binarized.
constexpr std::array<Neighbour, 12> kStucki = {{
    {2, 2, 1}, {2, 1, 2}, {2, 0, 4}, {2, -1, 2}, {2, -2, 1},
    {1, 2, 2}, {1, 1, 4}, {1, 0, 8}, {1, -1, 4}, {1, -2, 2},
    {0, 2, 4}, {0, 1, 8},
}};

} // namespace

void BitImage::reset(int newWidth, int newHeight)
{
    width = std::max(newWidth, 0);
    height = std::max(newHeight, 0);
    rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    bits.assign(rowBytes * static_cast<std::size_t>(height), 0xFF);
}

void ThresholdAbove(const WorkingImage& image, BitImage& bits, int level)
{
    runImageStep("ThresholdAbove", {}, [&] {
        bits.reset(image.width(), image.height());
        for (int y = 0; y < bits.height; ++y) {
            std::uint8_t* out = bits.row(y);
            std::fill(out, out + bits.rowBytes, 0);
            const unsigned char* in = image.data(0, y, 0, 0);
            for (int x = 0; x < bits.width; ++x)
                if (in[x] > level) out[x / 8] = static_cast<std::uint8_t>(out[x / 8] | (0x80 >> (x % 8)));
            setTrailingBits(bits, y);
        }
    });
}

void ClearBelow(const WorkingImage& image, BitImage& bits, int level)
{
    const int width = std::min(bits.width, image.width());
    const int height = std::min(bits.height, image.height());
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = bits.row(y);
        const unsigned char* in = image.data(0, y, 0, 0);
        for (int x = 0; x < width; ++x)
            if (in[x] < level) out[x / 8] = static_cast<std::uint8_t>(out[x / 8] & ~(0x80 >> (x % 8)));
    }
}

void DiffuseStucki(const WorkingImage& image, BitImage& bits)
{
    runImageStep("DiffuseStucki", {}, [&] {
        const int width = image.width();
        const int height = image.height();
        bits.reset(width, height - 2);
        // Three rows of the image with two spare bytes on each side, which take the error that falls
        // outside the row and are never output. rows[0] is the newest row, rows[2] the one binarized.
        const std::size_t span = static_cast<std::size_t>(width) + 4;
        std::vector<std::uint8_t> buffer(3 * span, 0);
        std::array<std::uint8_t*, 3> rows = {buffer.data(), buffer.data() + span, buffer.data() + 2 * span};
        for (int i = 0; i < height; ++i) {
            std::copy_n(image.data(0, i, 0, 0), width, rows[0] + 2);
            if (i >= 2) {
                std::uint8_t* out = bits.row(i - 2);
                std::fill(out, out + bits.rowBytes, 0);
                for (int x = 0; x < width; ++x) {
                    const int s = rows[2][x + 2];
                    int error = s;
                    if (s >= 128) {
                        out[x / 8] = static_cast<std::uint8_t>(out[x / 8] | (0x80 >> (x % 8)));
                        error = s - 255;
                    }
                    for (const auto& n : kStucki) {
                        std::uint8_t& target = rows[2 - n.row][x + 2 + n.column];
                        target = static_cast<std::uint8_t>(std::clamp(target + error * n.weight / 42, 0, 255));
                    }
                }
                setTrailingBits(bits, i - 2);
            }
            // The rows move down one; the oldest row's buffer takes the next image row.
            std::uint8_t* const oldest = rows[2];
            rows[2] = rows[1];
            rows[1] = rows[0];
            rows[0] = oldest;
        }
    });
}

} // namespace kf::filterbox
