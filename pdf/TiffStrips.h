#pragma once
// The strips of a CCITT page coded as a TIFF, read from the TIFF's first image file directory so that
// the strips can go into the document as they are. The TIFF is outside input: every position and count
// is checked against the data before it is used.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kf::pdf {

struct TiffStrip {
    std::uint64_t offset = 0;   // position of the strip's bytes in the TIFF
    std::uint64_t length = 0;
    std::int32_t rows = 0;
};

// The strips of the first image of tiff, an image of imageHeight rows, from the top. Empty when the TIFF
// is big-endian (the page is then coded afresh). Throws HResultError: E_UNEXPECTED for a strip that lies
// outside the data; HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a directory that does not fit the data, a
// strip list of another type than SHORT or LONG, counts that differ, a RowsPerStrip below 1 or strips
// whose rows do not add up to the height.
std::optional<std::vector<TiffStrip>> readTiffStrips(std::span<const std::uint8_t> tiff, std::int32_t imageHeight);

} // namespace kf::pdf
