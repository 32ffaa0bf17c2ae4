#pragma once
// SANE frames carry colour pixels as red, green, blue; pages are kept with blue first, as bitmaps store
// them. Every road from a SANE frame to a page turns its lines with this one function.
#include <cstdint>

namespace kf::sane {

// Swaps the first and third byte of each of the width 3-byte pixels at pixels.
void swapRedAndBlue(std::uint8_t* pixels, int width);

} // namespace kf::sane
