#pragma once
// The checks of an enhanced scan of a sheet: the skew it keeps, whether its block lies where the upright
// sheet's does, and whether its dark border went.
#include "outside/standins/testing/ScannedSheet.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kf::standins::testing {

struct EnhancedSheet {
    bool straight, upright, borderGone;
};

// result: the enhancement of scannedSheet(sheet); uprightX, uprightY: the block's centre on the sheet fed
// upright; asScanned: how closely a page left unstraightened keeps the sheet's skew.
inline void expectEnhanced(const kf::image::Bitmap& result, const Sheet& sheet, double uprightX, double uprightY,
                           EnhancedSheet expected, double asScanned)
{
    const auto block = blockOf(result);
    ASSERT_TRUE(block.isFound);
    if (expected.straight) {
        EXPECT_LE(std::fabs(block.degrees), 0.1) << "the skew left";
    } else {
        EXPECT_NEAR(block.degrees, sheet.skew, asScanned) << "the skew as scanned";
    }
    const auto [rx, ry] = blockCentre(result);
    EXPECT_EQ(std::fabs(rx - uprightX) + std::fabs(ry - uprightY) < 0.2, expected.upright)
        << rx << "," << ry << " against " << uprightX << "," << uprightY;
    EXPECT_EQ(darkBorderShare(result) < 0.01, expected.borderGone) << darkBorderShare(result);
}

} // namespace kf::standins::testing
