#pragma once
// Changes to one picture file that the caller keeps using afterwards: cropping it in place, and turning it
// into a file for viewing on screen. Each leaves the file as it was when it fails.
#include "interfaces/IKFConversion.h"
#include "platform/core/Types.h"

#include <filesystem>

namespace kf::conversion {

// Crops file to area (clipped to the picture); the file keeps its format, depth and palette. Throws
// HResultError: E_INVALIDARG for an area that holds no pixel of the picture or a file of several pages,
// the reader's and writer's errors.
void cropFile(const std::filesystem::path& file, const KFAREA& area, int jpegQuality);

// Applies the KFCONVERT flags to file and answers the path to use from now on: a new JPEG file (the
// original removed once the JPEG is complete), or file itself, rewritten in place when it was reduced.
// Throws HResultError: E_INVALIDARG for unknown flags or a file of several pages, the reader's and
// writer's errors.
std::filesystem::path convertForViewing(const std::filesystem::path& file, DWORD flags, int jpegQuality);

// Straightens the BMP page file in place as a front page, with the two crop stages around the turn when
// crop is set. S_OK when rewritten, S_FALSE when no skew was found and nothing cropped (file untouched).
// Throws HResultError: ERROR_INVALID_DATA for a file that is no picture, E_INVALIDARG for another format
// or several pages, the straightening's errors; the file stays as it was.
HRESULT straightenFile(const std::filesystem::path& file, bool crop);

} // namespace kf::conversion
