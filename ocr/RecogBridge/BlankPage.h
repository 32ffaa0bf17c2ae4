#pragma once
// OmniPage 14's blank-page step: a 1-bit page whose inner rectangle (2 % margins, its width rounded down
// to 32 pixels) holds fewer than one 0-bit in 100,000 is blank; for a searchable PDF a blank page is
// replaced by a white JPEG page beside it.
#include <filesystem>
#include <optional>

namespace kf::ocr {

enum class BlankCheck {
    NotChecked,  // unreadable, or not a 1-bit page: loaded as it is
    NotBlank,
    Blank,
};

BlankCheck checkBlankPage(const std::filesystem::path& file);

// Writes a white 24-bit page of the same size and resolution, JPEG-compressed at quality 10, named like
// the page with "S.BMP" in place of its extension. The name is claimed with O_EXCL, so a file already
// there is never overwritten: nothing (and no file) when the name is taken or the page cannot be read.
std::optional<std::filesystem::path> writeWhitePageBeside(const std::filesystem::path& file);

} // namespace kf::ocr
