#include "platform/sane/SanePixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Every width from none to two groups of sixteen, groups of four and a tail: each pixel's first and third
// byte trade places, its middle byte and the byte after the last pixel stay.
TEST(SanePixels, RedAndBlueTradePlacesInEveryPixelOfAnyWidth)
{
    for (int width = 0; width <= 40; ++width) {
        SCOPED_TRACE(width);
        std::vector<std::uint8_t> line(static_cast<std::size_t>(3 * width + 1));
        for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const std::vector<std::uint8_t> before = line;
        kf::sane::swapRedAndBlue(line.data(), width);
        for (int x = 0; x < width; ++x) {
            const auto p = static_cast<std::size_t>(3 * x);
            EXPECT_EQ(line[p], before[p + 2]) << "pixel " << x;
            EXPECT_EQ(line[p + 1], before[p + 1]) << "pixel " << x;
            EXPECT_EQ(line[p + 2], before[p]) << "pixel " << x;
        }
        EXPECT_EQ(line.back(), before.back()) << "the byte after the line";
    }
}
