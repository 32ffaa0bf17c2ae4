/*
 * Builds a synthetic scan of a sheet and measures pages made from it. scannedSheet renders the
 * paper, completes the dark surround, adjusts the levels, scatters specks and turns the page last,
 * so the earlier steps work in the upright sheet's coordinates. blockCentre builds on blockOf,
 * which first cleans the page's edges, while darkBorderShare looks at the page as given.
 */
#include "outside/standins/testing/ScannedSheet.h"

#include "outside/standins/PageEnhance.h"
#include "outside/standins/PageWork.h"
#include "outside/virtualscanner/PageGenerator.h"

#include <algorithm>
#include <random>

namespace kf::standins::testing {

using kf::image::Bitmap;

namespace {
constexpr std::uint8_t kDark = 30;
}

Bitmap scannedSheet(const Sheet& sheet)
{
    const int paperWidth = sheet.dpi * 827 / 100, paperHeight = sheet.dpi * 1169 / 100;  // A4
    const int margin = sheet.dpi * 6 / 10;
    kf::virtualscanner::PageSpec spec;
    spec.width = paperWidth + 2 * margin;
    // The window holds one margin of height, below the paper; the top one is added to the page
    // afterwards. At 150 dpi the paper is 1240 x 1753, the margin 90 and the window 1420 x 1843.
    spec.height = paperHeight + margin;
    spec.paperWidth = paperWidth;
    spec.paperHeight = paperHeight;
    spec.xResolution = spec.yResolution = sheet.dpi;
    spec.skewDegrees = sheet.skew;
    spec.blackBackground = true;
    spec.seed = sheet.seed;
    spec.sheet = static_cast<int>(sheet.seed);
    const auto rendered = kf::virtualscanner::RenderedPage::render(spec);
    Bitmap page(rendered.width(), rendered.height() + margin, 8);
    page.setResolution(sheet.dpi, sheet.dpi);
    for (int y = 0; y < margin; ++y) std::fill_n(page.row(y), page.width(), kDark);
    for (int y = 0; y < rendered.height(); ++y) {
        rendered.convertRow(y, kf::devicekit::ColourMode::Grey, page.row(y + margin));
        for (int x = 0; x < page.width(); ++x) {
            std::uint8_t& p = page.row(y + margin)[x];
            // Levels under 30 are lifted to it, so the rendered background matches the strip
            // filled in above. Grey paper scales the rest, taking 255 to 200.
            if (p < kDark) p = kDark;
            else if (sheet.greyPaper) p = static_cast<std::uint8_t>(p * 200 / 255);
        }
    }
    if (sheet.specks) {
        // The fixed seed puts the specks in the same places for every sheet of one size. Places
        // may coincide, so fewer than 400 separate specks can result.
        std::mt19937 random(7);
        for (int i = 0; i < kSheetSpecks; ++i) {
            const int x = margin + 40 + static_cast<int>(random() % static_cast<unsigned>(paperWidth - 80));
            const int y = margin + 40 + static_cast<int>(random() % static_cast<unsigned>(paperHeight - 80));
            for (int dy = 0; dy < 2; ++dy) page.row(y + dy)[x] = page.row(y + dy)[x + 1] = 0;
        }
    }
    return rotatePage(page, sheet.turn);
}

kf::virtualscanner::testing::Block blockOf(const Bitmap& page)
{
    // The work file may stay empty because only straightening writes one.
    return kf::virtualscanner::testing::findBlock(kf::virtualscanner::testing::greyOf(enhancePage(page, {.cleanEdges = true}, {})));
}

std::pair<double, double> blockCentre(const Bitmap& page)
{
    const auto block = blockOf(page);
    if (!block.isFound) return {-1, -1};
    // Shares let pages of different sizes be compared: a block from 300 to 700 on a width of 1000
    // gives 0.5.
    return {(block.left + block.right) / 2.0 / page.width(), (block.top + block.bottom) / 2.0 / page.height()};
}

double darkBorderShare(const Bitmap& page)
{
    const Bitmap grey = greyPage(page);
    // At least one pixel, so that a small page still has a band to count.
    const int bandX = std::max(1, grey.width() / 50), bandY = std::max(1, grey.height() / 50);
    std::size_t dark = 0, all = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            if (x >= bandX && x < grey.width() - bandX && y >= bandY && y < grey.height() - bandY) continue;
            ++all;
            dark += grey.row(y)[x] < 64 ? 1 : 0;
        }
    return static_cast<double>(dark) / static_cast<double>(all);
}

} // namespace kf::standins::testing
