#pragma once
// The speckle line "Despec=<size>" of a VRS profile file, which the system writes when a page changes
// the speckle size.
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <filesystem>
#include <string_view>

namespace kf::vrs {

// True for a profile name that is a plain file name: not empty, no "/", "\", NUL and not "." or "..".
bool isPlainProfileName(std::string_view name);

// Rewrites the first speckle line's value (and every copy of that old item) to size. The new text is
// written to a companion file and renamed into place, so the file is either the old or the new one.
// S_OK when the file is missing, cannot be read, has no speckle line or already holds the size, and
// when it was rewritten; S_FALSE when the new text could not be written (the file stays as it was).
HRESULT rewriteSpeckleLine(const std::filesystem::path& file, LONG size);

} // namespace kf::vrs
