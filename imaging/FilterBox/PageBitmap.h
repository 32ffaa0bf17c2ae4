#pragma once
// Page bitmap reading and writing for the deskew and crop filter: a page file into the working image, and
// the working image out as an uncompressed BMP file of 1, 8 or 24 bits at a given output size (cut where
// the image is larger, laid on a white page where it is smaller).
#include "imaging/FilterBox/PageColours.h"
#include "imaging/FilterBox/PageInfo.h"
#include "imaging/FilterBox/PixelStore.h"
#include "imaging/FilterBox/WorkingImage.h"
#include "platform/core/HResult.h"

#include <filesystem>

namespace kf::filterbox {

// Reads a single-page file of any format the image layer reads into image and fills info's PixelFormat,
// Width, Height, XDpi and YDpi. Channels: 24 bits give four (0 = blue, 1 = red, 2 = green, 3 = blue);
// 8 bits give one, the palette index as it stands; 1 bit gives one, 255 for a set bit and 0 for a clear
// one. Answers S_OK; E_OUTOFMEMORY when the file cannot be read as a bitmap (missing, empty, damaged) or
// held; E_INVALIDARG for a depth other than 1, 8 and 24 bits (PixelFormat is then 0). The cause is logged
// with the file's name. On failure image is unchanged. With a store the image's samples live in it. A page
// held in memory under file's name (kf::image PageMemory) is read from there.
HRESULT LoadImage(const std::filesystem::path& file, WorkingImage& image, PageInfo& info, PixelStore* store = nullptr) noexcept;

// As LoadImage, for a page to be straightened: a colour page gives one channel, its blue, and colours
// keeps the page to make its red and green from once the part kept is known; any other page loads as
// LoadImage loads it and colours keeps nothing. While colours keeps a page held in memory, that page
// cannot be replaced where it lies: release it before the page is saved.
HRESULT LoadMeasuredImage(const std::filesystem::path& file, WorkingImage& image, PageInfo& info, PageColours& colours,
                          PixelStore* store = nullptr) noexcept;

// Writes image to file as a BMP in info's OutputFormat, OutputWidth by OutputHeight pixels, at XDpi by
// YDpi. Answers S_OK; the file system's error when the file cannot be created or written; E_OUTOFMEMORY
// when the pixels cannot be held (more than the image layer's largest bitmap); E_INVALIDARG for another
// output format or an output size below 1 pixel. The file appears only when complete: on failure nothing
// is left and a file already at that name stays as it was. The rows are written a few at a time; the page
// is never held whole. A page held in memory under file's name is replaced there by the page the file
// would hold (its pixels, palette and resolution), and no file is written.
HRESULT SaveImage(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info) noexcept;
// As SaveImage, for a colour page loaded by LoadMeasuredImage: image is its blue, redAndGreen its red and
// green (channels 0 and 1, of image's size); the page is written as the four-channel image of these
// channels would be. An empty redAndGreen saves image as SaveImage does.
HRESULT SaveImage(const std::filesystem::path& file, const WorkingImage& image, const WorkingImage& redAndGreen,
                  const PageInfo& info) noexcept;

// The three writers SaveImage chooses from, with its answers. SaveBitonal binarizes channel 0 by a
// threshold or by error diffusion, chosen by how much of the image is bright; SaveGrey writes channel 0;
// SaveColor writes channels 1 to 3 as red, green and blue (channel 0 for all three when the image has
// only one).
HRESULT SaveBitonal(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info) noexcept;
HRESULT SaveGrey(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info) noexcept;
HRESULT SaveColor(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info) noexcept;

} // namespace kf::filterbox
