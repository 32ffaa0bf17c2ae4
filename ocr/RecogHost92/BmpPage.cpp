/*
 * Turns page bitmaps on disk into forms an OCR engine can take: checked headers with rows read in
 * order, a two-colour copy, or one memory block with the whole image. A BmpPage does its checks
 * while it is constructed and then serves rows strictly forward, so each read starts where the one
 * before it ended. writeOneBitForm pulls rows through such a page, while readPackedDib works
 * without one: it loads the file at once and does its own checks. The first two report failure by
 * throwing, the last by returning null.
 */
#include "ocr/RecogHost92/BmpPage.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kf::ocr {

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kBmSignature = 0x4D42;  // "BM"
// Two headers and a two-entry colour table, 14 + 40 + 8 = 62 bytes: where writeOneBitForm puts its
// pixels, and the least pixel offset a 1-bit page may have.
constexpr std::uint32_t kOneBitOffset = sizeof(BmpFileHeader) + sizeof(BmpInfoHeader) + 8;

[[noreturn]] void invalidPage(const fs::path& file, const char* why)
{
    throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), file.string() + ": " + why);
}

std::uintmax_t fileSizeOf(const fs::path& file)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) kf::core::throwErrno(ec.value(), file.string());
    return size;
}

bool isLight8(std::uint8_t value) { return value >= 128; }
// The weights add up to 10, so a grey pixel falls on the same side as in isLight8: 127 gives 1270
// and is dark, 128 gives 1280 and is light.
bool isLight24(const std::uint8_t* pixel) { return 3 * pixel[0] + 6 * pixel[1] + pixel[2] >= 1271; }

} // namespace

std::uint32_t bmpRowBytes(std::int32_t width, std::uint16_t bitCount)
{
    const std::uint64_t bits = static_cast<std::uint64_t>(width) * bitCount;
    // Rounds up to whole 32-bit words: 33 pixels at 1 bit give (33 + 31) / 32 * 4 = 8 bytes, 5
    // pixels at 24 bits give 16.
    return static_cast<std::uint32_t>((bits + 31) / 32 * 4);
}

BmpPage::BmpPage(const fs::path& file)
{
    const std::uintmax_t size = fileSizeOf(file);
    m_stream.open(file, std::ios::binary);
    if (!m_stream) kf::core::throwErrno(errno, file.string());
    if (!m_stream.read(reinterpret_cast<char*>(&m_file), sizeof m_file) ||
        !m_stream.read(reinterpret_cast<char*>(&m_info), sizeof m_info))
        invalidPage(file, "shorter than its headers");
    if (m_file.type != kBmSignature) invalidPage(file, "not a BMP file");
    if (m_info.size != sizeof(BmpInfoHeader) || m_info.planes != 1 || m_info.compression != 0)
        invalidPage(file, "an info header this host does not read");
    // Has to precede the size sum below, because a negative width would become a huge unsigned
    // number in bmpRowBytes. Bitmaps stored top row first carry a negative height and are refused
    // here as well.
    if (m_info.width <= 0 || m_info.height <= 0 || m_info.width > 1 << 20 || m_info.height > 1 << 20)
        invalidPage(file, "a width or height out of range");
    if (m_info.bitCount != 1 && m_info.bitCount != 8 && m_info.bitCount != 24) invalidPage(file, "a bit count other than 1, 8 or 24");
    // Needs 64 bits: the largest page let through has 3145728 bytes in a row and 1048576 rows.
    const std::uint64_t pixels = static_cast<std::uint64_t>(rowBytes()) * static_cast<std::uint64_t>(m_info.height);
    if (m_file.offBits < sizeof m_file + sizeof m_info || m_file.offBits + pixels > size) invalidPage(file, "pixels past the end of the file");
    if (m_info.bitCount == 1 && m_file.offBits < kOneBitOffset) invalidPage(file, "no colour table");
    // From here on the stream position is the only record of which row comes next.
    m_stream.seekg(m_file.offBits);
    if (!m_stream) invalidPage(file, "pixels past the end of the file");
}

// 11811 pixels per metre give 299.9994, and adding 0.5 before the cut makes that 300. A stored 0
// stays 0.
std::int32_t BmpPage::xDpi() const { return static_cast<std::int32_t>(m_info.xPelsPerMeter * 0.0254 + 0.5); }
std::int32_t BmpPage::yDpi() const { return static_cast<std::int32_t>(m_info.yPelsPerMeter * 0.0254 + 0.5); }

bool BmpPage::readRows(std::int32_t rows, std::uint8_t* buffer)
{
    // Comparing with the rows left, rather than adding to m_rowsRead, cannot overflow for a large
    // request. Zero rows pass and read nothing.
    if (rows < 0 || rows > m_info.height - m_rowsRead) return false;
    const std::streamsize bytes = static_cast<std::streamsize>(rowBytes()) * rows;
    if (!m_stream.read(reinterpret_cast<char*>(buffer), bytes)) return false;
    m_rowsRead += rows;
    return true;
}

void writeOneBitForm(const fs::path& page, const fs::path& target, OneBitTarget how)
{
    BmpPage source(page);
    BmpInfoHeader info = source.infoHeader();
    const std::int32_t width = info.width;
    const std::uint32_t sourceRow = source.rowBytes();
    const std::uint32_t targetRow = bmpRowBytes(width, 1);
    const std::uint16_t sourceBits = info.bitCount;
    if (sourceBits == 1) invalidPage(page, "already 1 bit per pixel");
    info.bitCount = 1;
    info.clrUsed = 2;
    info.clrImportant = 0;
    info.sizeImage = targetRow * static_cast<std::uint32_t>(info.height);
    BmpFileHeader header = source.fileHeader();
    header.offBits = kOneBitOffset;
    header.size = kOneBitOffset + info.sizeImage;

    // Stays outside the try block: the handler there deletes a target in Claim mode, and a file
    // found here belongs to somebody else.
    if (how == OneBitTarget::Claim && !kf::core::claimFile(target))
        throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), target.string() + " is taken");
    try {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        constexpr std::uint8_t kColours[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};  // black, then white
        out.write(reinterpret_cast<const char*>(&header), sizeof header);
        out.write(reinterpret_cast<const char*>(&info), sizeof info);
        out.write(reinterpret_cast<const char*>(kColours), sizeof kColours);
        std::vector<std::uint8_t> row(sourceRow), packed(targetRow);
        for (std::int32_t r = 0; r < info.height; ++r) {
            if (!source.readRows(1, row.data())) invalidPage(page, "fewer rows than its height");
            // The loop below only sets bits for light pixels, so the row before must be wiped; the
            // filler bits at the end stay 0.
            std::fill(packed.begin(), packed.end(), 0);
            for (std::int32_t x = 0; x < width; ++x) {
                const bool light = sourceBits == 8 ? isLight8(row[x]) : isLight24(&row[3 * static_cast<std::size_t>(x)]);
                // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1.
                if (light) packed[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            }
            out.write(reinterpret_cast<const char*>(packed.data()), targetRow);
        }
        // Closing flushes what is still buffered, so the test after it sees a late failure as well
        // as one from an earlier write.
        out.close();
        if (!out) kf::core::throwErrno(errno ? errno : EIO, target.string());
    } catch (...) {
        std::error_code ec;
        // Taking an error code keeps a failed removal from replacing the exception that is
        // rethrown.
        if (how == OneBitTarget::Claim) fs::remove(target, ec);
        throw;
    }
}

void* readPackedDib(const fs::path& file)
{
    std::string bytes;
    try {
        bytes = kf::core::readFile(file);
    } catch (...) {
        return nullptr;
    }
    std::size_t at = 0;
    if (bytes.size() >= sizeof(BmpFileHeader) && bytes[0] == 'B' && bytes[1] == 'M') at = sizeof(BmpFileHeader);
    // 12 bytes are the smallest header accepted, so the size field and the core fields can be read
    // without another check.
    if (bytes.size() < at + 12) return nullptr;
    std::uint32_t headerSize = 0;
    std::memcpy(&headerSize, bytes.data() + at, 4);
    BmpInfoHeader info;
    bool isCore = false;
    if (headerSize == 12) {
        std::uint16_t w, h, planes, bits;
        std::memcpy(&w, bytes.data() + at + 4, 2);
        std::memcpy(&h, bytes.data() + at + 6, 2);
        std::memcpy(&planes, bytes.data() + at + 8, 2);
        std::memcpy(&bits, bytes.data() + at + 10, 2);
        info.size = sizeof(BmpInfoHeader);
        info.width = w;
        info.height = h;
        info.planes = planes;
        info.bitCount = bits;
        isCore = true;
    } else if (headerSize >= sizeof(BmpInfoHeader) && bytes.size() >= at + headerSize) {
        // A longer header is cut to its first 40 bytes. headerSize keeps the stored length,
        // because the colour table is looked for behind the full header.
        std::memcpy(&info, bytes.data() + at, sizeof info);
        info.size = sizeof(BmpInfoHeader);
    } else {
        return nullptr;
    }
    if (info.width <= 0 || info.height <= 0 || info.width > 1 << 20 || info.height > 1 << 20 || info.compression != 0) return nullptr;
    const std::uint16_t bits = info.bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    const std::uint64_t imageBytes =
        static_cast<std::uint64_t>(((bits < 16 ? bits : 8) * static_cast<std::uint64_t>(info.width) * (bits < 16 ? 1 : 3) + 31) / 32 * 4) *
        static_cast<std::uint64_t>(info.height);
    if (info.sizeImage == 0) info.sizeImage = static_cast<std::uint32_t>(imageBytes);
    std::uint32_t colours = info.clrUsed;
    // A count of 0 stands for the full table, 16 entries at 4 bits. A core header has no such
    // field, so its info arrives here with 0.
    if (colours == 0 && bits <= 8) colours = 1u << bits;
    if (colours > 256) return nullptr;
    info.clrUsed = colours;
    const std::size_t entrySize = isCore ? 3 : 4;
    const std::size_t tableAt = at + headerSize;
    const std::size_t pixelsAt = tableAt + colours * entrySize;
    // Checked before allocating: table and pixels both lie inside the file, so the copies below
    // cannot read past its end.
    if (pixelsAt + imageBytes > bytes.size()) return nullptr;

    const std::size_t total = sizeof info + colours * 4 + imageBytes;
    auto* block = static_cast<std::uint8_t*>(std::malloc(total));
    if (!block) return nullptr;
    std::memcpy(block, &info, sizeof info);
    for (std::uint32_t i = 0; i < colours; ++i) {
        std::uint8_t* entry = block + sizeof info + i * 4;
        std::memcpy(entry, bytes.data() + tableAt + i * entrySize, 3);
        entry[3] = 0;
    }
    std::memcpy(block + sizeof info + colours * 4, bytes.data() + pixelsAt, imageBytes);
    return block;
}

} // namespace kf::ocr
