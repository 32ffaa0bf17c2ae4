/*
 * Computes tone tables entry by entry, with no state kept between calls. The default and fixed
 * gamma curves scale a limited value by M - 1, while the polynomial and power tables share one
 * path: a value of about 0 to 1 gets contrast and brightness, then is cut to a valid entry. Grey
 * reads finished colour tables, so those must be filled first.
 */
#include "imaging/ColorCheck/ToneCurves.h"

#include <algorithm>
#include <cmath>

namespace kf::colorcheck {
namespace {

// The brightness step per unit of intensity above or below 50: 500 for 16-bit tables, 4 for 8-bit ones.
double brightnessStep(std::size_t entries) { return entries > 256 ? 500.0 : 4.0; }

// A computed value as an entry: above M - 0.5 the top entry, below 0 zero, else the fraction cut. A NaN
// (0 / 0 of a degenerate exponent) counts as 0.
std::uint16_t entryOf(double value, std::size_t entries)
{
    const double m = static_cast<double>(entries);
    if (value > m - 0.5) return static_cast<std::uint16_t>(entries - 1);
    // Written as a negation because comparisons with a NaN are false; a plain value < 0 would let
    // it reach the cast.
    if (!(value >= 0)) return 0;
    return static_cast<std::uint16_t>(value);
}

double adjusted(double v, std::size_t entries, const Adjustment& adjustment, bool halveBrightness)
{
    const double m = static_cast<double>(entries);
    const double r = contrastSlope(adjustment.contrast);
    double brightness = static_cast<double>(adjustment.intensity - 50) * brightnessStep(entries);
    if (halveBrightness) brightness /= 2;
    // Contrast turns around the middle: v = 0.5 gives M / 2 for any slope. With 256 entries and
    // intensity 60, brightness adds 10 * 4 = 40, so the middle becomes 168, or 148 when halved.
    return (1 - r) * m / 2 + r * m * v + brightness;
}

} // namespace

double toneCurve(double t) { return 2.7113 * t - 3.2726 * t * t + 1.566 * t * t * t; }

double contrastSlope(long contrast)
{
    const double c = static_cast<double>(contrast);
    return 0.3 + 0.001 * c + 0.00026 * c * c;
}

void defaultCurve(std::span<std::uint16_t> table)
{
    const double n = static_cast<double>(table.size() - 1);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::uint16_t>(std::clamp(toneCurve(static_cast<double>(i) / n), 0.0, 1.0) * n);
}

void fixedGammaCurve(std::span<std::uint16_t> table)
{
    const double n = static_cast<double>(table.size() - 1);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double f = std::clamp(toneCurve(static_cast<double>(i) / n), 0.0, 1.0);
        // The exponent is about 0.87, which brightens: 0.5 becomes about 0.547, so entry 139
        // instead of 127 in an 8-bit table.
        table[i] = static_cast<std::uint16_t>(std::clamp(std::pow(f, 1 / 1.15), 0.0, 1.0) * n);
    }
}

void polynomialTable(std::span<std::uint16_t> table, const std::array<double, 5>& c, const Adjustment& adjustment)
{
    const double m = static_cast<double>(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double u = 255 * toneCurve(static_cast<double>(i) / m);
        // The polynomial works on a 0 to 255 scale, hence the division. Coefficients 0, 1, 0, 0, 0
        // return the tone curve itself, limited.
        const double v = std::clamp((c[0] + c[1] * u + c[2] * u * u + c[3] * u * u * u + c[4] * u * u * u * u) / 255, 0.0, 1.0);
        table[i] = entryOf(adjusted(v, table.size(), adjustment, false), table.size());
    }
}

void powerTable(std::span<std::uint16_t> table, double exponent, const Adjustment& adjustment)
{
    const double m = static_cast<double>(table.size());
    const double e = adjustment.bitonal ? 1.0 : exponent;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Using i + 1 keeps the base above 0 and makes the last one exactly 1. With an infinite
        // exponent the last entry's power is therefore 1 and the others are 0.
        const double p = std::pow(static_cast<double>(i + 1) / m, e);
        table[i] = entryOf(adjusted(p, table.size(), adjustment, adjustment.bitonal), table.size());
    }
}

void greyTable(std::span<std::uint16_t> grey, std::span<const std::uint16_t> red, std::span<const std::uint16_t> green,
               std::span<const std::uint16_t> blue)
{
    const unsigned top = static_cast<unsigned>(grey.size() - 1);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        // The weights add up to 10, so equal inputs come out unchanged. Red 100, green 200 and
        // blue 50 give 1550 / 10 = 155.
        const unsigned value = (3u * red[i] + 6u * green[i] + blue[i]) / 10;
        grey[i] = static_cast<std::uint16_t>(std::min(value, top));
    }
}

} // namespace kf::colorcheck
