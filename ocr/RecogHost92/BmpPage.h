#pragma once
// The page files of RecogHost92: Windows BMP files read header first, with every size checked against
// the file before a byte of pixels is touched. A colour or grey page is handed to the engine through a
// 1-bit form written beside it; the page itself is never changed.
#include "platform/core/Types.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kf::ocr {

#pragma pack(push, 1)
struct BmpFileHeader {
    std::uint16_t type = 0;
    std::uint32_t size = 0;
    std::uint16_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t offBits = 0;
};
struct BmpInfoHeader {
    std::uint32_t size = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(BmpFileHeader) == 14 && sizeof(BmpInfoHeader) == 40);

// The bytes of one stored row of width pixels at bitCount bits (filled to four bytes).
std::uint32_t bmpRowBytes(std::int32_t width, std::uint16_t bitCount);

// An open page: its headers and its rows, read bottom row first.
class BmpPage {
public:
    // Opens a page file and checks its headers: "BM", a 40-byte info header, one plane, no compression,
    // a positive width and height, 1, 8 or 24 bits, and pixels that lie inside the file. Throws
    // HResultError (ERROR_INVALID_DATA for a file that is not such a page, the file system's error else).
    explicit BmpPage(const std::filesystem::path& file);

    const BmpFileHeader& fileHeader() const { return m_file; }
    const BmpInfoHeader& infoHeader() const { return m_info; }
    std::uint32_t rowBytes() const { return bmpRowBytes(m_info.width, m_info.bitCount); }
    // Dots per inch from the info header's pixels per metre (rounded as the engine expects them).
    std::int32_t xDpi() const;
    std::int32_t yDpi() const;

    // Reads the next rows rows (bottom first) into buffer; false when the page has fewer rows left.
    bool readRows(std::int32_t rows, std::uint8_t* buffer);
    void close() { m_stream.close(); }

private:
    std::ifstream m_stream;
    BmpFileHeader m_file;
    BmpInfoHeader m_info;
    std::int32_t m_rowsRead = 0;
};

// Writes the 1-bit form of an 8- or 24-bit page to target, claimed with O_EXCL (an existing file is an
// error): light pixels (8-bit values from 128, whatever the palette, 24-bit pixels with 3 b0 + 6 b1 + b2 from 1271) become 1,
// and the colour table is black then white, so a 1 shows white. The page's height is the row count;
// resolutions are kept. Throws HResultError; no target is left after a failure (a target claimed by the
// caller stays, empty or partly written, for the caller to remove).
enum class OneBitTarget { Claim, Claimed };
void writeOneBitForm(const std::filesystem::path& page, const std::filesystem::path& target,
                     OneBitTarget how = OneBitTarget::Claim);

// The whole page file as a packed DIB (info header, colour table, bits) in a malloc block that the
// caller frees: a file without "BM" is read as a DIB; a 12-byte core header is widened to 40 bytes and its
// 3-byte colours to 4; a missing image size and colour count are computed. Null when the file cannot be
// read or its sizes do not fit.
void* readPackedDib(const std::filesystem::path& file);

} // namespace kf::ocr
