/*
 * Builds and edits page files byte by byte: Group 4 data becomes a one-page TIFF, such TIFFs are
 * chained into one document, and a JPEG's frame height is overwritten. The TIFF half rests on one
 * fixed layout, with the directory as the last bytes of the file: g4TiffBytes produces it,
 * wrappedDirectory recognises it, and AppendTiffPage relies on it to find the offsets to move and
 * the field to chain. A page therefore has to pass through WrapG4AsTiff before it can be appended
 * to an existing document. The JPEG half is separate: jpegFrameHeightOffset finds the field and
 * FixJpegHeight writes it.
 */
#include "scan/PageFileFormats.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/UpdateFile.h"

#include <array>
#include <limits>

namespace kf::scan {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kEntries = 13;
// With 13 entries this is 2 + 156 + 4 = 162 bytes.
constexpr std::size_t kDirectorySize = 2 + kEntries * 12 + 4;  // count, entries, next directory
// Offsets of a wrapped page from its directory: the value fields of the strip offset and the two
// resolutions, and the next-directory field.
constexpr std::size_t kStripOffsetValue = 82, kXResolutionValue = 130, kYResolutionValue = 142, kNextDirectory = 158;
// The order must match the entry calls in g4TiffBytes, because the value offsets above depend on
// it: tag 273 has index 6, so its value field lies at 2 + 6 * 12 + 8 = 82. Adding or moving a tag
// means changing kEntries and those offsets too.
constexpr std::array<std::uint16_t, kEntries> kTags = {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296};
constexpr std::uint16_t kShort = 3, kLong = 4, kRational = 5;

void put16(std::string& bytes, std::uint16_t value)
{
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}

void put32(std::string& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

// The bytes go through uint8_t first, since a plain char of 0x80 or more may be negative and would
// spread its sign bits over the result. The caller makes sure that at + 1 is inside the view.
std::uint16_t get16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

std::uint32_t get32(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(get16(bytes, at)) | static_cast<std::uint32_t>(get16(bytes, at + 2)) << 16;
}

void set32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes one 12-byte directory entry with a count of 1. A SHORT may be written as 32 bits because
// in little-endian order its two bytes come first in the value field, as TIFF wants; for a
// RATIONAL the value is the file offset of the fraction.
void entry(std::string& bytes, std::uint16_t tag, std::uint16_t type, std::uint32_t value)
{
    put16(bytes, tag);
    put16(bytes, type);
    put32(bytes, 1);
    put32(bytes, value);
}

// A dimension fits a SHORT up to 65535; beyond that the same entry holds a LONG.
void dimension(std::string& bytes, std::uint16_t tag, std::uint32_t value)
{
    entry(bytes, tag, value > 0xFFFF ? kLong : kShort, value);
}

// Is page laid out as WrapG4AsTiff writes it? Answers its directory's offset, 0 when not.
std::size_t wrappedDirectory(std::string_view page)
{
    // The size test comes first, so the reads below stay inside the page once the directory is
    // known to start exactly kDirectorySize before its end.
    if (page.size() < 8 + 16 + kDirectorySize || page.substr(0, 4) != std::string_view("II*\0", 4)) return 0;
    const std::size_t directory = get32(page, 4);
    if (directory != page.size() - kDirectorySize || get16(page, directory) != kEntries) return 0;
    for (std::size_t i = 0; i < kEntries; ++i)
        if (get16(page, directory + 2 + 12 * i) != kTags[i]) return 0;
    // Ties the offsets to the layout: for 100 data bytes the directory is at 124, the strip at 8
    // and the resolutions at 108 and 116. The last test demands a single page, as a further
    // directory would not be moved by AppendTiffPage.
    if (get32(page, directory + kStripOffsetValue) != 8 || get32(page, directory + kXResolutionValue) != directory - 16 ||
        get32(page, directory + kYResolutionValue) != directory - 8 || get32(page, directory + kNextDirectory) != 0)
        return 0;
    return directory;
}

// Answers an empty string when the read fails; the callers need no separate test, since each
// refuses empty bytes as it refuses a wrong layout.
std::string readWhole(const fs::path& file)
{
    try {
        return kf::core::readFile(file);
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning(std::string("cannot read the page ") + file.string() + ": " + e.what());
        return {};
    }
}

} // namespace

// Checks nothing itself: the caller must keep the sizes positive and the whole file within 32-bit
// offsets, as WrapG4AsTiff does.
std::string g4TiffBytes(std::string_view data, LONG width, LONG length, LONG xResolution, LONG yResolution)
{
    const auto n = static_cast<std::uint32_t>(data.size());
    std::string bytes("II", 2);
    put16(bytes, 42);
    // The directory follows the 8-byte header, n data bytes and two 8-byte fractions, hence n +
    // 24.
    put32(bytes, n + 24);
    bytes.append(data);
    put32(bytes, static_cast<std::uint32_t>(xResolution));
    put32(bytes, 1);
    put32(bytes, static_cast<std::uint32_t>(yResolution));
    put32(bytes, 1);
    put16(bytes, kEntries);
    // TIFF requires the entries in ascending tag order.
    entry(bytes, 254, kLong, 0);
    dimension(bytes, 256, static_cast<std::uint32_t>(width));
    dimension(bytes, 257, static_cast<std::uint32_t>(length));
    entry(bytes, 258, kShort, 1);
    entry(bytes, 259, kShort, 4);    // CCITT T.6
    entry(bytes, 262, kShort, 0);    // white is zero
    entry(bytes, 273, kLong, 8);
    entry(bytes, 277, kShort, 1);
    // Rows per strip equals the page length, which makes the data a single strip.
    entry(bytes, 278, kLong, static_cast<std::uint32_t>(length));
    entry(bytes, 279, kLong, n);
    entry(bytes, 282, kRational, n + 8);
    entry(bytes, 283, kRational, n + 16);
    entry(bytes, 296, kShort, 2);    // inch
    put32(bytes, 0);
    return bytes;
}

bool WrapG4AsTiff(const fs::path& page, const _KFSCANINFO& record)
{
    const std::string data = readWhole(page);
    const std::int64_t length = static_cast<std::int64_t>(record.Window.yExtent) - record.Window.yPos;
    // The subtracted 186 bytes are what g4TiffBytes adds around the data, so the file size and
    // every offset in it fit 32 bits.
    if (data.empty() || length <= 0 || record.WidthPixels <= 0 ||
        data.size() > std::numeric_limits<std::uint32_t>::max() - 8 - 16 - kDirectorySize) {
        kf::core::logWarning("the Group 4 page " + page.string() + " cannot be wrapped: no data or no size");
        return false;
    }
    try {
        kf::core::writeWorkFileAtomically(page, g4TiffBytes(data, record.WidthPixels, static_cast<LONG>(length),
                                                        record.Xresolution, record.Yresolution));
        return true;
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("the Group 4 page " + page.string() + " is not wrapped: " + e.what());
        return false;
    }
}

bool AppendTiffPage(const fs::path& page, std::string& document)
{
    // The first page stays where it is and its path becomes the document's; its layout is not
    // examined until a later call opens it as the document.
    if (document.empty()) {
        document = page.string();
        return true;
    }
    std::string bytes = readWhole(page);
    const std::size_t directory = wrappedDirectory(bytes);
    if (directory == 0) {
        kf::core::logWarning("the page " + page.string() + " is not a wrapped Group 4 page; it is not appended to " + document);
        return false;
    }
    std::uint64_t end = 0;
    try {
        kf::core::UpdateFile file{fs::path(document)};
        end = file.size();
        char tail[8] = {};
        // The size test guards the read at end - 4. Those last four bytes are the next-directory
        // field of the last page, and 0 there means that nothing is chained yet.
        if (end < 8 + kDirectorySize || file.readAt(0, tail, 4) != 4 || std::string_view(tail, 4) != std::string_view("II*\0", 4) ||
            file.readAt(end - 4, tail + 4, 4) != 4 || get32(std::string_view(tail, 8), 4) != 0) {
            kf::core::logWarning("the document " + document + " does not end in a Group 4 page; " + page.string() + " is not appended");
            return false;
        }
        // The page's byte 8 lands at the document's end; its offsets move with it.
        const std::uint64_t delta = end - 8;
        // Keeps the new end within 32 bits, so the moved offsets below cannot wrap.
        if (end + bytes.size() - 8 > std::numeric_limits<std::uint32_t>::max()) {
            kf::core::logWarning("the document " + document + " would pass 4 GiB; " + page.string() + " is not appended");
            return false;
        }
        const auto moved = [&](std::size_t at) { set32(bytes, at, static_cast<std::uint32_t>(get32(bytes, at) + delta)); };
        // This header field is not copied along with the page: its moved value is what gets
        // written into the document's chain. Appending a 286-byte page (directory at 124) to a
        // 286-byte document gives delta 278, directory 402 and a new size of 564, again with the
        // directory last, so the next append finds its chain field at the end.
        moved(4);
        moved(directory + kStripOffsetValue);
        moved(directory + kXResolutionValue);
        moved(directory + kYResolutionValue);
        // The new part is written before anything points to it: a failure until the chain is written
        // leaves the earlier pages readable, and the cut below takes the new part away again. The
        // document is a working file of the job's folder; it is flushed once, when it is done.
        try {
            file.writeAt(end, std::string_view(bytes).substr(8));
            file.writeAt(end - 4, std::string_view(bytes).substr(4, 4));
        } catch (const kf::core::HResultError& e) {
            kf::core::logWarning("the page " + page.string() + " is not appended to " + document + ": " + e.what());
            try {
                // The chain is cleared before the cut, so that a failing truncate does not leave
                // it pointing into the rejected page.
                file.writeAt(end - 4, std::string(4, '\0'));
                file.truncate(end);
                file.flush();
            } catch (const kf::core::HResultError& undo) {
                kf::core::logWarning("the document " + document + " cannot be cut back: " + undo.what());
            }
            return false;
        }
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("the page " + page.string() + " is not appended to " + document + ": " + e.what());
        return false;
    }
    // The page is already in the document, so a failed removal only warns; answering false would
    // report it as not appended.
    if (const DWORD error = kf::core::deleteFile(page); error != 0)
        kf::core::logWarning("the appended page " + page.string() + " stays in the temporary folder (error " + std::to_string(error) + ")");
    return true;
}

// Walks from marker to marker using the segment lengths, without searching for bytes, so a frame
// inside another segment is not mistaken for the page's own. With a 16-byte application segment
// after the start marker, the next marker is at 20, its length at 22 and the height at 25.
std::size_t jpegFrameHeightOffset(std::string_view jpeg)
{
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(jpeg[at]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return 0;
    std::size_t at = 2;
    while (at < jpeg.size()) {
        if (byte(at) != 0xFF) return 0;
        while (at < jpeg.size() && byte(at) == 0xFF) ++at;  // fill bytes before a marker
        if (at >= jpeg.size()) return 0;
        const std::uint8_t marker = byte(at++);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a segment
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return 0;     // no frame before the scan data
        if (at + 2 > jpeg.size()) return 0;
        const std::size_t length = static_cast<std::size_t>(byte(at)) << 8 | byte(at + 1);
        // The length counts its own two bytes, so less than 2 is invalid. The bound also covers
        // the frame fields read below, which need a length of at least 8.
        if (length < 2 || at + length > jpeg.size()) return 0;
        if (marker == 0xC0) {
            // Length, precision, height, width, component count.
            const bool usable = length >= 8 && byte(at + 2) == 8 && (byte(at + 7) == 1 || byte(at + 7) == 3);
            return usable ? at + 3 : 0;
        }
        // Any other frame type (progressive, lossless, arithmetic) is not the device's baseline page.
        if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return 0;
        at += length;  // an application segment (an EXIF thumbnail's frame lies inside it), tables, comments
    }
    return 0;
}

bool FixJpegHeight(const fs::path& page, std::int64_t lines)
{
    // The match is case-sensitive, and a path without it is answered with false and no warning.
    if (page.string().find(".JPG") == std::string::npos) return false;
    if (lines <= 0 || lines > 0xFFFF) {
        kf::core::logWarning("the JPEG page " + page.string() + " keeps its frame height: " + std::to_string(lines) +
                             " lines do not fit the frame header");
        return false;
    }
    std::string bytes = readWhole(page);
    const std::size_t height = jpegFrameHeightOffset(bytes);
    if (height == 0) {
        kf::core::logWarning("the JPEG page " + page.string() + " has no baseline frame header; its height stays");
        return false;
    }
    // JPEG stores the height high byte first: 3300 lines are 0x0CE4, written as 0C E4. Only these
    // two bytes change, so the segment lengths stay valid.
    bytes[height] = static_cast<char>((lines >> 8) & 0xFF);
    bytes[height + 1] = static_cast<char>(lines & 0xFF);
    try {
        kf::core::writeFileAtomically(page, bytes);
        return true;
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("the JPEG page " + page.string() + " keeps its frame height: " + e.what());
        return false;
    }
}

} // namespace kf::scan
