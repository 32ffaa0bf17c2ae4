#pragma once
// The tone tables' arithmetic, on one table of M entries at a time (M = 65536 for 16-bit tables, 256
// for 8-bit ones; entries run from 0 to M - 1). Every table is built on the tone curve
// f(t) = 2.7113 t - 3.2726 t^2 + 1.566 t^3.
#include <array>
#include <cstdint>
#include <span>

namespace kf::colorcheck {

// The tone curve, not limited.
double toneCurve(double t);
// The contrast slope around the middle of the output range: 1 at contrast 50, 0.3 at 0, 3 at 100.
double contrastSlope(long contrast);

// The brightness and contrast every formula applies.
struct Adjustment {
    long intensity = 50;  // brightness, neutral at 50
    long contrast = 50;   // neutral at 50
    bool bitonal = false; // a bitonal record halves the brightness term of the power formula
};

// The default curve: f(i / (M - 1)) limited to 0..1, times M - 1, the fraction cut.
void defaultCurve(std::span<std::uint16_t> table);
// The fixed gamma curve: the default curve's limited value raised to 1 / 1.15 first.
void fixedGammaCurve(std::span<std::uint16_t> table);
// The calibration polynomial c0..c4 applied to 255 f(i / M), with the adjustment.
void polynomialTable(std::span<std::uint16_t> table, const std::array<double, 5>& coefficients, const Adjustment& adjustment);
// ((i + 1) / M) to the power exponent, with the adjustment; a bitonal record uses exponent 1.
void powerTable(std::span<std::uint16_t> table, double exponent, const Adjustment& adjustment);
// (3 red + 6 green + blue) / 10 of each entry, the fraction cut.
void greyTable(std::span<std::uint16_t> grey, std::span<const std::uint16_t> red, std::span<const std::uint16_t> green,
               std::span<const std::uint16_t> blue);

} // namespace kf::colorcheck
