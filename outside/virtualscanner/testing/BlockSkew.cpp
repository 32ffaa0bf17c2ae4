#include "outside/virtualscanner/testing/BlockSkew.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace kf::virtualscanner::testing {

GreyPage greyOf(const kf::image::Bitmap& bitmap)
{
    GreyPage page{bitmap.width(), bitmap.height(), {}};
    page.pixels.resize(static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height));
    const auto& palette = bitmap.palette();
    for (int y = 0; y < page.height; ++y) {
        const std::uint8_t* in = bitmap.row(y);
        std::uint8_t* out = page.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(page.width);
        switch (bitmap.bitsPerPixel()) {
        case 1:
            for (int x = 0; x < page.width; ++x) out[x] = palette[(in[x / 8] >> (7 - x % 8)) & 1].green;
            break;
        case 8:
            for (int x = 0; x < page.width; ++x) out[x] = palette[in[x]].green;
            break;
        default:
            for (int x = 0; x < page.width; ++x, in += 3) out[x] = static_cast<std::uint8_t>((in[2] * 299 + in[1] * 587 + in[0] * 114) / 1000);
        }
    }
    return page;
}

Block findBlock(const GreyPage& page)
{
    constexpr int kCell = 32, kReach = 640;  // the block is 450 by 300 pixels, turned by 5 degrees at most
    std::vector<std::pair<int, int>> dark;
    for (int cy = 0; cy + kCell <= page.height; cy += kCell)
        for (int cx = 0; cx + kCell <= page.width; cx += kCell) {
            int sum = 0;
            for (int y = cy; y < cy + kCell; ++y)
                for (int x = cx; x < cx + kCell; ++x) sum += page.at(x, y);
            if (sum < 130 * kCell * kCell) dark.emplace_back(cx, cy);
        }
    Block block;
    if (dark.empty()) return block;
    const auto median = [&](auto member) {
        std::vector<int> values;
        for (const auto& cell : dark) values.push_back(member(cell));
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    const int centreX = median([](const auto& cell) { return cell.first; }), centreY = median([](const auto& cell) { return cell.second; });
    block.left = INT_MAX, block.top = INT_MAX, block.right = -1, block.bottom = -1;
    for (const auto& [cx, cy] : dark) {
        if (std::abs(cx - centreX) > kReach || std::abs(cy - centreY) > kReach) continue;
        block.left = std::min(block.left, cx), block.top = std::min(block.top, cy);
        block.right = std::max(block.right, cx + kCell - 1), block.bottom = std::max(block.bottom, cy + kCell - 1);
    }
    if (block.right < 0) return block;
    const int middleX = (block.left + block.right) / 2, middleY = (block.top + block.bottom) / 2;
    const double blockLevel = page.at(middleX, middleY), half = (255.0 + blockLevel) / 2;
    // One edge, walking out from the block's middle by step: its angle (clockwise positive) and how
    // much it weighs (the spread of its points along it, to which the precision of a slope is owed).
    struct Edge { double degrees = 0, weight = 0; };
    const auto edge = [&](bool isHorizontal, int step) {
        const int from = isHorizontal ? block.left : block.top, to = isHorizontal ? block.right : block.bottom;
        const int span = to - from;
        // Near the corners of a block turned by 5 degrees a walk leaves through the next edge: within 26
        // pixels (under an eighth) of the ends of the long edges, 39 (under a quarter) of the short ones.
        const int margin = isHorizontal ? span / 8 : span / 4;
        long double n = 0, sa = 0, sc = 0, saa = 0, sac = 0;
        for (int along = from + margin; along <= to - margin; ++along) {
            const auto level = [&](int across) { return isHorizontal ? page.at(along, across) : page.at(across, along); };
            const int limit = isHorizontal ? page.height : page.width;
            int across = isHorizontal ? middleY : middleX;
            if (level(across) >= half) continue;  // this line misses the turned block's middle
            while (across + step >= 0 && across + step < limit && level(across + step) < half) across += step;
            // The edge lies where the window's darkness, counted from its inner end, would end if it were all
            // of the block's level: right for an edge whatever part of a pixel it crosses.
            const int inner = across - 3 * step, outer = across + 4 * step;
            if (std::min(inner, outer) < 0 || std::max(inner, outer) >= limit) continue;
            double covered = 0;
            for (int at = inner; at != outer + step; at += step) covered += std::clamp((255.0 - level(at)) / (255.0 - blockLevel), 0.0, 1.0);
            const double crossing = inner - 0.5 * step + covered * step;
            n += 1, sa += along, sc += crossing, saa += static_cast<long double>(along) * along, sac += static_cast<long double>(along) * crossing;
        }
        const long double spread = saa - sa * sa / n;
        const double slope = static_cast<double>((n * sac - sa * sc) / (n * saa - sa * sa));
        // Across edges fall to the right under a clockwise turn; the sides lean to the left.
        const double radians = isHorizontal ? std::atan(slope) : -std::atan(slope);
        return Edge{radians * 180.0 / M_PI, static_cast<double>(spread)};
    };
    double sum = 0, weights = 0;
    for (const Edge& e : {edge(true, -1), edge(true, 1), edge(false, -1), edge(false, 1)}) sum += e.degrees * e.weight, weights += e.weight;
    block.degrees = sum / weights;
    block.isFound = std::isfinite(block.degrees);  // an edge without two crossings has no slope
    return block;
}

} // namespace kf::virtualscanner::testing
