#pragma once
// Reading, coding and copying single TIFF pages on an open handle; internal to the image layer.
#include "platform/image/Bitmap.h"
#include "platform/image/Tiff.h"
#include "platform/image/TiffHandle.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kf::image::detail {

// The handle's current page as a bitmap.
Bitmap readTiffPage(TiffHandle& handle);
// The handle's current page's CCITT T.6 data as stored, where a PDF CCITTFaxDecode filter (K -1) takes it
// as it is: a bitonal page in one strip, MSB first, without uncompressed runs; whiteIsZero tells the
// photometric. Empty for any other page, and where the strip cannot be read as it is.
std::vector<std::uint8_t> storedGroup4(TiffHandle& handle, bool* whiteIsZero);
// Throws E_INVALIDARG when bitmap cannot be coded with options (empty, or Group 4 for more than 1 bit).
void checkTiffPage(const Bitmap& bitmap, const TiffOptions& options, const std::string& name);
// Codes bitmap as the handle's next page.
void writeTiffPage(TiffHandle& handle, const Bitmap& bitmap, const TiffOptions& options);
// Adds already coded Group 4 data as the handle's next page.
void writeGroup4Page(TiffHandle& handle, std::span<const std::uint8_t> data, int width, int height, double dpiX,
                     double dpiY);
// Adds every page of source as next pages of target; returns how many.
int copyTiffPages(TiffHandle& target, TiffHandle& source);

} // namespace kf::image::detail
