// Area averaging against means worked out here from the samples each test picture was made of: whole
// reduction factors give the rounded mean of each block exactly, other ratios stay within a level of it.
#include "platform/image/Resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace kf::image;

namespace {

// A picture of the given depth and the grey or blue-green-red samples it stands for, one or three a pixel.
struct Picture {
    Bitmap bitmap;
    int channels = 0;
    // Row by row from the top, channels side by side, as makePicture pushes them. In a colour
    // picture 5 wide, sample(2, 1, 1) is at (1 * 5 + 2) * 3 + 1 = 22.
    std::vector<int> samples;
    int sample(int x, int y, int c) const { return samples[static_cast<std::size_t>((y * bitmap.width() + x) * channels + c)]; }
};

// Pseudo-random bytes, the same in every run.
class Bytes {
public:
    std::uint8_t next()
    {
        // The multiplication wraps modulo 2^32, which is defined for unsigned arithmetic. The byte
        // comes from bits 16 to 23, as the low bits of such a generator repeat after a few steps.
        m_state = m_state * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(m_state >> 16);
    }

private:
    std::uint32_t m_state = 2026;
};

// Each sample goes both into the bitmap's rows and into the sample list, so the expected means
// never depend on reading the pixel format back. The generator is local and starts from the same
// state, so a case gives the same picture whatever cases ran before it.
Picture makePicture(int width, int height, int bits, bool colourPalette, RowOrder order)
{
    Bytes random;
    Picture picture{Bitmap(width, height, bits, order), 0, {}};
    Bitmap& bitmap = picture.bitmap;
    bitmap.setResolution(300, 300);
    Palette palette;
    if (colourPalette) {
        for (int i = 0; i < 256; ++i) palette.push_back({random.next(), random.next(), random.next(), 0});
        bitmap.setPalette(palette);
    }
    // Also the channel count the result must have: one comes back as 8 bits, three as 24.
    picture.channels = bits == 1 || (bits == 8 && !colourPalette) ? 1 : 3;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.row(y);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t value = random.next();
            switch (bits) {
            case 1:
                // The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x80 >> 2 = 0x20.
                // Bits are set here but not cleared, so a new bitmap's rows have to start as
                // zeros.
                if (value & 1) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
                picture.samples.push_back(value & 1 ? 255 : 0);
                break;
            case 8:
                row[x] = value;
                if (colourPalette) {
                    // Blue, green, red is the order in which the 24-bit result stores its bytes.
                    for (const std::uint8_t sample : {palette[value].blue, palette[value].green, palette[value].red})
                        picture.samples.push_back(sample);
                } else {
                    picture.samples.push_back(value);
                }
                break;
            default: {
                const int step = bits / 8;
                for (int c = 0; c < 3; ++c) {
                    const std::uint8_t sample = c == 0 ? value : random.next();
                    row[x * step + c] = sample;
                    picture.samples.push_back(sample);
                }
                // Noise here makes a reduction that mixes the padding into a colour miss its mean.
                if (step == 4) row[x * step + 3] = random.next();   // padding, never a sample
            }
            }
        }
    }
    return picture;
}

// The exact mean of the source area target cell (x, y) covers, as the area average defines it.
double areaMean(const Picture& picture, int width, int height, int x, int y, int c)
{
    // With 25 columns reduced to 10 the scale is 2.5, and cell 1 covers 2.5 to 5: half of column 2
    // and all of columns 3 and 4.
    const double scaleX = static_cast<double>(picture.bitmap.width()) / width;
    const double scaleY = static_cast<double>(picture.bitmap.height()) / height;
    double total = 0, area = 0;
    // The size checks keep a product rounded up just past the last row or column from reading
    // beyond the samples.
    for (int sy = static_cast<int>(y * scaleY); sy < (y + 1) * scaleY && sy < picture.bitmap.height(); ++sy) {
        const double coverY = std::min<double>(sy + 1, (y + 1) * scaleY) - std::max<double>(sy, y * scaleY);
        for (int sx = static_cast<int>(x * scaleX); sx < (x + 1) * scaleX && sx < picture.bitmap.width(); ++sx) {
            const double cover = coverY * (std::min<double>(sx + 1, (x + 1) * scaleX) - std::max<double>(sx, x * scaleX));
            total += cover * picture.sample(sx, sy, c);
            area += cover;
        }
    }
    return total / area;
}

struct ReductionCase {
    const char* why;
    int bits;
    bool colourPalette;
    int sourceWidth, sourceHeight, width, height;
    RowOrder order = RowOrder::TopDown;
};
// Three white pixels in a 3:2 bitonal block give 765 / 6 = 127.5, which has to come out as 128.
const ReductionCase kReductions[] = {
    {"24-bit 2:1, odd target sizes", 24, false, 2 * 13, 2 * 7, 13, 7},
    {"24-bit rows stored bottom up", 24, false, 2 * 9, 2 * 5, 9, 5, RowOrder::BottomUp},
    {"32-bit with a padding byte", 32, false, 2 * 11, 2 * 3, 11, 3},
    {"8-bit grey 2:1, rows of odd length", 8, false, 2 * 15, 2 * 9, 15, 9},
    {"8-bit colour palette", 8, true, 2 * 7, 2 * 7, 7, 7},
    {"1-bit 2:1, rows end inside a byte", 1, false, 2 * 21, 2 * 5, 21, 5},
    {"1-bit 3:2 blocks: six a sample, not a power of two", 1, false, 3 * 7, 2 * 5, 7, 5},
    {"24-bit 3:3", 24, false, 3 * 5, 3 * 4, 5, 4},
    {"8-bit 4:1 along one axis only", 8, false, 4 * 5, 9, 5, 9},
    {"24-bit unchanged size", 24, false, 6, 5, 6, 5},
    {"24-bit, whole factor across only (an A4 page's odd height)", 24, false, 2 * 12, 35, 12, 18},
    {"8-bit grey, no whole factor", 8, false, 25, 17, 10, 7},
    {"1-bit, no whole factor", 1, false, 31, 23, 12, 9},
};

TEST(Resample, AreaAveragingGivesEachBlocksRoundedMeanAndStaysWithinALevelOfOtherRatios)
{
    for (const auto& c : kReductions) {
        SCOPED_TRACE(c.why);
        const Picture picture = makePicture(c.sourceWidth, c.sourceHeight, c.bits, c.colourPalette, c.order);
        const Bitmap reduced = resample(picture.bitmap, c.width, c.height);
        ASSERT_EQ(reduced.width(), c.width);
        ASSERT_EQ(reduced.height(), c.height);
        ASSERT_EQ(reduced.bitsPerPixel(), picture.channels == 1 ? 8 : 24);
        // Fewer pixels over the same paper: 26 columns reduced to 13 turn 300 dpi into 150.
        EXPECT_DOUBLE_EQ(reduced.dpiX(), 300.0 * c.width / c.sourceWidth);
        // 0 stands for no whole factor. Both axes need one for the exact check, so 35 rows reduced
        // to 18 put that case under the one-level tolerance though its columns halve, while 4:1
        // with unchanged rows has factors 4 and 1 and must be exact.
        const int factorX = c.sourceWidth % c.width == 0 ? c.sourceWidth / c.width : 0;
        const int factorY = c.sourceHeight % c.height == 0 ? c.sourceHeight / c.height : 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                for (int ch = 0; ch < picture.channels; ++ch) {
                    const int value = reduced.row(y)[x * picture.channels + ch];
                    const double mean = areaMean(picture, c.width, c.height, x, y, ch);
                    if (factorX && factorY) {
                        // Whole blocks: the mean rounded half up, exactly.
                        EXPECT_EQ(value, static_cast<int>(std::floor(mean + 0.5 + 1e-9))) << x << "," << y << " channel " << ch;
                    } else {
                        // Float weights: within a level of the exact mean.
                        EXPECT_LE(std::abs(value - mean), 1.0) << x << "," << y << " channel " << ch;
                    }
                }
            }
        }
    }
}

} // namespace
