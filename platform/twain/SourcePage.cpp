/*
 * Turns one running scan frame into a complete BMP file through a few working buffers instead of
 * holding the whole page. Device blocks are cut into lines, each line becomes a row in a chunk,
 * and chunks are written at their final place in the file. writeFrameAsBmp drives this with two
 * lambdas that share the row and fill counters, and takes the bytes before the pixels from
 * headers(). The commit comes last, so a page that fails earlier is never committed.
 */
#include "platform/twain/SourcePage.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/sane/SanePixels.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <optional>
#include <vector>

namespace kf::twain::detail {

namespace {

constexpr std::size_t kFileHeaderBytes = 14, kInfoHeaderBytes = 40;
constexpr std::size_t kBlockBytes = 256 * 1024;

// Stores the low byte first, as BMP requires whatever the host's byte order; out must already
// reach past at + 1.
void put16(std::string& out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<char>(v & 0xff);
    out[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The file and information headers and the palette of a bitCount-bit bitmap.
std::string headers(int width, int height, int bitCount, std::size_t stride, int dpi)
{
    const std::size_t paletteEntries = bitCount == 8 ? 256 : bitCount == 1 ? 2 : 0;
    // Pixels start right after the palette: at 54 for 24 bits, 54 + 4 * 2 = 62 for 1 bit, 54 + 4 *
    // 256 = 1078 for 8 bits.
    const std::size_t offset = kFileHeaderBytes + kInfoHeaderBytes + 4 * paletteEntries;
    std::string out(offset, '\0');
    // A negative height marks top-down rows in a BMP, so the sizes need its magnitude while the
    // height field keeps the sign.
    const auto rows = static_cast<std::size_t>(height < 0 ? -height : height);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<std::uint32_t>(offset + stride * rows));
    put32(out, 10, static_cast<std::uint32_t>(offset));
    put32(out, 14, kInfoHeaderBytes);
    put32(out, 18, static_cast<std::uint32_t>(width));
    put32(out, 22, static_cast<std::uint32_t>(height));
    put16(out, 26, 1);
    put16(out, 28, static_cast<std::uint16_t>(bitCount));
    put32(out, 34, static_cast<std::uint32_t>(stride * rows));
    // BMP stores pixels per metre: 300 dpi gives 3000000 / 254 = 11811, rounded down.
    const auto perMetre = static_cast<std::uint32_t>(dpi * 10000 / 254);
    put32(out, 38, perMetre);
    put32(out, 42, perMetre);
    put32(out, 46, static_cast<std::uint32_t>(paletteEntries));
    for (std::size_t i = 0; i < paletteEntries; ++i) {
        // Grey ramp; for line art, 1 is black as in SANE's data.
        const auto level = static_cast<char>(bitCount == 1 ? (i == 0 ? 0xff : 0) : i);
        const std::size_t at = kFileHeaderBytes + kInfoHeaderBytes + 4 * i;
        out[at] = out[at + 1] = out[at + 2] = level;
    }
    return out;
}

} // namespace

void writeFrameAsBmp(kf::sane::SaneDevice& device, const std::string& path, int dpi, const std::function<bool()>& keepReading)
{
    const auto frame = device.parameters();
    const int width = frame.pixelsPerLine;
    const int bitCount = frame.depth == 1 ? 1 : frame.rgb ? 24 : 8;
    const int samples = frame.rgb ? 3 : 1;
    if (width <= 0 || frame.bytesPerLine <= 0) throw kf::core::HResultError(E_FAIL, "a frame without lines");
    // Rows are padded to four bytes: 2550 RGB pixels are 61200 bits, so (61200 + 31) / 32 * 4 =
    // 7652 bytes, two of them padding.
    const std::size_t stride = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
    const bool bottomUp = frame.lines > 0;

    std::optional<kf::core::CompanionFile> file;
    const auto writeFailed = [&](const char* what) { throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), std::string(what) + " " + path); };
    // Without a line count this is a placeholder of height 0 that reserves the header's space
    // until the rows have been counted.
    std::string head = headers(width, bottomUp ? frame.lines : 0, bitCount, stride, dpi);
    const std::size_t dataOffset = head.size();
    try {
        file.emplace(path);
        file->write(head);
    } catch (const kf::core::HResultError&) {
        writeFailed("cannot write the page file");
    }

    std::vector<std::uint8_t> block(kBlockBytes);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(frame.bytesPerLine));
    // Rows are written a chunk at a time, laid out in the chunk as in the file: bottom-up rows fill it
    // from its end, so that one write puts a run of rows in place.
    const std::size_t chunkRows = std::max<std::size_t>(1, kBlockBytes * 4 / stride);
    std::string chunk(chunkRows * stride, '\0');
    std::size_t chunkFill = 0;
    std::size_t lineFill = 0;
    int rows = 0;
    const auto flushChunk = [&] {
        if (chunkFill == 0) return;
        const int firstRow = rows - static_cast<int>(chunkFill);
        // With 1000 lines and 137 rows a chunk, the first flush has rows = 137 and writes at file
        // row 863. The last has 41 rows left, goes to file row 0 and starts 96 rows into the
        // chunk, because bottom-up rows fill it from the end.
        const std::size_t place = bottomUp ? static_cast<std::size_t>(frame.lines - rows) : static_cast<std::size_t>(firstRow);
        const std::size_t from = bottomUp ? (chunkRows - chunkFill) * stride : 0;
        try {
            file->writeAt(dataOffset + place * stride, std::string_view(chunk).substr(from, chunkFill * stride));
        } catch (const kf::core::HResultError&) {
            writeFailed("cannot write the page file");
        }
        chunkFill = 0;
    };
    const auto emitRow = [&] {
        // Must come before the row is stored: a surplus row would make frame.lines - rows negative
        // and the file position meaningless.
        if (bottomUp && rows >= frame.lines) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_READ_FAULT), "a frame longer than it said");
        const std::size_t slot = bottomUp ? chunkRows - 1 - chunkFill : chunkFill;
        auto* out = reinterpret_cast<std::uint8_t*>(chunk.data() + slot * stride);
        if (bitCount == 1) {
            // SANE line art and 1-bit BMP both put the leftmost pixel in the high bit, so bytes go
            // over unchanged; only their padding may differ, hence the smaller length.
            std::memcpy(out, line.data(), std::min(line.size(), stride));
        } else if (frame.depth == 16) {
            for (int x = 0; x < width * samples; ++x) {
                std::uint16_t v;
                std::memcpy(&v, line.data() + 2 * x, 2);
                // SANE delivers 16-bit samples in host byte order, so the shift keeps the more
                // significant byte: 0xABCD becomes 0xAB.
                out[x] = static_cast<std::uint8_t>(v >> 8);
            }
        } else {
            std::memcpy(out, line.data(), static_cast<std::size_t>(width) * samples);
        }
        // BMP stores blue first, SANE red first.
        if (samples == 3) kf::sane::swapRedAndBlue(out, width);
        ++rows;
        // rows is already raised here, since flushChunk counts back from it to find the chunk's
        // first row.
        if (++chunkFill == chunkRows) flushChunk();
    };
    for (bool ended = false; !ended;) {
        if (!keepReading()) throw kf::core::HResultError(E_ABORT, "the page was cancelled");
        const std::size_t got = device.read(block.data(), block.size(), &ended);
        // Blocks need not end on a line boundary: with 7650-byte lines a full block holds 34 lines
        // and 2044 bytes, which wait in line for the next block.
        for (std::size_t used = 0; used < got;) {
            const std::size_t take = std::min(got - used, line.size() - lineFill);
            std::memcpy(line.data() + lineFill, block.data() + used, take);
            used += take;
            lineFill += take;
            if (lineFill == line.size()) {
                emitRow();
                lineFill = 0;
            }
        }
    }
    flushChunk();
    if (bottomUp && rows != frame.lines) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_READ_FAULT), "the frame ended early");
    if (rows == 0) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_READ_FAULT), "an empty frame");
    try {
        if (!bottomUp) {
            // Top-down rows: the height is negative, and the sizes are known now.
            head = headers(width, -rows, bitCount, stride, dpi);
            // The palette size depends on bitCount alone, so this header is as long as the
            // placeholder and overwrites no pixels.
            file->writeAt(0, head);
        }
        // The transfer file is the application's working copy of the page, which it turns into what it
        // keeps (and flushes that): waiting here for the disk to take every page's raw pixels would only
        // slow the feeder down.
        file->commitWorkFile();
    } catch (const kf::core::HResultError&) {
        writeFailed("cannot complete the page file");
    }
}

} // namespace kf::twain::detail
