#pragma once
// A device's picture as GetPicture hands it out: a PNG file read into 32-bit pixels, its white pixels
// transparent (the icon's mask).
#include "platform/com/Picture.h"

#include <filesystem>

namespace kf::devicekit {

// Throws HResultError when the file cannot be read or is no PNG.
PictureBits readDevicePicture(const std::filesystem::path& file);

} // namespace kf::devicekit
