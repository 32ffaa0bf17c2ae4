#pragma once
// Page bitmap files: the page file of each side of the sheet being scanned (PageFileRecord), written
// while the device delivers scan lines, and the normaliser that turns a finished page file into a clean
// bottom-up BMP. Page files live in the job's temporary folder; a page name is claimed with O_EXCL and
// the lines go to a companion file that replaces the claimed (empty) file only when the page is complete,
// so no job overwrites another job's page and no half page ever stands under a page's name.
#include "interfaces/ScanInfo.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Types.h"
#include "platform/image/Bitmap.h"
#include "platform/image/PageJpegCoder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct IKFTDevice;

namespace kf::scan {

class ScanJob;

// BITMAPFILEHEADER, 14 bytes in the file.
struct BitmapFileHeader {
    char type[2] = {'B', 'M'};
    DWORD size = 0;
    std::uint16_t reserved1 = 0, reserved2 = 0;
    DWORD offBits = 0;
};
// BITMAPINFOHEADER, 40 bytes in the file.
struct BitmapInfoHeader {
    DWORD size = 40;
    LONG width = 0;
    LONG height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 0;
    DWORD compression = 0;
    DWORD sizeImage = 0;
    LONG xPelsPerMeter = 0;
    LONG yPelsPerMeter = 0;
    DWORD clrUsed = 0;
    DWORD clrImportant = 0;
};
constexpr std::size_t kBitmapFileHeaderSize = 14;
constexpr std::size_t kBitmapInfoHeaderSize = 40;
// The headers as the file holds them (little-endian).
std::string headerBytes(const BitmapFileHeader& fileHeader, const BitmapInfoHeader& infoHeader);

// The page file of one side of the current sheet.
struct PageFileRecord {
    BitmapFileHeader fileHeader;
    BitmapInfoHeader infoHeader;
    LONG width = 0;
    LONG rowStride = 0;            // stored bytes of one row, a multiple of 4
    DWORD linesWritten = 0;
    DWORD paletteSize = 0;         // 0, 8 or 1024
    std::unique_ptr<kf::core::CompanionFile> file; // open while the page is written
    std::string path;              // the claimed page name
    std::string secondName;        // the page's document name (see JobSettings); empty: the page file's
    DWORD side = 0;                // 0 front, 1 back
    std::uint8_t present = 0;      // the page queue's marks
    std::uint8_t finished = 0;     // the file is complete under its name
    DWORD linesAtPreview = 0;
    LONG expectedLines = 0;
    bool claimed = false;          // this job created the file at path
    std::vector<std::uint8_t> rows; // the last block's lines laid out at the row stride
    // A bitmap page scanned into memory: its name is claimed, its lines go to pixels, and the finished
    // page is held in this process under its name (kf::image PageMemory) instead of being written out.
    bool inMemory = false;
    bool memoryOpen = false;       // lines are being received into pixels
    // The pixels live in a held-page file of the job's folder (kf::image HeldPageFiles), so that the page,
    // once held, outlasts a process that dies: the job's recovery keeps it.
    bool outlastsProcess = false;
    kf::image::PixelBytes pixels;
    LONG dpiX = 0, dpiY = 0;
    // A page scanned into memory at a JPEG quality (not 0) is coded as its lines come, by a coder that
    // reads them in pixels; the coder goes with the page when it is held (kf::image PageMemory).
    int jpegQuality = 0;
    std::unique_ptr<kf::image::PageJpegCoder> jpegCoder;

    bool isOpen() const { return file != nullptr || memoryOpen; }
};

// Pixels per metre for a resolution in dots per inch, rounded: dpi × 10000 / 254 reads back as dpi.
LONG pixelsPerMetre(LONG dpi);
// The bytes of one line of the scan's pixels: bitonal (WidthPixels + 7) / 8, else PixelBits × WidthPixels / 8.
std::int64_t pageLineBytes(const _KFSCANINFO& record);
// The stored row length of a scan: its line of pixels padded to a multiple of 4.
LONG pageRowStride(const _KFSCANINFO& record);

// Claims the record's path with O_EXCL and opens the companion that receives its lines. Throws
// HResultError: E_INVALIDARG when the record already has an open file, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)
// when the name is taken (nothing is created then), or the system's error.
void CreatePageFile(PageFileRecord& page);
// Creates the page file (CreatePageFile) and writes its headers and palette for the record's scan
// (bitmaps only: compressionMode 0). Answers S_OK; throws HResultError like CreatePageFile, and removes
// what it created when a write fails.
HRESULT OpenPageFile(const _KFSCANINFO& record, PageFileRecord& page, int compressionMode = 0);

// Appends a block of device lines (WidthBytes each; a partial last line is dropped) to the page at the
// page's row stride; data is only read. Compressed pages (mode not 0) are written unchanged. Throws
// HResultError: E_INVALIDARG when the page is not open or the scan has no line length,
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when WidthBytes is shorter than a line of the scan's pixels
// (nothing is written then), or the write's error.
void WritePageLines(PageFileRecord& page, const _KFSCANINFO& record, const std::uint8_t* data, std::size_t byteCount,
                    int compressionMode);
// Where the device can deliver the page's next lines itself: the page's own buffer past its last line,
// whole lines only, at least one and at most maxBytes (fewer when the lines the scan announced need
// fewer). Empty when the page cannot take the device's lines as they come: not scanned into memory, a
// compressed page, rows of another length than the device's lines, or a buffer full with the lines the
// scan announced (the end of the side, or a longer page, which grows as WritePageLines appends); the
// block then goes through a transfer buffer and WritePageLines.
std::span<std::uint8_t> PageLineRoom(PageFileRecord& page, const _KFSCANINFO& record, std::size_t maxBytes, int compressionMode);
// Keeps the whole lines of the byteCount bytes the device delivered into room (from PageLineRoom, the
// last thing done to the page); a partial last line and the rest of the room are let go. 0 lets the
// whole room go.
void TakePageLines(PageFileRecord& page, std::span<std::uint8_t> room, std::size_t byteCount);
// Routes a block to the front page (ActiveSide 0) or to the back page; a back block with no open back page
// is dropped with a logged warning. Every three inches of a page the open progress dialog gets a preview;
// previewResult receives its answer, the cancelled flag (untouched while there is no dialog).
void WriteScanLines(ScanJob& job, const _KFSCANINFO& record, std::uint8_t* data, std::size_t byteCount,
                    std::uint8_t* previewResult);
// Stops the page's JPEG coder, if any, so that nothing reads the page's lines any more; its JPEG is
// given up. A coder that does not stop in time keeps the lines' buffer, and the page goes on in a copy.
void StopPageJpegCoder(PageFileRecord& page);
// Completes the headers (top-down: negative height) and rewrites them at the start of the open page.
void WritePageHeaders(PageFileRecord& page);
// Completes the headers of a bitmap page (bitmapHeaders), flushes the page and renames it over its claimed
// name; the page is finished. A page the device coded carries its own headers: it is committed as written.
// A page scanned into memory is held under its name instead (a page without lines is written out).
void CommitPageFile(PageFileRecord& page, bool bitmapHeaders = true);
// Removes what this job created for the page (its companion, its claimed name, the pixels it holds) and
// clears the record.
void DiscardPageFile(PageFileRecord& page);
// The progress image step: the open progress dialog previews the side once three inches were written
// since its last preview, or at once when forced; result receives the dialog's cancelled flag. Nothing
// without a dialog or for compressed pages.
void RefreshPagePreview(ScanJob& job, const _KFSCANINFO& record, PageFileRecord& page, bool front, bool force,
                        std::uint8_t* result);

// Writes the page held in memory under file's name into that file as a bottom-up BMP (through a companion
// renamed into place) and lets go of the memory; true at once when nothing is held there. False when the
// file cannot be written: the page stays held then.
bool WriteHeldPage(const std::filesystem::path& file);
// Lets go of the page held in memory under file's name (nothing when none is).
void DropHeldPage(const std::filesystem::path& file);
// True when a page is held in memory under file's name.
bool IsPageHeld(const std::filesystem::path& file);

// Rewrites a finished BMP page file bottom-up with header sizes that match its whole rows. False (file
// unchanged, no companion left) for anything but a 1-, 8- or 24-bit BMP with a colour table of at most
// 1024 bytes, or when the companion "…P.BMP" cannot be claimed or written.
bool NormalizeBmp(const std::filesystem::path& file);
// The same with the border clean-up applied to every row, for the record the device hands out.
bool NormalizeBmpWithEdgeCleanup(IKFTDevice* device, const std::filesystem::path& file);
// Whitens dark borders of a block of rows (the record says width, mode and where the block lies).
void CleanEdgeRows(const _KFSCANINFO* record, std::uint8_t* rows, std::size_t byteCount);
// True when the file is a 1-bit BMP whose colour 0 is white; bitonal says whether it is 1-bit at all. A page
// held in memory under file's name is read there.
bool ReadBitonalPalette(const std::filesystem::path& file, bool& bitonal);

} // namespace kf::scan
