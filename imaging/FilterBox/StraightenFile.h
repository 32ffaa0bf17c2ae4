#pragma once
// Straightening one page file in place, for callers without a job record: the conversion component's
// straightening of a page the device delivered.
#include "platform/core/HResult.h"

#include <filesystem>

namespace kf::filterbox {

// Loads page (a single-page bitmap of 1, 8 or 24 bits), measures its skew as a front page and turns it
// upright; with crop, the two crop stages run before and after the turn. The page is rewritten in its own
// depth and resolution at its loaded size (the cropped size with crop), through a companion file renamed
// over it. S_OK when rewritten; S_FALSE when no skew was found and nothing was cropped (the file is not
// touched); on failure LoadImage's and SaveImage's answers, E_INVALIDARG for a page under 2 pixels,
// E_OUTOFMEMORY, or E_FAIL for an image step that failed (logged), the file unchanged.
HRESULT StraightenFile(const std::filesystem::path& page, bool crop) noexcept;

} // namespace kf::filterbox
