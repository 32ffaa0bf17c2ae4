#pragma once
// The sRGB IEC 61966-2-1 colour profile (ICC version 2) of PDF/A output intents, zlib-compressed,
// compiled in when the component is built.
#include <string_view>

namespace kf::pdf {

std::string_view srgbProfileDeflated();

} // namespace kf::pdf
