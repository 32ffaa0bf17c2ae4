#include "scan/PageFiles.h"

#include "interfaces/IKFTDevice.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/ImageFile.h"
#include "platform/image/PageMemory.h"
#include "scan/PageImageOps.h"
#include "scan/ProgressDialog.h"
#include "scan/ScanJob.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <utility>
#include <vector>

using kf::core::HResultError;

namespace kf::scan {
namespace {

void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::size_t kHeadersSize = kBitmapFileHeaderSize + kBitmapInfoHeaderSize;
constexpr std::uint64_t kLargestColourTable = 1024;

// The headers of a BMP file; nothing when they are short or the file is no BMP.
struct ReadHeaders {
    BitmapFileHeader file;
    BitmapInfoHeader info;
};
std::optional<ReadHeaders> readHeaders(const kf::core::InputFile& in)
{
    std::uint8_t bytes[kHeadersSize];
    if (in.readAt(0, bytes, sizeof bytes) != sizeof bytes || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
    ReadHeaders h;
    h.file.size = get32(bytes + 2);
    h.file.reserved1 = get16(bytes + 6);
    h.file.reserved2 = get16(bytes + 8);
    h.file.offBits = get32(bytes + 10);
    const std::uint8_t* i = bytes + kBitmapFileHeaderSize;
    h.info.size = get32(i);
    h.info.width = static_cast<LONG>(get32(i + 4));
    h.info.height = static_cast<LONG>(get32(i + 8));
    h.info.planes = get16(i + 12);
    h.info.bitCount = get16(i + 14);
    h.info.compression = get32(i + 16);
    h.info.sizeImage = get32(i + 20);
    h.info.xPelsPerMeter = static_cast<LONG>(get32(i + 24));
    h.info.yPelsPerMeter = static_cast<LONG>(get32(i + 28));
    h.info.clrUsed = get32(i + 32);
    h.info.clrImportant = get32(i + 36);
    return h;
}

// The stored row of a normalised BMP; 0 for the depths the normaliser leaves alone.
std::uint64_t normalisedRowSize(const BitmapInfoHeader& info)
{
    const auto width = static_cast<std::uint64_t>(info.width);
    switch (info.bitCount) {
    case 1: return ((width + 7) / 8 + 3) / 4 * 4;
    case 8: return (width + 3) / 4 * 4;
    case 24: return (3 * width + 3) / 4 * 4;
    default: return 0;
    }
}

// "<path up to its last dot>P.BMP": the normaliser's companion.
std::filesystem::path normaliserCompanion(const std::filesystem::path& file)
{
    const std::string text = file.string();
    const std::size_t dot = text.rfind('.');
    const std::size_t slash = text.rfind('/');
    const bool dotInName = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (dotInName ? text.substr(0, dot) : text) + "P.BMP";
}

// Rewrites the file bottom-up through its companion; onRow sees each row (numbered from 1) before it
// is written.
using RowHook = std::function<void(std::uint8_t* row, std::size_t rowSize, std::uint64_t rowNumber, std::uint64_t rows,
                                   const BitmapInfoHeader& info)>;
bool normalise(const std::filesystem::path& file, const RowHook& onRow)
{
    try {
        const kf::core::InputFile in(file);
        const auto headers = readHeaders(in);
        if (!headers) return false;
        BitmapFileHeader fileHeader = headers->file;
        BitmapInfoHeader info = headers->info;
        if (info.width <= 0 || fileHeader.offBits < kHeadersSize) return false;
        const std::uint64_t colourTable = fileHeader.offBits - kHeadersSize;
        if (colourTable > kLargestColourTable) return false;
        const std::uint64_t rowSize = normalisedRowSize(info);
        if (rowSize == 0) return false; // 16- and 32-bit pages stay as they are
        const std::uint64_t fileSize = in.size();
        if (fileSize < fileHeader.offBits) return false;
        const std::uint64_t rows = (fileSize - fileHeader.offBits) / rowSize; // a partial last row is dropped

        kf::core::NewFile out(normaliserCompanion(file));
        std::string prefix(static_cast<std::size_t>(colourTable), '\0');
        if (in.readAt(kHeadersSize, prefix.data(), prefix.size()) != prefix.size()) return false;
        out.write(headerBytes(fileHeader, info));
        out.write(prefix);
        // Rows move in blocks of about a megabyte: one read and one write per block. A top-down file's
        // block is read as stored and its rows turned over before they are written bottom-up.
        const bool topDown = info.height < 0;
        const std::uint64_t blockRows = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / rowSize);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(blockRows, std::max<std::uint64_t>(rows, 1)) * rowSize));
        std::vector<std::uint8_t> spare(static_cast<std::size_t>(rowSize));
        for (std::uint64_t n = 0; n < rows;) {
            const std::uint64_t count = std::min(blockRows, rows - n);
            const std::uint64_t firstStored = topDown ? rows - n - count : n;
            const std::size_t bytes = static_cast<std::size_t>(count * rowSize);
            if (in.readAt(fileHeader.offBits + firstStored * rowSize, block.data(), bytes) != bytes) return false;
            if (topDown)
                for (std::uint64_t i = 0; i < count / 2; ++i) {
                    std::uint8_t* a = block.data() + i * rowSize;
                    std::uint8_t* b = block.data() + (count - 1 - i) * rowSize;
                    std::copy_n(a, rowSize, spare.data());
                    std::copy_n(b, rowSize, a);
                    std::copy_n(spare.data(), rowSize, b);
                }
            if (onRow)
                for (std::uint64_t i = 0; i < count; ++i) onRow(block.data() + i * rowSize, static_cast<std::size_t>(rowSize), n + i + 1, rows, info);
            out.write(std::string_view(reinterpret_cast<const char*>(block.data()), bytes));
            n += count;
        }
        info.height = static_cast<LONG>(rows);
        info.sizeImage = static_cast<DWORD>(rows * rowSize);
        fileHeader.size = static_cast<DWORD>(rows * rowSize + fileHeader.offBits);
        out.writeAt(0, headerBytes(fileHeader, info));
        out.keep();
        if (kf::core::moveFile(out.path(), file, true) != 0) {
            kf::core::deleteFile(out.path());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        kf::core::logWarning("page file " + file.string() + " not normalised: " + e.what());
        return false;
    }
}

// The colour table of a page: 8 bytes for bitonal, 1024 for grey, none for colour.
DWORD paletteSizeFor(const _KFSCANINFO& record)
{
    return record.DataType == KFSCANMODE_BITONAL ? 8 : record.DataType == KFSCANMODE_GREY ? 1024 : 0;
}
std::string paletteBytes(DWORD paletteSize)
{
    std::string bytes;
    if (paletteSize == 8) {
        // Black is colour 0 and white colour 1.
        bytes.assign("\0\0\0\0\xFF\xFF\xFF\0", 8);
    } else if (paletteSize == 1024) {
        for (int i = 0; i < 256; ++i) bytes.append({static_cast<char>(i), static_cast<char>(i), static_cast<char>(i), '\0'});
    }
    return bytes;
}

// Starts coding a page scanned into memory as JPEG while its lines come, when it asks for it and its
// announced lines have their room: the coder reads the lines where they are, so the buffer must not move.
void startJpegCoder(PageFileRecord& page)
{
    if (page.jpegQuality <= 0 || page.expectedLines <= 0 || (page.infoHeader.bitCount != 8 && page.infoHeader.bitCount != 24)) return;
    const auto stride = static_cast<std::size_t>(page.rowStride);
    if (page.pixels.capacity() < static_cast<std::size_t>(page.expectedLines) * stride) return;
    kf::image::PageJpegLayout layout;
    layout.width = page.width;
    layout.height = page.expectedLines;
    layout.isGrey = page.infoHeader.bitCount == 8;
    layout.stride = stride;
    layout.dpiX = page.dpiX;
    layout.dpiY = page.dpiY;
    layout.quality = page.jpegQuality;
    try {
        page.jpegCoder = std::make_unique<kf::image::PageJpegCoder>(page.pixels.data(), layout);
    } catch (const std::exception& e) {
        // The page is coded after the scan instead, as any page is.
        kf::core::logWarning("the page " + page.path + " is not coded while it is scanned: " + e.what());
    }
}

// The lines written so far hold their final pixels: the coder may take them.
void noteFinalLines(PageFileRecord& page)
{
    if (page.jpegCoder) page.jpegCoder->markRowsFinal(static_cast<int>(page.linesWritten));
}

// Appends lines device lines to a page scanned into memory, each padded to the page's row stride.
void appendRows(PageFileRecord& page, const std::uint8_t* data, std::size_t deviceLine, std::size_t lines)
{
    const auto stride = static_cast<std::size_t>(page.rowStride);
    const std::size_t at = page.pixels.size();
    try {
        // A page longer than announced grows by an eighth at a time, not by the vector's doubling: the
        // buffer is kept for later pages.
        const std::size_t needed = at + lines * stride;
        if (needed > page.pixels.capacity()) {
            // The buffer moves: a coder reading it stops first.
            StopPageJpegCoder(page);
            const std::size_t grown = std::max(needed, page.pixels.capacity() + page.pixels.capacity() / 8);
            if (page.outlastsProcess) kf::image::reservePageBuffer(page.pixels, page.path, grown);
            else page.pixels.reserve(grown);
            kf::image::preferLargePages(page.pixels);
        }
        page.pixels.resize(needed);
    } catch (const std::bad_alloc&) {
        throw HResultError(E_OUTOFMEMORY, "no memory for more lines of the page " + page.path);
    }
    std::uint8_t* out = page.pixels.data() + at;
    if (stride == deviceLine) {
        std::memcpy(out, data, lines * stride);
        return;
    }
    const std::size_t kept = std::min(deviceLine, stride);
    for (std::size_t i = 0; i < lines; ++i) {
        std::memcpy(out + i * stride, data + i * deviceLine, kept);
        std::memset(out + i * stride + kept, 0, stride - kept); // a reused buffer holds an earlier page's bytes
    }
}

// Holds a page scanned into memory under its name; a page without lines has no picture to hold and is
// written out as the header-only file a scan to a file would leave.
void holdScannedPage(PageFileRecord& page)
{
    page.memoryOpen = false;
    // A coder whose page came out longer or shorter than announced coded another picture.
    if (page.jpegCoder && static_cast<int>(page.linesWritten) != page.jpegCoder->layout().height) StopPageJpegCoder(page);
    if (page.linesWritten == 0) {
        kf::image::returnPageBuffer(std::move(page.pixels));
        page.file = std::make_unique<kf::core::CompanionFile>(page.path);
        page.file->write(headerBytes(page.fileHeader, page.infoHeader) + paletteBytes(page.paletteSize));
        WritePageHeaders(page);
        // Pages are working files of the job's folder: the document made from them is flushed instead.
        page.file->commitWorkFile();
        page.file.reset();
        return;
    }
    kf::image::Bitmap bitmap(page.width, static_cast<int>(page.linesWritten), page.infoHeader.bitCount, kf::image::RowOrder::TopDown,
                             std::move(page.pixels));
    bitmap.setResolution(page.dpiX, page.dpiY);
    // The bitmap kept the buffer where it was (it holds exactly the lines written), so the coder reads on.
    kf::image::holdPage(page.path, std::move(bitmap), std::move(page.jpegCoder));
}

} // namespace

std::string headerBytes(const BitmapFileHeader& f, const BitmapInfoHeader& i)
{
    std::string out;
    out.reserve(kHeadersSize);
    out += f.type[0];
    out += f.type[1];
    put32(out, f.size);
    put16(out, f.reserved1);
    put16(out, f.reserved2);
    put32(out, f.offBits);
    put32(out, i.size);
    put32(out, static_cast<std::uint32_t>(i.width));
    put32(out, static_cast<std::uint32_t>(i.height));
    put16(out, i.planes);
    put16(out, i.bitCount);
    put32(out, i.compression);
    put32(out, i.sizeImage);
    put32(out, static_cast<std::uint32_t>(i.xPelsPerMeter));
    put32(out, static_cast<std::uint32_t>(i.yPelsPerMeter));
    put32(out, i.clrUsed);
    put32(out, i.clrImportant);
    return out;
}

LONG pixelsPerMetre(LONG dpi)
{
    // Rounded to the nearest whole number, so that the page reads back at the resolution it was scanned at.
    return static_cast<LONG>((static_cast<std::int64_t>(dpi) * 10000 + 127) / 254);
}

std::int64_t pageLineBytes(const _KFSCANINFO& record)
{
    const std::int64_t width = record.WidthPixels;
    return record.DataType == KFSCANMODE_BITONAL ? (width + 7) / 8 : record.PixelBits * width / 8;
}

LONG pageRowStride(const _KFSCANINFO& record)
{
    return static_cast<LONG>((pageLineBytes(record) + 3) / 4 * 4);
}

void CreatePageFile(PageFileRecord& page)
{
    if (page.file) throw HResultError(E_INVALIDARG, "the page file is open already: " + page.path);
    // The name is claimed first, so two jobs never write one page; the lines go to a companion that
    // replaces the claimed (empty) file when the page is complete.
    if (!kf::core::claimFile(page.path))
        throw HResultError(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "the page name is taken: " + page.path);
    page.claimed = true;
    page.finished = 0;
    if (page.inMemory) {
        page.memoryOpen = true;
        return;
    }
    try {
        page.file = std::make_unique<kf::core::CompanionFile>(page.path);
    } catch (...) {
        kf::core::deleteFile(page.path);
        page.claimed = false;
        throw;
    }
    page.finished = 0;
}

HRESULT OpenPageFile(const _KFSCANINFO& record, PageFileRecord& page, int compressionMode)
{
    CreatePageFile(page);
    page.linesWritten = 0;
    page.linesAtPreview = 0;
    page.expectedLines = (record.AutoBack & KFAUTOBACK_LINE_STRIDE) ? record.Window.yExtent - record.Window.yPos : record.Lines;
    page.fileHeader = BitmapFileHeader{};
    page.fileHeader.offBits = record.PixelBits == 8 ? 1078 : record.PixelBits == 1 ? 62 : 54;
    page.fileHeader.size = page.fileHeader.offBits;
    page.infoHeader = BitmapInfoHeader{};
    page.infoHeader.width = record.WidthPixels;
    page.infoHeader.bitCount = static_cast<std::uint16_t>(record.PixelBits);
    page.infoHeader.xPelsPerMeter = pixelsPerMetre(record.Xresolution);
    page.infoHeader.yPelsPerMeter = pixelsPerMetre(record.Yresolution);
    page.width = record.WidthPixels;
    page.rowStride = 0;
    page.paletteSize = 0;
    page.dpiX = record.Xresolution;
    page.dpiY = record.Yresolution;
    if (compressionMode != KFSCANCOMPRESSION_NONE) return S_OK; // compressed pages carry their own headers
    if (page.inMemory) {
        page.paletteSize = paletteSizeFor(record);
        page.rowStride = pageRowStride(record);
        page.pixels = kf::image::takePageBuffer();
        // Room for the lines the scan announces, once; a longer page grows the buffer as its lines come.
        if (page.expectedLines > 0) {
            try {
                const std::size_t bytes = static_cast<std::size_t>(page.expectedLines) * static_cast<std::size_t>(page.rowStride);
                if (page.outlastsProcess) kf::image::reservePageBuffer(page.pixels, page.path, bytes);
                else page.pixels.reserve(bytes);
                kf::image::preferLargePages(page.pixels);
            } catch (const std::bad_alloc&) {
                DiscardPageFile(page);
                throw HResultError(E_OUTOFMEMORY, "no memory for the page " + page.path);
            }
        }
        startJpegCoder(page);
        return S_OK;
    }
    try {
        page.paletteSize = paletteSizeFor(record);
        page.file->write(headerBytes(page.fileHeader, page.infoHeader) + paletteBytes(page.paletteSize));
    } catch (...) {
        DiscardPageFile(page);
        throw;
    }
    page.rowStride = pageRowStride(record);
    return S_OK;
}

void WritePageLines(PageFileRecord& page, const _KFSCANINFO& record, const std::uint8_t* data, std::size_t byteCount,
                    int compressionMode)
{
    if (!page.isOpen()) throw HResultError(E_INVALIDARG, "no page file is open for the block");
    if (compressionMode != KFSCANCOMPRESSION_NONE) {
        page.file->write(std::string_view(reinterpret_cast<const char*>(data), byteCount));
        return;
    }
    if (record.WidthBytes <= 0 || page.rowStride <= 0) throw HResultError(E_INVALIDARG, "the scan has no line length");
    const auto deviceLine = static_cast<std::size_t>(record.WidthBytes);
    const auto stride = static_cast<std::size_t>(page.rowStride);
    // A device line shorter than the pixels the scan announces cannot fill a row: the page would be made
    // of the wrong bytes.
    const std::int64_t pixels = pageLineBytes(record);
    if (static_cast<std::int64_t>(deviceLine) < pixels)
        throw HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                           "the scanner's lines of " + std::to_string(deviceLine) + " bytes cannot hold " +
                               std::to_string(record.WidthPixels) + " pixels of " + std::to_string(record.PixelBits) +
                               " bits");
    const std::size_t lines = byteCount / deviceLine;
    if (page.memoryOpen) {
        appendRows(page, data, deviceLine, lines);
    } else if (stride == deviceLine) {
        page.file->write(std::string_view(reinterpret_cast<const char*>(data), lines * stride));
    } else {
        // The rows are laid out in the page's own buffer: a row may be several times longer than a short
        // device line, more than the device's block has room for.
        const std::size_t kept = std::min(deviceLine, stride);
        page.rows.assign(lines * stride, 0);
        for (std::size_t i = 0; i < lines; ++i)
            std::memcpy(page.rows.data() + i * stride, data + i * deviceLine, kept);
        page.file->write(std::string_view(reinterpret_cast<const char*>(page.rows.data()), page.rows.size()));
    }
    page.linesWritten += static_cast<DWORD>(lines);
    noteFinalLines(page);
}

std::span<std::uint8_t> PageLineRoom(PageFileRecord& page, const _KFSCANINFO& record, std::size_t maxBytes, int compressionMode)
{
    if (!page.memoryOpen || compressionMode != KFSCANCOMPRESSION_NONE || page.rowStride <= 0 || record.WidthBytes != page.rowStride)
        return {};
    const auto line = static_cast<std::size_t>(page.rowStride);
    const std::size_t at = page.pixels.size();
    const std::size_t room = (page.pixels.capacity() - at) / line * line;
    if (room == 0) return {};
    // Within the capacity the new bytes are not written: the device fills them, and TakePageLines keeps
    // only the lines it delivered.
    page.pixels.resize(at + std::min(room, std::max(maxBytes / line, std::size_t{1}) * line));
    return {page.pixels.data() + at, page.pixels.size() - at};
}

void TakePageLines(PageFileRecord& page, std::span<std::uint8_t> room, std::size_t byteCount)
{
    if (room.empty()) return;
    const auto line = static_cast<std::size_t>(page.rowStride);
    const std::size_t lines = std::min(byteCount, room.size()) / line;
    const auto at = static_cast<std::size_t>(room.data() - page.pixels.data());
    page.pixels.resize(at + lines * line);
    page.linesWritten += static_cast<DWORD>(lines);
    noteFinalLines(page);
}

void WriteScanLines(ScanJob& job, const _KFSCANINFO& record, std::uint8_t* data, std::size_t byteCount,
                    std::uint8_t* previewResult)
{
    if (record.ActiveSide == 0) {
        WritePageLines(job.frontPage, record, data, byteCount, job.compressionMode);
        RefreshPagePreview(job, record, job.frontPage, true, false, previewResult);
    } else if (job.backPage.isOpen()) {
        WritePageLines(job.backPage, record, data, byteCount, job.compressionMode);
        RefreshPagePreview(job, record, job.backPage, false, false, previewResult);
    } else {
        kf::core::logWarning("a back-side block of " + std::to_string(byteCount) + " bytes came with no back page open; dropped");
    }
}

void WritePageHeaders(PageFileRecord& page)
{
    if (!page.file) throw HResultError(E_INVALIDARG, "no page file is open for its headers");
    const std::uint64_t width = static_cast<std::uint64_t>(page.width);
    const std::uint64_t line = page.infoHeader.bitCount == 24 ? width * 3
                               : page.infoHeader.bitCount == 1 ? (width + 7) / 8
                               : page.infoHeader.bitCount == 8 ? width
                                                               : width * page.infoHeader.bitCount / 8;
    page.infoHeader.width = page.width;
    page.infoHeader.sizeImage = static_cast<DWORD>(page.linesWritten * line);
    page.fileHeader.size = page.paletteSize + page.fileHeader.offBits + page.infoHeader.sizeImage;
    page.infoHeader.height = -static_cast<LONG>(page.linesWritten); // written top-down
    page.file->writeAt(0, headerBytes(page.fileHeader, page.infoHeader));
}

void CommitPageFile(PageFileRecord& page, bool bitmapHeaders)
{
    if (page.memoryOpen) {
        holdScannedPage(page);
        page.finished = 1;
        return;
    }
    if (!page.file) return;
    if (bitmapHeaders && page.rowStride > 0) WritePageHeaders(page);
    // A working file of the job's folder: the document made from it is flushed instead.
    page.file->commitWorkFile();
    page.file.reset();
    page.finished = 1;
}

void StopPageJpegCoder(PageFileRecord& page)
{
    if (!page.jpegCoder) return;
    if (!page.jpegCoder->stop(kf::image::PageJpegCoder::kStopTimeout)) {
        // The coder may still read the lines: it keeps their buffer, and the page goes on in a copy.
        kf::image::PixelBytes copy;
        if (page.outlastsProcess) kf::image::reservePageBuffer(copy, page.path, page.pixels.capacity());
        else copy.reserve(page.pixels.capacity());
        copy.insert(copy.end(), page.pixels.begin(), page.pixels.end());
        page.jpegCoder->keepRowsUntilStopped(std::exchange(page.pixels, std::move(copy)));
    }
    page.jpegCoder.reset();
}

void DiscardPageFile(PageFileRecord& page)
{
    StopPageJpegCoder(page);
    page.file.reset(); // removes the companion
    kf::image::returnPageBuffer(std::move(page.pixels));
    if (page.inMemory && !page.path.empty()) kf::image::dropPage(page.path);
    if (page.claimed && !page.path.empty()) kf::core::deleteFile(page.path);
    page = PageFileRecord{};
}

void RefreshPagePreview(ScanJob& job, const _KFSCANINFO& record, PageFileRecord& page, bool front, bool force,
                        std::uint8_t* result)
{
    // Every three inches of page, or when forced at the end of a side.
    const std::int64_t threeInches = 3 * static_cast<std::int64_t>(record.Yresolution);
    if (!force && (threeInches <= 0 || static_cast<std::int64_t>(page.linesWritten) - page.linesAtPreview < threeInches)) return;
    if (job.compressionMode != KFSCANCOMPRESSION_NONE) return; // compressed pages are shown whole when queued
    const auto dialog = job.progressDialog();
    if (!dialog) return;
    const std::uint8_t answer = dialog->PreviewPage(job.frontPage, job.backPage, front, page.linesAtPreview == 0, job.pageNumber);
    if (result) *result = answer;
    page.linesAtPreview = page.linesWritten;
}

bool WriteHeldPage(const std::filesystem::path& file)
{
    const auto held = kf::image::heldPage(file);
    if (!held) return true;
    try {
        kf::image::WriteOptions options;
        options.format = kf::image::ImageFormat::Bmp;
        kf::image::writeImage(file, *held, options);
    } catch (const std::exception& e) {
        kf::core::logWarning("the page " + file.string() + " cannot be written out: " + e.what());
        return false;
    }
    kf::image::dropPage(file);
    return true;
}

void DropHeldPage(const std::filesystem::path& file)
{
    kf::image::dropPage(file);
}

bool IsPageHeld(const std::filesystem::path& file)
{
    return kf::image::heldPage(file) != nullptr;
}

bool NormalizeBmp(const std::filesystem::path& file)
{
    return normalise(file, {});
}

bool NormalizeBmpWithEdgeCleanup(IKFTDevice* device, const std::filesystem::path& file)
{
    if (!device) return NormalizeBmp(file);
    _KFSCANINFO* raw = nullptr;
    if (FAILED(device->GetScanInfo(&raw)) || !raw) return NormalizeBmp(file);
    const kf::com::TaskMemPtr<_KFSCANINFO> record(raw);
    return normalise(file, [&](std::uint8_t* row, std::size_t rowSize, std::uint64_t number, std::uint64_t rows,
                               const BitmapInfoHeader& info) {
        record->WidthPixels = info.width;
        record->DataType = info.bitCount == 1 ? KFSCANMODE_BITONAL : info.bitCount == 8 ? KFSCANMODE_GREY : KFSCANMODE_COLOR;
        record->WidthBytes = static_cast<LONG>(rowSize);
        record->Lines = static_cast<LONG>(rows);
        record->LinesScanned = static_cast<LONG>(number);
        CleanEdgeRows(record.get(), row, rowSize);
    });
}

void CleanEdgeRows(const _KFSCANINFO* record, std::uint8_t* rows, std::size_t byteCount)
{
    if (!record || !rows || record->WidthBytes <= 0) return;
    if (record->DataType == KFSCANMODE_BITONAL) {
        WhitenBitonalBorders(*record, rows, byteCount);
        return;
    }
    constexpr std::uint8_t kDark = 75;
    const LONG width = record->WidthPixels;
    const LONG margin = static_cast<LONG>(width * 0.015);
    const LONG bottomBand = record->Lines - static_cast<LONG>(record->Lines * 0.015);
    const auto stored = static_cast<std::size_t>(record->WidthBytes);
    const std::size_t count = byteCount / stored;
    const LONG first = record->LinesScanned - static_cast<LONG>(count);
    if (margin <= 0) return;
    const int bytesPerPixel = record->DataType == KFSCANMODE_GREY ? 1 : record->DataType == KFSCANMODE_COLOR ? 3 : 0;
    if (bytesPerPixel == 0) return;
    const auto dark = [&](const std::uint8_t* p) {
        for (int b = 0; b < bytesPerPixel; ++b)
            if (p[b] >= kDark) return false;
        return true;
    };
    for (std::size_t r = 0; r < count; ++r) {
        std::uint8_t* row = rows + r * stored;
        const bool inBottomBand = first + static_cast<LONG>(r) >= bottomBand;
        for (LONG x = 0; x < margin && x < width; ++x)
            if (dark(row + x * bytesPerPixel)) std::memset(row + x * bytesPerPixel, 0xFF, static_cast<std::size_t>(bytesPerPixel));
        for (LONG x = inBottomBand ? 0 : width - margin; x < width; ++x)
            if (x >= 0 && dark(row + x * bytesPerPixel)) std::memset(row + x * bytesPerPixel, 0xFF, static_cast<std::size_t>(bytesPerPixel));
        const std::size_t tail = std::min<std::size_t>(stored, bytesPerPixel == 1 ? 8 : 12);
        std::memset(row + stored - tail, 0xFF, tail);
    }
}

bool ReadBitonalPalette(const std::filesystem::path& file, bool& bitonal)
{
    bitonal = false;
    if (const auto held = kf::image::heldPage(file)) {
        bitonal = held->bitsPerPixel() == 1;
        const auto& palette = held->palette();
        return bitonal && !palette.empty() && palette[0].blue == 255 && palette[0].green == 255 && palette[0].red == 255;
    }
    try {
        const kf::core::InputFile in(file);
        const auto headers = readHeaders(in);
        if (!headers) return false;
        bitonal = headers->info.bitCount == 1;
        if (!bitonal || headers->file.offBits < kHeadersSize + 4) return false;
        std::uint8_t colour[4];
        if (in.readAt(kHeadersSize, colour, sizeof colour) != sizeof colour) return false;
        return colour[0] == 255 && colour[1] == 255 && colour[2] == 255;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kf::scan
