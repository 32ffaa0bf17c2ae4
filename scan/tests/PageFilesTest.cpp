// Page files, output names of a job and the page queue: header bytes, line repacking, claimed names,
// the normaliser and edge clean-up on small fixtures, scan windows and block sizes.
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/ImageFile.h"
#include "platform/image/ImageInfo.h"
#include "platform/image/PageMemory.h"
#include "platform/image/Jpeg.h"
#include "platform/kobj/KernelObjects.h"
#include "scan/DevicePageLoop.h"
#include "scan/DeviceScanSupport.h"
#include "scan/JobSettings.h"
#include "scan/PageFileFormats.h"
#include "scan/PageFiles.h"
#include "scan/PageNames.h"
#include "scan/PageQueue.h"
#include "scan/ScanJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <numeric>

namespace fs = std::filesystem;
using kf::core::HResultError;

namespace kf::scan {
namespace {

// Takes scanned pages from a claimed name to the queue and compares what ends up on disk or in
// memory byte by byte. A page starts with OpenPageFile or PreparePageFiles, takes its lines
// through WritePageLines, WriteScanLines or the pair PageLineRoom and TakePageLines, and ends with
// CommitPageFile, DiscardPageFile or QueueDevicePages. Tests that build a job's pages first call
// ExpandJobTokens and then SetPageBaseNames, since the file names come from them. A held page is
// found by its path and outlives its record until it is dropped or written. The other tests run
// tables of cases through functions that choose windows, block sizes, JPEG quality and processing.
std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}
// Offset 22 is biHeight, 8 bytes into the info header that follows the 14-byte file header. The
// signed cast matters: 0xFFFFFFFE becomes -2, two rows stored top-down, while a positive height
// means bottom-up.
std::int32_t height(const std::string& bmp) { return static_cast<std::int32_t>(le32(bmp, 22)); }

// Builds the record a device would fill in for a page. WidthBytes is set last because
// pageRowStride takes the record as its input: 5 pixels of 24 bits give 16 bytes, not 15. Tests
// that need device lines of another length overwrite WidthBytes afterwards.
_KFSCANINFO scanRecord(LONG dataType, LONG pixelBits, LONG width, LONG lines, LONG dpi)
{
    _KFSCANINFO r{};
    r.DataType = dataType;
    r.PixelBits = pixelBits;
    r.WidthPixels = width;
    r.Lines = lines;
    r.Xresolution = r.Yresolution = dpi;
    r.WidthBytes = pageRowStride(r);
    return r;
}

// Asking for the folder creates it when needed, so the first caller in a test needs no set-up. An
// empty name yields the folder itself, which is how the tests list what is left in it.
std::string tempName(const std::string& name)
{
    return (kf::core::ensureFolder(kf::core::Folder::Temp) / name).string();
}

// Directory iteration has no guaranteed order, so the names are sorted before they are compared
// with a literal list.
std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PageFiles : public ::testing::Test {
protected:
    // A grey page held in memory, full of 0xEE, then dropped: its buffer goes back for the next page to reuse.
    static void leaveAnEarlierPageBehind(LONG width, LONG lines)
    {
        _KFSCANINFO record = scanRecord(KFSCANMODE_GREY, 8, width, lines, 100);
        PageFileRecord page;
        page.inMemory = true;
        page.path = tempName("earlier.BMP");
        // A failing ASSERT leaves just this helper, not the test that called it. The test would go
        // on, but without the dirty buffer it relies on.
        ASSERT_EQ(OpenPageFile(record, page), S_OK);
        // These are width times lines bytes, which fill whole rows only while the width is a
        // multiple of 4, as 1000, 300 and 100 are. Any other width would pad the rows, and more
        // bytes would be needed for the same lines.
        const std::vector<std::uint8_t> dirt(static_cast<std::size_t>(width) * static_cast<std::size_t>(lines), 0xEE);
        WritePageLines(page, record, dirt.data(), dirt.size(), 0);
        CommitPageFile(page);
        ASSERT_TRUE(IsPageHeld(page.path));
        DropHeldPage(page.path);
    }

    // gtest builds a new fixture object for each test, so the root is set up before the test body
    // and torn down after it. Tests that compare the complete Temp listing depend on no earlier
    // test's files being in it.
    kf::testing::TempRoot m_root;
};

// Follows one bitonal page from open to commit against a literal file image, then checks the
// header fields that change with depth and resolution for grey and colour.
TEST_F(PageFiles, OpenedPageHasTheHeadersOfItsScanAndCommitsTopDown)
{
    // 1-bit, 10 pixels, 300 dpi, two lines written: every header byte as the file must hold it.
    const std::uint8_t expected[] = {
        'B', 'M', 74, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,  // size = palette 8 + offset 62 + image 4; offset 62
        40, 0, 0, 0, 10, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, // width 10, height -2 (top-down)
        1, 0, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0,               // planes 1, 1 bit, no compression, 2 lines × 2 bytes
        0x23, 0x2E, 0, 0, 0x23, 0x2E, 0, 0,               // 300 dpi: 11811 per metre
        0, 0, 0, 0, 0, 0, 0, 0,                           // colours used and important
        0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0,                  // black, then white
        0xAA, 0xC0, 0, 0, 0x55, 0x40, 0, 0,               // two rows padded to 4 bytes
    };
    _KFSCANINFO record = scanRecord(KFSCANMODE_BITONAL, 1, 10, 2, 300);
    record.WidthBytes = 2; // the device delivers unpadded lines
    PageFileRecord page;
    page.path = tempName("bitonal.BMP");
    ASSERT_EQ(OpenPageFile(record, page), S_OK);
    // 10 pixels of 1 bit need 2 bytes, and BMP rows are padded to a multiple of 4, so the stored
    // row is 4 bytes although the device line is 2.
    EXPECT_EQ(page.rowStride, 4);
    EXPECT_EQ(page.paletteSize, 8u);
    EXPECT_EQ(kf::core::readFile(page.path), "") << "the claimed name stays empty while the page is written";
    std::uint8_t lines[8] = {0xAA, 0xC0, 0x55, 0x40};
    WritePageLines(page, record, lines, 4, 0);
    CommitPageFile(page);
    // The length is passed explicitly because the image is full of zero bytes; a string built from
    // the pointer alone would end at the sixth byte of the header.
    EXPECT_EQ(kf::core::readFile(tempName("bitonal.BMP")), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    EXPECT_EQ(folderEntries(fs::path(tempName(""))), std::vector<std::string>{"bitonal.BMP"}) << "no companion is left";

    struct Case {
        const char* why;
        _KFSCANINFO record;
        std::uint32_t offset, palette, perMetre;
        LONG stride;
    };
    // The pixel offset is 14 + 40 header bytes plus the colour table: 54 + 256 × 4 = 1078 for
    // grey, 54 for colour. The strides are 101 bytes padded to 104 and 5 × 3 = 15 padded to 16.
    // 200 dpi divided by 0.0254 is 7874 dots per metre.
    const Case cases[] = {
        {"grey at 200 dpi has a 256-entry ramp", scanRecord(KFSCANMODE_GREY, 8, 101, 1, 200), 1078, 1024, 7874, 104},
        {"colour at 100 dpi has no table", scanRecord(KFSCANMODE_COLOR, 24, 5, 1, 100), 54, 0, 3937, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PageFileRecord other;
        other.path = tempName(std::string(c.why) + ".BMP");
        ASSERT_EQ(OpenPageFile(c.record, other), S_OK);
        EXPECT_EQ(other.rowStride, c.stride);
        CommitPageFile(other);
        const std::string bytes = kf::core::readFile(other.path);
        EXPECT_EQ(le32(bytes, 10), c.offset);
        EXPECT_EQ(le32(bytes, 38), c.perMetre);
        // No line was written to these pages, so the file must end exactly where its pixels would
        // begin. That also proves the headers and the colour table are complete.
        ASSERT_EQ(bytes.size(), c.offset);
        if (c.palette == 1024) {
            // A table entry takes 4 bytes, so entry 200 starts at 54 + 800 = 854. In a grey ramp
            // its first byte equals its index, and the cast keeps 200 from being compared as a
            // negative char.
            EXPECT_EQ(static_cast<std::uint8_t>(bytes[54 + 4 * 200]), 200) << "entry 200 of the ramp";
        }
    }
}

// Covers the three relations between a device line and a stored row: cut, padded, and padded to
// several times its length. The block must come out unchanged, because the caller owns it and
// repacking in place would overwrite lines not yet stored.
TEST_F(PageFiles, LinesAreRepackedToTheRowStrideWithoutWritingIntoTheBlock)
{
    struct Case {
        const char* why;
        LONG stride;
        std::size_t written;
    };
    const Case cases[] = {
        {"shorter rows: 10 lines of 1000 bytes into a stride of 800", 800, 8000},
        {"longer rows: 10 lines of 1000 bytes into a stride of 1200", 1200, 12000},
        {"rows four times as long: 10 lines of 1000 bytes into a stride of 4000", 4000, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _KFSCANINFO record = scanRecord(KFSCANMODE_GREY, 8, 1000, 10, 100);
        PageFileRecord page;
        page.path = tempName(std::to_string(c.stride) + ".BMP");
        ASSERT_EQ(OpenPageFile(record, page), S_OK);
        // The stride is replaced after opening, so the record still describes device lines of 1000
        // bytes while rows are stored at another length. WritePageLines therefore has to step
        // through the block and the file at different rates.
        page.rowStride = c.stride;
        std::vector<std::uint8_t> block(10000); // exactly the block: nothing may be written past it
        // The line number sits in steps of 16 and the position adds 0 to 6, so no two lines share
        // a value. The largest is 9 × 16 + 6 = 150, which fits a byte without wrapping.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i / 1000 * 16 + i % 7);
        const std::vector<std::uint8_t> sent = block;
        WritePageLines(page, record, block.data(), block.size(), 0);
        EXPECT_EQ(page.linesWritten, 10u);
        EXPECT_TRUE(block == sent) << "the device's block is only read";
        CommitPageFile(page);
        const std::string bytes = kf::core::readFile(page.path);
        ASSERT_EQ(bytes.size(), 1078 + c.written);
        for (std::size_t line = 0; line < 10; ++line) {
            for (std::size_t x : {std::size_t{0}, std::size_t{799}, std::size_t{999}, std::size_t{1199}, std::size_t{3999}}) {
                // Columns beyond the stride do not exist in the file: a stride of 800 leaves 0 and
                // 799 to probe, a stride of 4000 leaves all five.
                if (x >= static_cast<std::size_t>(c.stride)) continue;
                const auto stored = static_cast<std::uint8_t>(bytes[1078 + line * c.stride + x]);
                const std::uint8_t wanted = x < 1000 ? static_cast<std::uint8_t>(line * 16 + (line * 1000 + x) % 7) : 0;
                ASSERT_EQ(stored, wanted) << "line " << line << " byte " << x;
            }
        }
    }
}

// Sizes of pages differ from what the scan announced, in both directions. The held page must have
// the height of the lines received, whether its buffer was too large, too small or reused from an
// earlier page.
TEST_F(PageFiles, PagesScannedIntoMemoryKeepEveryLineOfTheirScan)
{
    // An earlier page leaves a buffer full of its own bytes behind, to be reused by the next page.
    leaveAnEarlierPageBehind(1000, 12);
    struct Case {
        const char* why;
        LONG announced;     // the lines the scan announces: the buffer is sized for them
        std::size_t lines;  // the lines the device sends, in two blocks
        LONG deviceLine;    // bytes of one device line
    };
    const Case cases[] = {
        {"a page shorter than announced", 10, 6, 1000},
        {"a page as long as announced", 10, 10, 1000},
        {"a page longer than its buffer", 3, 10, 1000},
        {"device lines wider than the rows, longer than the buffer", 2, 9, 1010},
        {"a page of more lines than the reused buffer holds", 10, 40, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _KFSCANINFO record = scanRecord(KFSCANMODE_GREY, 8, 999, c.announced, 100); // rows of 1000 bytes
        // The device's line length is set apart from the 1000-byte row. With 1010, the last 10
        // bytes of each device line have no place in the page and must be skipped, not carried
        // into the next row.
        record.WidthBytes = c.deviceLine;
        PageFileRecord page;
        page.inMemory = true;
        page.path = tempName(std::string(c.why) + ".BMP");
        ASSERT_EQ(OpenPageFile(record, page), S_OK);
        ASSERT_TRUE(page.isOpen());
        std::vector<std::uint8_t> block(c.lines * static_cast<std::size_t>(c.deviceLine));
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i / static_cast<std::size_t>(c.deviceLine) * 3 + i % 5);
        // The lines are halved before they are multiplied, so the cut falls between two lines.
        // Nine lines split into 4 and 5; halving the bytes would send a broken line in the first
        // block.
        const std::size_t half = c.lines / 2 * static_cast<std::size_t>(c.deviceLine);
        WritePageLines(page, record, block.data(), half, 0);
        WritePageLines(page, record, block.data() + half, block.size() - half, 0);
        CommitPageFile(page);
        EXPECT_FALSE(page.isOpen());
        const auto held = kf::image::heldPage(page.path);
        ASSERT_TRUE(held) << "the page is held under its name";
        // The name on disk was claimed when the page was opened and stays an empty file. The
        // pixels are reachable through the held page until WriteHeldPage stores them.
        EXPECT_EQ(kf::core::readFile(page.path), "") << "nothing is written to the file";
        ASSERT_EQ(held->height(), static_cast<int>(c.lines));
        ASSERT_EQ(held->width(), 999);
        EXPECT_EQ(held->dpiX(), 100);
        for (int y = 0; y < held->height(); ++y) {
            const std::uint8_t* row = held->row(y);
            const std::uint8_t* sent = block.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(c.deviceLine);
            ASSERT_EQ(std::memcmp(row, sent, 999), 0) << "row " << y;
            // Byte 999 is the one byte after the 999 pixels that pads the row to 1000. A leftover
            // 0xEE from the earlier page would be caught here.
            EXPECT_EQ(row[999], c.deviceLine > 999 ? sent[999] : 0) << "row " << y << " keeps the device's byte, or pads with 0";
        }
        // What the conversion reads under the page's name is the held page.
        const kf::image::Bitmap read = kf::image::readImage(page.path);
        // The form of std::equal with both ends also compares the lengths, so a page read back
        // with fewer or more bytes fails too.
        EXPECT_TRUE(std::equal(read.bytes().begin(), read.bytes().end(), held->bytes().begin(), held->bytes().end()));
        DropHeldPage(page.path);
        EXPECT_FALSE(IsPageHeld(page.path));
    }
}

// Plays the device side of an in-place transfer: ask PageLineRoom for space, fill it, and report
// the bytes with TakePageLines. Once the announced lines are in, the room comes back empty and the
// remaining lines have to go through WritePageLines.
TEST_F(PageFiles, ADeviceDeliveringIntoTheHeldPageLeavesEveryLineInItsPlace)
{
    // The device writes each block straight into the page's buffer, as much as the room offered holds;
    // an earlier page leaves its bytes in the reused buffer.
    leaveAnEarlierPageBehind(100, 40);
    // The highest line is 22, so values run from 1 to 22 × 7 + 10 + 1 = 165. Neither an unfilled
    // zero nor a leftover 0xEE can pass for a delivered byte.
    const auto lineByte = [](std::size_t line, std::size_t x) { return static_cast<std::uint8_t>(line * 7 + x % 11 + 1); };
    struct Case {
        const char* why;
        LONG announced;          // lines the scan announces: the buffer is sized for them
        std::size_t lines;       // lines the device has
        std::size_t blockLines;  // lines the loop asks for at a time
        std::size_t partial;     // bytes of a cut line the device adds to its last block
    };
    const Case cases[] = {
        {"blocks that divide the page", 12, 12, 4, 0},
        {"a last block shorter than the others", 13, 13, 4, 0},
        {"a page shorter than announced", 12, 7, 5, 0},
        {"a page longer than announced, its last lines through a transfer buffer", 5, 23, 4, 0},
        {"a block asked for below one line still moves one", 3, 3, 0, 0},
        {"a cut last line is dropped", 8, 6, 4, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _KFSCANINFO record = scanRecord(KFSCANMODE_GREY, 8, 100, c.announced, 100); // lines of 100 bytes
        PageFileRecord page;
        page.inMemory = true;
        page.path = tempName(std::string(c.why) + ".BMP");
        ASSERT_EQ(OpenPageFile(record, page), S_OK);
        std::size_t sent = 0;
        for (;;) {
            // A request of 0 bytes must still yield one whole line, otherwise the case with blocks
            // of 0 lines would take the empty room for a full buffer after no line at all.
            const auto room = PageLineRoom(page, record, c.blockLines * 100, 0);
            if (room.empty()) {
                // The buffer holds the lines announced: the rest come through a transfer buffer.
                ASSERT_EQ(page.linesWritten, static_cast<DWORD>(c.announced));
                // This holds what the buffer had no room for: 23 lines against 5 announced leave
                // 18. When the device has exactly the lines announced, the block is empty and
                // WritePageLines is called with 0 bytes, which must change nothing.
                std::vector<std::uint8_t> block((c.lines - sent) * 100);
                for (std::size_t i = 0; i < c.lines - sent; ++i)
                    for (std::size_t x = 0; x < 100; ++x) block[i * 100 + x] = lineByte(sent + i, x);
                WritePageLines(page, record, block.data(), block.size(), 0);
                break;
            }
            ASSERT_EQ(room.size() % 100, 0u) << "whole lines only";
            // The device gives no more than it has left, even when the room is larger. With 12
            // lines announced and 7 present, the blocks are 5 and 2 lines, and the next round
            // delivers none.
            const std::size_t count = std::min(room.size() / 100, c.lines - sent);
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t x = 0; x < 100; ++x) room[i * 100 + x] = lineByte(sent + i, x);
            std::size_t bytes = count * 100;
            // The cut line is added after the device's last whole line, and only if it fits the
            // room. The condition is true again on the closing round, where count is 0, so
            // TakePageLines also receives 50 bytes that contain no complete line.
            if (sent + count == c.lines && c.partial && bytes + c.partial <= room.size()) {
                std::memset(room.data() + bytes, 0x55, c.partial);
                bytes += c.partial;
            }
            // The byte count is what the device delivered, not the size of the room. 250 bytes
            // make two lines of 100, and the remaining 50 must not raise linesWritten.
            TakePageLines(page, room, bytes);
            sent += count;
            if (count == 0) break; // the device's empty block ends the side
        }
        EXPECT_EQ(page.linesWritten, c.lines);
        CommitPageFile(page);
        const auto held = kf::image::heldPage(page.path);
        ASSERT_TRUE(held);
        ASSERT_EQ(held->height(), static_cast<int>(c.lines));
        for (int y = 0; y < held->height(); ++y)
            for (std::size_t x = 0; x < 100; ++x)
                ASSERT_EQ(held->row(y)[x], lineByte(static_cast<std::size_t>(y), x)) << "row " << y << ", byte " << x;
        DropHeldPage(page.path);
    }

    // Pages whose rows are not the device's lines take no block in place.
    _KFSCANINFO record = scanRecord(KFSCANMODE_GREY, 8, 99, 4, 100);
    // This page has 99 pixels and so rows of 100 bytes. WidthBytes is changed after opening: 99
    // makes device lines and rows differ, while 100 makes them equal, so that the second refusal
    // can come from the compression argument alone.
    PageFileRecord page;
    page.inMemory = true;
    page.path = tempName("padded.BMP");
    ASSERT_EQ(OpenPageFile(record, page), S_OK);
    record.WidthBytes = 99;
    EXPECT_TRUE(PageLineRoom(page, record, 400, 0).empty()) << "rows padded beyond the device's lines";
    record.WidthBytes = 100;
    EXPECT_TRUE(PageLineRoom(page, record, 400, KFSCANCOMPRESSION_DEVICE).empty()) << "a page the device codes";
    DiscardPageFile(page);
    PageFileRecord file;
    file.path = tempName("onDisk.BMP");
    ASSERT_EQ(OpenPageFile(record, file), S_OK);
    EXPECT_TRUE(PageLineRoom(file, record, 400, 0).empty()) << "a page written to its file";
    DiscardPageFile(file);
}

// The JPEG is coded while lines still arrive, so the coder may read a row only after the device
// has filled it. finalRows is that boundary, and it is checked before and after each block, for
// blocks filled in place and for copied ones.
TEST_F(PageFiles, APageCodedWhileItIsScannedCarriesTheJpegOfItsHeldPixels)
{
    // An earlier page leaves its bytes in the reused buffer: rows coded before the device filled them
    // would carry them into the JPEG.
    leaveAnEarlierPageBehind(300, 60);
    const auto lineByte = [](std::size_t line, std::size_t x) { return static_cast<std::uint8_t>((line * 13 + x * 7) % 251); };
    struct Case {
        const char* why;
        LONG mode, bits, width;
        LONG announced;          // lines the scan announces
        std::size_t lines;       // lines the device has
        std::size_t blockLines;  // lines of each block
        bool inPlace;            // blocks go straight into the page, else through WritePageLines
        int quality;             // the page's JPEG quality; 0: not coded while scanned
        bool coded;              // a JPEG is there for the conversion
    };
    // A coded JPEG is expected where a quality was asked and the device sent exactly the lines
    // announced. A shorter page does not match the height the coder began with, and a longer one
    // outgrows the buffer the coder was reading from.
    const Case cases[] = {
        {"colour blocks straight into the page", KFSCANMODE_COLOR, 24, 100, 40, 40, 7, true, 75, true},
        {"grey blocks through a transfer buffer, rows padded", KFSCANMODE_GREY, 8, 97, 33, 33, 5, false, 90, true},
        {"grey, one block", KFSCANMODE_GREY, 8, 100, 20, 20, 20, true, 30, true},
        {"a page shorter than announced", KFSCANMODE_COLOR, 24, 100, 40, 25, 10, true, 75, false},
        {"a page longer than announced: its buffer moves", KFSCANMODE_GREY, 8, 100, 10, 30, 4, false, 75, false},
        {"no quality asked", KFSCANMODE_COLOR, 24, 100, 20, 20, 5, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _KFSCANINFO record = scanRecord(c.mode, c.bits, c.width, c.announced, 150);
        // The line length comes from the record with its padding: 97 grey pixels take 100 bytes.
        // The pattern fills the padding bytes as well.
        const std::size_t line = static_cast<std::size_t>(record.WidthBytes);
        PageFileRecord page;
        page.inMemory = true;
        page.jpegQuality = c.quality;
        page.path = tempName(std::string(c.why) + ".BMP");
        ASSERT_EQ(OpenPageFile(record, page), S_OK);
        // The quality has to be set on the record before OpenPageFile, since the coder is created
        // there. With 0 the pointer stays null, and the checks on finalRows further down are
        // skipped.
        ASSERT_EQ(page.jpegCoder != nullptr, c.quality != 0) << "a coder starts with the page when a quality is asked";
        std::size_t sent = 0;
        while (sent < c.lines) {
            const std::size_t count = std::min(c.blockLines, c.lines - sent);
            std::span<std::uint8_t> room;
            if (c.inPlace) room = PageLineRoom(page, record, count * line, 0);
            std::vector<std::uint8_t> buffer(count * line);
            // One fill loop serves both routes: an empty room, because none was asked for or none
            // was offered, sends the lines to the separate buffer.
            std::uint8_t* into = room.empty() ? buffer.data() : room.data();
            if (page.jpegCoder) {
                // The check comes after the room was handed out and before it is filled. Counting
                // those rows as final here would let the coder read the earlier page's bytes. The
                // count stops at the announced lines: with 10 announced and 12 sent it stays at
                // 10.
                ASSERT_EQ(page.jpegCoder->finalRows(), std::min(static_cast<int>(sent), c.announced)) << "rows handed to the device are not final yet";
            }
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t x = 0; x < line; ++x) into[i * line + x] = lineByte(sent + i, x);
            if (room.empty()) WritePageLines(page, record, buffer.data(), buffer.size(), 0);
            else TakePageLines(page, room, count * line);
            sent += count;
            if (page.jpegCoder) {
                ASSERT_EQ(page.jpegCoder->finalRows(), std::min(static_cast<int>(sent), c.announced)) << "rows the device delivered are final";
            }
        }
        CommitPageFile(page);
        const auto held = kf::image::heldPage(page.path);
        ASSERT_TRUE(held);
        ASSERT_EQ(held->height(), static_cast<int>(c.lines));
        // For the page without a quality the lookup still needs one to ask for, so 75 is used. The
        // lookup must find nothing.
        const int quality = c.quality ? c.quality : 75;
        const auto coded = kf::image::takeCodedJpeg(page.path, quality);
        ASSERT_EQ(coded.has_value(), c.coded);
        if (coded) {
            // Coding in pieces must give the same bytes as coding the finished page in one go, so
            // encodeJpeg on the held pixels serves as the reference.
            EXPECT_EQ(*coded, kf::image::encodeJpeg(*held, quality)) << "the bytes the conversion would code";
        }
        DropHeldPage(page.path);
    }
}

// Cancels a page halfway: 25 of 50 lines are in and the coder is waiting for more. Discarding has
// to end the coder and remove both the buffer and the claimed name.
TEST_F(PageFiles, ADiscardedPageStopsItsCoderAndLeavesNothing)
{
    _KFSCANINFO record = scanRecord(KFSCANMODE_COLOR, 24, 64, 50, 100);
    PageFileRecord page;
    page.inMemory = true;
    page.jpegQuality = 75;
    page.path = tempName("cancelled.BMP");
    ASSERT_EQ(OpenPageFile(record, page), S_OK);
    ASSERT_TRUE(page.jpegCoder) << "fixture: the page is coded while scanned";
    const std::vector<std::uint8_t> half(25 * static_cast<std::size_t>(record.WidthBytes), 0x80);
    WritePageLines(page, record, half.data(), half.size(), 0);
    // The path is copied before the discard, so the checks below do not depend on what
    // DiscardPageFile leaves in the record.
    const std::string path = page.path;
    DiscardPageFile(page);
    EXPECT_FALSE(page.jpegCoder);
    EXPECT_FALSE(IsPageHeld(path));
    // The wait is 0 milliseconds: the lookup must answer at once that there is no JPEG, not wait
    // for a coder that has been stopped.
    EXPECT_FALSE(kf::image::takeCodedJpeg(path, 75, std::chrono::milliseconds(0)));
    EXPECT_EQ(folderEntries(kf::core::folderPath(kf::core::Folder::Temp)), std::vector<std::string>{}) << "nothing half-written stays";
    EXPECT_EQ(kf::image::heldPageCount(), 0u);
}

// Goes round twice with the same scan. The first page is dropped to release its buffer; the second
// must get that very buffer and is then written out as a complete bitmap.
TEST_F(PageFiles, APageHeldInMemoryIsWrittenOutWholeAndItsBufferServesTheNextPage)
{
    _KFSCANINFO record = scanRecord(KFSCANMODE_COLOR, 24, 5, 3, 200);
    std::vector<std::uint8_t> lines(3 * 16);
    std::iota(lines.begin(), lines.end(), std::uint8_t{1});
    // The pointer is kept for its address alone and is not read after the first page has been
    // dropped, since the memory may by then belong to another page.
    const std::uint8_t* firstPixels = nullptr;
    for (const char* name : {"first.BMP", "second.BMP"}) {
        SCOPED_TRACE(name);
        PageFileRecord page;
        page.inMemory = true;
        page.path = tempName(name);
        ASSERT_EQ(OpenPageFile(record, page), S_OK);
        WritePageLines(page, record, lines.data(), lines.size(), 0);
        CommitPageFile(page);
        const auto held = kf::image::heldPage(page.path);
        ASSERT_TRUE(held);
        if (!firstPixels) {
            firstPixels = held->bytes().data();
            DropHeldPage(page.path);
            // The first page is not written out, so its claimed name stays behind as an empty
            // file. That is why the listing at the end of the second round has two names.
            continue;
        }
        EXPECT_EQ(held->bytes().data(), firstPixels) << "the second page fills the buffer the first let go of";
        ASSERT_TRUE(WriteHeldPage(page.path));
        EXPECT_FALSE(IsPageHeld(page.path)) << "the memory is let go once the file is written";
        const std::string bmp = kf::core::readFile(page.path);
        ASSERT_EQ(bmp.size(), 54u + 3 * 16);
        EXPECT_EQ(height(bmp), 3) << "bottom-up, as the normaliser leaves a page";
        EXPECT_EQ(le32(bmp, 38), 7874u) << "200 dpi";
        // A bottom-up file stores the last row first, so scan row 0 is found at 54 + 2 × 16 = 86.
        // The comparison covers 15 bytes, the five pixels, and leaves out the padding byte.
        for (std::size_t y = 0; y < 3; ++y)
            EXPECT_EQ(std::memcmp(bmp.data() + 54 + (2 - y) * 16, lines.data() + y * 16, 15), 0) << "row " << y;
        EXPECT_EQ(folderEntries(fs::path(tempName(""))), (std::vector<std::string>{"first.BMP", "second.BMP"})) << "no companion is left";
    }
}

// A BMP stores whole dots per metre, so a resolution goes through a conversion both ways. 75 dpi
// is 2952.76 per metre, which the header cannot hold exactly, yet 75 has to come back.
TEST_F(PageFiles, PagesReadBackAtTheResolutionTheyWereScannedAt)
{
    for (LONG dpi : {75, 100, 150, 200, 240, 300, 400, 600, 1200}) {
        SCOPED_TRACE(dpi);
        _KFSCANINFO record = scanRecord(KFSCANMODE_GREY, 8, 8, 1, dpi);
        // The vertical resolution is made twice the horizontal one, so swapping the two fields
        // would be noticed.
        record.Yresolution = dpi * 2;
        PageFileRecord page;
        page.path = tempName(std::to_string(dpi) + ".BMP");
        ASSERT_EQ(OpenPageFile(record, page), S_OK);
        std::uint8_t line[8] = {};
        WritePageLines(page, record, line, sizeof line, 0);
        CommitPageFile(page);
        const kf::image::ImageInfo info = kf::image::readImageInfo(page.path);
        EXPECT_EQ(info.dpiX, dpi);
        EXPECT_EQ(info.dpiY, dpi * 2);
    }
}

// Forces two jobs onto the same names. Opening claims a name on disk, so the job that comes second
// has to see it taken and draw another batch id; without an id in the template it has to fail and
// leave the existing page alone.
TEST_F(PageFiles, TakenPageNamesDrawANewBatchIdAndNoJobLosesAPage)
{
    JobSettings settings;
    settings.firstNameTemplate = "~KF{BatchID}I{#03b}";
    _KFSCANINFO record = scanRecord(KFSCANMODE_COLOR, 24, 8, 2, 100);
    record.Flatbed = 1;
    record.Duplex = 1;
    ScanJob first, second;
    ExpandJobTokens(first, settings, nullptr, settings.firstNameTemplate, record);
    // The second job draws the very same batch id (same second, process and thread).
    second.nameForms = first.nameForms;
    SetPageBaseNames(first, settings);
    SetPageBaseNames(second, settings);
    ASSERT_EQ(first.baseName, second.baseName) << "the collision must be forced";
    // The order matters: the first job claims both of its names here, so it is the second one that
    // runs into the collision.
    PreparePageFiles(first, settings, record, 0);
    PreparePageFiles(second, settings, record, 0);
    EXPECT_NE(first.frontPage.path, second.frontPage.path);
    EXPECT_EQ(fs::path(second.frontPage.path).filename().string().size(), fs::path(first.frontPage.path).filename().string().size())
        << "the redrawn name keeps its form";
    // The first 7 characters are the prefix of 3 and a batch id of 4, which the redraw may change.
    // The rest must follow the template: the number counts sides, so the front is 001 with F and
    // the back is 002 with B.
    EXPECT_EQ(fs::path(first.frontPage.path).filename().string().substr(7), "I001F.BMP");
    EXPECT_EQ(fs::path(second.backPage.path).filename().string().substr(7), "I002B.BMP");
    for (PageFileRecord* page : {&first.frontPage, &first.backPage, &second.frontPage, &second.backPage}) {
        // The 24 bytes sent are one line of 8 pixels at 3 bytes each, out of the two lines
        // announced. That is why the file size checked below is 54 + 24.
        std::uint8_t line[48] = {};
        std::memset(line, page == &first.frontPage ? 1 : 2, 24);
        WritePageLines(*page, record, line, 24, 0);
        CommitPageFile(*page);
    }
    EXPECT_EQ(folderEntries(fs::path(first.frontPage.path).parent_path()).size(), 4u) << "four pages, no companions";
    EXPECT_EQ(kf::core::readFile(first.frontPage.path).size(), 54u + 24u);

    // A template without a batch id cannot draw a new name: the job fails and the other page stays.
    JobSettings fixed;
    fixed.firstNameTemplate = "Fixed";
    ScanJob third, fourth;
    ExpandJobTokens(third, fixed, nullptr, fixed.firstNameTemplate, record);
    fourth.nameForms = third.nameForms;
    SetPageBaseNames(third, fixed);
    SetPageBaseNames(fourth, fixed);
    // With duplex off one name per job is claimed, so the collision below concerns the front page
    // alone.
    record.Duplex = 0;
    PreparePageFiles(third, fixed, record, 0);
    std::uint8_t line[48] = {7};
    WritePageLines(third.frontPage, record, line, 24, 0);
    CommitPageFile(third.frontPage);
    // The page's bytes are read before the second attempt. Checking afterwards that the file
    // exists would not show whether it had been emptied or replaced.
    const std::string kept = kf::core::readFile(third.frontPage.path);
    try {
        PreparePageFiles(fourth, fixed, record, 0);
        ADD_FAILURE() << "a taken name without a batch id must fail";
    } catch (const HResultError& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    }
    EXPECT_EQ(kf::core::readFile(third.frontPage.path), kept);
    // The failed job must not keep an open page, or later lines could be written through it into a
    // file that belongs to another job.
    EXPECT_FALSE(fourth.frontPage.isOpen());
}

// A template is refused before any page is scanned when its names could not be one file name: a character
// no file name may hold, or more than 255 bytes once expanded. The refused template stays as it was.
TEST_F(PageFiles, TemplatesWhoseNamesCannotBeOneFileNameAreRefusedBeforeScanning)
{
    // The two endings tell the reasons for a refusal apart. The error code is the same for both,
    // so the text is what shows which rule was applied.
    constexpr const char* kCharacter = "which no file name may hold.";
    constexpr const char* kLength = "a file name holds at most 255.";
    struct Case {
        const char* why;
        std::string nameTemplate;
        bool second;
        const char* refusal;  // how the job's text ends, or null where the template is taken
    };
    std::string accented;
    for (int i = 0; i < 130; ++i) accented += "\xC3\xA9"; // 130 × "é": 130 characters, 260 bytes
    // The limit is in bytes and includes what is added to the template. 248 letters and 3 digits
    // make 251, and a page ending such as F.BMP adds 5, which gives 256 and is refused. 240
    // letters, an underscore, 3 digits and the same ending make 249 and pass. The 130 accented
    // letters fail because they take 260 bytes.
    const Case cases[] = {
        {"a page template with a folder", "../{BatchID}", false, kCharacter},
        {"a line feed in a stored template", "Scan\n{BatchID}", false, kCharacter},
        {"a tab in the documents' template", "Scan\t{#b}", true, kCharacter},
        {"backslashes that climb out on another host", "..\\..\\bs_{#03b}", true, kCharacter},
        {"a slash in the documents' template", "a/b{#b}", true, kCharacter},
        {"a colon", "C:{#b}", true, kCharacter},
        {"an asterisk", "*{#b}", true, kCharacter},
        {"a question mark", "why?{#b}", true, kCharacter},
        {"a double quote", "\"{#b}", true, kCharacter},
        {"a less-than sign", "<{#b}", true, kCharacter},
        {"a greater-than sign", ">{#b}", true, kCharacter},
        {"a bar", "a|b{#b}", true, kCharacter},
        {"a delete character", "a\x7F{#b}", true, kCharacter},
        {"300 letters and a page number", std::string(300, 'L') + "_{#03b}", false, kLength},
        {"130 two-byte letters in the documents' template", accented, true, kLength},
        {"the page number's three digits tip it over", std::string(248, 'L') + "{#03b}", false, kLength},
        {"room left for the page's ending", std::string(240, 'L') + "_{#03b}", false, nullptr},
        {"short tokens that expand within the limit", "Scan {Mode} {#b}", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        JobSettings settings;
        // A reference into the settings, so ExpandJobTokens works on the job's real template. A
        // change made before the refusal would show in the comparison below.
        std::string& nameTemplate = c.second ? settings.secondNameTemplate : settings.firstNameTemplate;
        nameTemplate = c.nameTemplate;
        _KFSCANINFO record{};
        ScanJob job;
        try {
            ExpandJobTokens(job, settings, nullptr, nameTemplate, record);
            // Reached when nothing was thrown, which is right just for the cases without a refusal
            // text. The handler checks the reverse, so both a missing and an unwanted refusal are
            // reported.
            EXPECT_EQ(c.refusal, nullptr) << "the template must be refused";
        } catch (const HResultError& e) {
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_EQ(e.hresult(), E_INVALIDARG);
            EXPECT_TRUE(job.errorText.ends_with(c.refusal)) << "the job says why: " << job.errorText;
            EXPECT_EQ(nameTemplate, c.nameTemplate) << "a refused template is left as it was";
        }
    }
}

// Follows a second name through both stages: the job's tokens are expanded once for each template,
// then ExpandPageTokens fills in the page's name and sheet number.
TEST_F(PageFiles, SecondNamesAndTokensOfThePageStage)
{
    JobSettings settings;
    settings.config.DataType = KFCNFGMODE_GREY;
    // Page sizes are in thousandths of an inch: 8.268 inches are 210 mm and 11.693 inches are 297
    // mm, which is how the size token comes to read A4.
    settings.config.PageWidth = 8268;
    settings.config.PageHeight = 11693;
    settings.firstNameTemplate = "~KF{BatchID}I{#03b}";
    settings.secondNameTemplate = "Invoice {Mode} {Size}";
    std::strcpy(settings.event.name, "Scan.To.PDF");
    _KFSCANINFO record = scanRecord(KFSCANMODE_GREY, 8, 8, 2, 100);
    record.Flatbed = 1;
    record.BedWidth = 8500;
    record.BedHeight = 11700;
    ScanJob job;
    job.checksUniqueNames = false;
    ExpandJobTokens(job, settings, nullptr, settings.firstNameTemplate, record);
    ExpandJobTokens(job, settings, nullptr, settings.secondNameTemplate, record);
    SetPageBaseNames(job, settings);
    ExpandPageTokens(job, settings, record, 1);
    EXPECT_EQ(job.frontPage.secondName, "Invoice Gray A4 210 x 297 mm");
    EXPECT_EQ(job.sheetNumber.load(), 1u);
    EXPECT_EQ(fs::path(job.frontPage.path).parent_path(), kf::core::folderPath(kf::core::Folder::Temp));
}

// NormalizeBmp turns a page into a bottom-up file with correct sizes and reports whether it did.
// Where it returns false, the file must be the same byte for byte.
TEST_F(PageFiles, NormaliserRewritesBottomUpAndLeavesWhatItCannotRead)
{
    // The fixtures are found through an environment variable. Without it the test fails instead of
    // passing with nothing checked.
    const char* data = std::getenv("KF_TEST_DATA");
    ASSERT_NE(data, nullptr);
    const auto grey = kf::core::readFile(fs::path(data) / "grey-3x3-topdown-partial.bmp");
    ASSERT_EQ(height(grey), -3) << "fixture must be top-down";
    struct Case {
        const char* why;
        const char* fixture;
        bool rewritten;
        std::int32_t height;
        std::uint32_t fileSize;
        std::string firstRow; // the first stored row after normalising
    };
    // The sizes follow from the rows: 3 grey rows of 4 bytes after offset 1078 give 1090, and 2
    // bitonal rows of 4 bytes after 62 give 70. The row strings are built with a length of 4
    // because they end in zero bytes.
    const Case cases[] = {
        {"top-down becomes bottom-up and the partial row goes", "grey-3x3-topdown-partial.bmp", true, 3, 1090, std::string("\x1e\x1f\x20\0", 4)},
        {"bottom-up keeps its rows; only the sizes change", "bitonal-10x2-bottomup.bmp", true, 2, 70, std::string("\xff\xc0\0\0", 4)},
        {"a 32-bit page is left alone", "rgb32-2x2.bmp", false, 0, 0, {}},
        {"a colour table over 1024 bytes is refused", "grey-2x2-bigtable.bmp", false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = tempName(c.fixture);
        fs::copy_file(fs::path(data) / c.fixture, file, fs::copy_options::overwrite_existing);
        const std::string before = kf::core::readFile(file);
        EXPECT_EQ(NormalizeBmp(file), c.rewritten);
        const std::string after = kf::core::readFile(file);
        if (!c.rewritten) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(height(after), c.height);
            EXPECT_EQ(le32(after, 2), c.fileSize);
            EXPECT_EQ(after.size(), c.fileSize);
            const std::uint32_t offset = le32(after, 10);
            EXPECT_EQ(after.substr(offset, 4), c.firstRow);
            EXPECT_EQ(le32(after, 34), c.fileSize - offset) << "biSizeImage counts whole rows";
        }
        std::error_code ec;
        // Each copy is removed after its case, so whatever the listing finds after the loop was
        // left by NormalizeBmp. The error code overload keeps a failed removal from throwing.
        fs::remove(file, ec);
    }
    EXPECT_TRUE(folderEntries(fs::path(tempName(""))).empty()) << "no companion is left";

    // Someone else's file under the companion's name is never replaced.
    const fs::path page = tempName("~KF0000I001F.BMP");
    fs::copy_file(fs::path(data) / "grey-3x3-topdown-partial.bmp", page);
    // The companion's name is the page's name with a P before the extension. The foreign file is
    // put there first, so NormalizeBmp has to give up and return false.
    kf::core::writeFileAtomically(tempName("~KF0000I001FP.BMP"), "not ours");
    EXPECT_FALSE(NormalizeBmp(page));
    EXPECT_EQ(kf::core::readFile(page), grey);
    EXPECT_EQ(kf::core::readFile(tempName("~KF0000I001FP.BMP")), "not ours");
}

TEST_F(PageFiles, EdgeCleanUpWhitensDarkBordersOfGreyAndColourRows)
{
    // 200 pixels: a margin of 3 (1.5 %); 100 lines: the bottom band starts at line 99.
    struct Case {
        const char* why;
        LONG dataType;
        LONG linesScanned; // the block's last line number
        std::size_t pixel; // the dark pixel probed
        bool whitened;
    };
    const Case cases[] = {
        {"grey, left margin", KFSCANMODE_GREY, 1, 2, true},
        {"grey, inside the page", KFSCANMODE_GREY, 1, 3, false},
        {"grey, right margin", KFSCANMODE_GREY, 1, 197, true},
        {"grey, bottom band across the whole row", KFSCANMODE_GREY, 100, 100, true},
        {"colour, left margin", KFSCANMODE_COLOR, 1, 0, true},
        {"colour, inside the page", KFSCANMODE_COLOR, 50, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Bytes per pixel, 1 for grey and 3 for colour. It scales the bit depth, the row length
        // and the offset of the probed pixel, so one table of pixel numbers serves both.
        const int bpp = c.dataType == KFSCANMODE_GREY ? 1 : 3;
        _KFSCANINFO record = scanRecord(c.dataType, 8 * bpp, 200, 100, 100);
        record.WidthBytes = 200 * bpp + 8; // padding that the clean-up also whitens
        record.LinesScanned = c.linesScanned;
        // The block is a single row, so LinesScanned is that row's own line number. The value 30
        // is dark everywhere, so any 255 found later was put there by the clean-up.
        std::vector<std::uint8_t> row(static_cast<std::size_t>(record.WidthBytes), 30);
        CleanEdgeRows(&record, row.data(), row.size());
        EXPECT_EQ(row[c.pixel * bpp] == 255, c.whitened);
        EXPECT_EQ(row.back(), 255) << "the end of the stored row";
    }
}

// Sizes in thousandths of an inch become pixels at 300 dpi: 8500 gives 2550 and 11000 gives 3300.
// The flatbed starts at the origin or uses the rectangle, while the feeder centres the page on its
// own width.
TEST(ScanWindow, PageSizeAndFeederCentring)
{
    _KFCONFIG config{};
    config.PageWidth = 8500;
    config.PageHeight = 11000;
    struct Case {
        const char* why;
        LONG hardware;
        LONG feederWidth;
        std::optional<ScanRectangle> rectangle;
        _KFSCANWINDOW window;
    };
    // Centring halves the difference between feeder and page: (12000 - 8500) / 2 = 1750, or 525
    // pixels, and (4000 - 8500) / 2 = -2250, or -675. The right edge moves along with it, so the
    // window stays 2550 pixels wide.
    const Case cases[] = {
        {"flatbed: the page from the origin", KFSCANHRDW_FLATBED, 0, std::nullopt, {0, 0, 2550, 3300}},
        {"flatbed with a rectangle", KFSCANHRDW_FLATBED, 0, ScanRectangle{1000, 500, 3000, 2000}, {300, 150, 900, 600}},
        {"feeder wider than the page: centred", KFSCANHRDW_ADF, 12000, std::nullopt, {525, 0, 3075, 3300}},
        {"feeder narrower than the page: xPos goes negative", KFSCANHRDW_ADF, 4000, std::nullopt, {-675, 0, 1875, 3300}},
        {"feeder ignores a rectangle", KFSCANHRDW_ADF, 8500, ScanRectangle{1000, 500, 3000, 2000}, {0, 0, 2550, 3300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _KFSCANINFO record{};
        record.Xresolution = record.Yresolution = 300;
        record.ScanHardware = c.hardware;
        record.ADFBedWidth = c.feederWidth;
        ComputeScanWindow(nullptr, config, record, c.rectangle ? &*c.rectangle : nullptr);
        EXPECT_EQ(record.Window.xPos, c.window.xPos);
        EXPECT_EQ(record.Window.yPos, c.window.yPos);
        EXPECT_EQ(record.Window.xExtent, c.window.xExtent);
        EXPECT_EQ(record.Window.yExtent, c.window.yExtent);
        // In spite of their names, xExtent and yExtent are the right and bottom edges. Width and
        // line count are therefore differences: 3075 - 525 = 2550.
        EXPECT_EQ(record.WidthPixels, c.window.xExtent - c.window.xPos);
        EXPECT_EQ(record.Lines, c.window.yExtent - c.window.yPos);
    }
}

// A block is a sixth of the page: 3000 × 600 / 6 = 300000 bytes. When the sixth is over 5242879
// bytes or shorter than one line, the block is one line. Compressed pages get a fixed 65000.
TEST(TransferBlock, SizeFollowsThePage)
{
    struct Case {
        const char* why;
        LONG widthBytes, lines;
        int compression;
        std::int64_t block;
    };
    // The second page has 15300 × 7014 = 107314200 bytes, and a sixth of that, 17885700, is over
    // the limit. For the last page a signed 32-bit product would wrap to -960, so the size has to
    // be worked out in 64 bits to reach the one-line rule.
    const Case cases[] = {
        {"a sixth of the page", 3000, 600, 0, 300000},
        {"600 dpi colour A4 exceeds 5242879: one line", 15300, 7014, 0, 15300},
        {"fewer than six lines: still one line", 15300, 5, 0, 15300},
        {"compressed pages", 15300, 7014, 1, 65000},
        {"a page beyond 32 bits does not wrap", 0x7FFFFFF0, 60, 0, 0x7FFFFFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        _KFSCANINFO record{};
        record.WidthBytes = c.widthBytes;
        record.Lines = c.lines;
        EXPECT_EQ(TransferBlockSize(record, c.compression), c.block);
    }
}

// Runs a duplex sheet through the whole path: names, lines for both sides, then QueueDevicePages.
// That call must normalise the files, add the front before the back, set the event and clear the
// job's page records.
TEST_F(PageFiles, QueuedSheetsCarryTheirSidesInOrderAndWakeTheWorker)
{
    JobSettings settings;
    settings.event.flags = KFCNFGFLAG_JOBSEP;
    settings.firstNameTemplate = "~KF{BatchID}I{#03b}";
    _KFSCANINFO record = scanRecord(KFSCANMODE_GREY, 8, 6, 3, 100);
    record.Flatbed = 1;
    record.Duplex = 1;
    record.Value = 7;
    record.Endorser = 9;
    record.AutoBack = KFAUTOBACK_CONTENT_AREAS_FIRST;
    ScanJob job;
    // An auto-reset event that starts unset. The wait below therefore succeeds only if queueing
    // has set it, and the wait itself resets it.
    job.pageQueuedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    job.straightenMode = 4;
    job.backBlackBackground = 1;
    ExpandJobTokens(job, settings, nullptr, settings.firstNameTemplate, record);
    SetPageBaseNames(job, settings);
    PreparePageFiles(job, settings, record, 0);
    const LONG areas[8] = {1, 2, 3, 4, 5, 6, 7, 8}; // front then back: left, top, right, bottom
    // The copy starts at the front's area and runs on into the back's: eight values, four for each
    // side.
    std::memcpy(job.contentAreas[0], areas, sizeof areas);
    std::uint8_t lines[36] = {};
    for (PageFileRecord* page : {&job.frontPage, &job.backPage}) {
        // WriteScanLines is given the job and not a page, so the active side in the record decides
        // which page gets the lines. 24 bytes are three lines of 6 grey pixels padded to 8.
        record.ActiveSide = page == &job.frontPage ? 0 : 1;
        std::memset(lines, page == &job.frontPage ? 0x11 : 0x22, 24);
        WriteScanLines(job, record, lines, 24, nullptr);
    }
    EXPECT_EQ(QueueDevicePages(job, settings, record, true, nullptr), 0u);
    // With a wait of 0 milliseconds the event must already be set when QueueDevicePages returns.
    ASSERT_EQ(WaitForSingleObject(job.pageQueuedEvent, 0), WAIT_OBJECT_0) << "the worker is woken";
    ASSERT_EQ(job.pageQueue.size(), 2u);
    EXPECT_EQ(job.queuedPages, 2u);
    const PageQueueEntry& front = job.pageQueue[0];
    const PageQueueEntry& back = job.pageQueue[1];
    EXPECT_EQ((std::vector<int>{front.front, front.pair, back.front, back.pair, int(front.side), int(back.side)}),
              (std::vector<int>{1, 1, 0, 1, 0, 1}));
    EXPECT_EQ(front.deviceValue, 7);
    // The back carries the device's value negated, so 7 on the front becomes -7 and the sign tells
    // the two sides of a sheet apart.
    EXPECT_EQ(back.deviceValue, -7);
    EXPECT_EQ(front.endorserValue, 9u);
    // The device gives left, top, right, bottom, and the queue stores left, right, top, bottom. 1,
    // 2, 3, 4 therefore arrive as 1, 3, 2, 4; copying the array straight across would swap two
    // edges.
    EXPECT_EQ((std::vector<LONG>(std::begin(front.firstContentArea), std::end(front.firstContentArea))), (std::vector<LONG>{1, 3, 2, 4}))
        << "stored left, right, top, bottom";
    EXPECT_EQ((std::vector<LONG>(std::begin(back.firstContentArea), std::end(back.firstContentArea))), (std::vector<LONG>{5, 7, 6, 8}));
    EXPECT_EQ(front.crop, 1);
    EXPECT_EQ(front.straightenMode, 4u);
    EXPECT_EQ((std::vector<DWORD>{front.blackBackground, back.blackBackground}), (std::vector<DWORD>{0, 1}));
    EXPECT_EQ(front.needsProcessing, 1) << "blank pages separate jobs: every page is read";
    EXPECT_EQ(front.sheetNumber, back.sheetNumber);
    for (const PageQueueEntry* entry : {&front, &back}) {
        const std::string bmp = kf::core::readFile(entry->pageFile);
        EXPECT_EQ(height(bmp), 3) << "normalised bottom-up";
        EXPECT_EQ(bmp.size(), 1078u + 3 * 8);
    }
    EXPECT_FALSE(job.frontPage.isOpen());
    EXPECT_TRUE(job.frontPage.path.empty()) << "the records are cleared";
}

// A device that cuts the paper out codes its JPEG page with the window's lines in the frame, and the loop
// records a row stride for the side as for any scan with the content-area bit. The queued page is the
// device's bytes with only the frame's height made the content's: no bitmap header lands on them.
TEST_F(PageFiles, ACodedPageKeepsItsBytesAndTakesItsContentsHeight)
{
    JobSettings settings;
    settings.firstNameTemplate = "~KF{BatchID}I{#03b}";
    _KFSCANINFO record = scanRecord(KFSCANMODE_COLOR, 24, 64, 80, 300);
    record.AutoBack = KFAUTOBACK_CONTENT_AREAS_FIRST | KFAUTOBACK_LINE_STRIDE;
    record.SupportedDataTypes = KFSCANCAP_LINE_STRIDE;
    ScanJob job;
    job.compressionMode = KFSCANCOMPRESSION_DEVICE;
    ExpandJobTokens(job, settings, nullptr, settings.firstNameTemplate, record);
    SetPageBaseNames(job, settings);
    PreparePageFiles(job, settings, record, 0);
    job.frontPage.width = record.WidthPixels;
    job.frontPage.rowStride = 192; // what the page loop records for the side
    // The front's content runs from row 10 to row 58, which makes the 48 rows expected in the
    // frame below. It covers the full width of 64, so the height alone has to change.
    const LONG areas[8] = {0, 10, 64, 58, 0, 0, 0, 0};
    std::memcpy(job.contentAreas[0], areas, sizeof areas);

    kf::image::Bitmap picture(64, 80, 24);
    for (int y = 0; y < 80; ++y) std::memset(picture.row(y), (y * 3) & 0xFF, picture.stride());
    const auto coded = kf::image::encodeJpeg(picture, 75);
    std::string block(coded.begin(), coded.end());
    record.ActiveSide = 0;
    // The block is the complete JPEG stream and not rows of pixels. With the job's compression
    // mode set, its length is that of the coded data and has no relation to the row stride.
    WriteScanLines(job, record, reinterpret_cast<std::uint8_t*>(block.data()), block.size(), nullptr);
    EXPECT_EQ(QueueDevicePages(job, settings, record, true, nullptr), 0u);
    ASSERT_EQ(job.pageQueue.size(), 1u);

    std::string expected(coded.begin(), coded.end());
    // An offset of 0 means no frame header was found; a JPEG begins with its start marker, so a
    // real height cannot be there. The height takes two bytes, high byte first, hence 0 and then
    // 48.
    const std::size_t height = jpegFrameHeightOffset(expected);
    ASSERT_NE(height, 0u);
    expected[height] = 0;
    expected[height + 1] = 48; // the content area's rows
    EXPECT_TRUE(kf::core::readFile(job.pageQueue[0].pageFile) == expected) << "the device's bytes, its frame 48 rows high";
}

// The result is the quality to code with while scanning, or 0 to leave the JPEG to the conversion.
// From the fourth case to the cropped pages, one condition at a time is changed, and each is
// enough to give 0.
TEST(PageQueue, JpegIsCodedWhileScanningOnlyOnThePlainRoad)
{
    struct Case {
        const char* why;
        bool inMemory;
        DWORD transfer;
        LONG dataType, pixelBits;
        LONG autoBack;
        DWORD straighten;
        LONG moire;
        DWORD quality;
        int expected;
    };
    // A quality of 0 in the event stands for the default of 75, and 250 is brought down to 100. A
    // plain JPEG transfer is required: adding the OCR flag already rules out coding during the
    // scan.
    const Case cases[] = {
        {"colour JPEG at the event's quality", true, KFTRANSFER_JPG, KFSCANMODE_COLOR, 24, 0, 0, 0, 80, 80},
        {"grey JPEG at the conversion's default", true, KFTRANSFER_JPG, KFSCANMODE_GREY, 8, 0, 0, 0, 0, 75},
        {"a quality past the scale", true, KFTRANSFER_JPG, KFSCANMODE_GREY, 8, 0, 0, 0, 250, 100},
        {"pages scanned to their files", false, KFTRANSFER_JPG, KFSCANMODE_COLOR, 24, 0, 0, 0, 80, 0},
        {"a TIFF", true, KFTRANSFER_TIFF, KFSCANMODE_COLOR, 24, 0, 0, 0, 80, 0},
        {"a PDF", true, KFTRANSFER_PDF, KFSCANMODE_COLOR, 24, 0, 0, 0, 80, 0},
        {"JPEG with OCR", true, KFTRANSFER_JPG | KFTRANSFER_OCR, KFSCANMODE_COLOR, 24, 0, 0, 0, 80, 0},
        {"bitonal pages", true, KFTRANSFER_JPG, KFSCANMODE_BITONAL, 1, 0, 0, 0, 80, 0},
        {"turned pages", true, KFTRANSFER_JPG, KFSCANMODE_COLOR, 24, KFAUTOBACK_AUTOROTATE90, 0, 0, 80, 0},
        {"rows the device lays out anew", true, KFTRANSFER_JPG, KFSCANMODE_COLOR, 24, KFAUTOBACK_LINE_STRIDE, 0, 0, 80, 0},
        {"straightened pages", true, KFTRANSFER_JPG, KFSCANMODE_COLOR, 24, 0, 1, 0, 80, 0},
        {"moire removed", true, KFTRANSFER_JPG, KFSCANMODE_COLOR, 24, 0, 0, 1, 80, 0},
        {"pages cropped to their content", true, KFTRANSFER_JPG, KFSCANMODE_GREY, 8, KFAUTOBACK_CONTENT_AREAS_FIRST, 0, 0, 80, 0},
        {"tone values off neutral, which the conversion does not apply to pixels", true, KFTRANSFER_JPG, KFSCANMODE_COLOR, 24, 0, 0, 0, 80, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScanJob job;
        JobSettings settings;
        job.pagesInMemory = c.inMemory;
        job.straightenMode = c.straighten;
        settings.event.transfer = c.transfer;
        settings.event.JPGQuality = c.quality;
        settings.config.Moire = c.moire;
        // The tone values are put off neutral for the whole table and not just for the last case.
        // The cases that expect a quality therefore all show that tones do not prevent coding.
        std::fill(std::begin(job.toneValues), std::end(job.toneValues), 0);
        job.toneValues[7] = 100; // a scan gamma with no tone map: off neutral
        _KFSCANINFO record{};
        record.DataType = c.dataType;
        record.PixelBits = c.pixelBits;
        record.AutoBack = c.autoBack;
        EXPECT_EQ(JpegQualityWhileScanning(job, settings, record), c.expected);
    }
}

// Each reason alone must be enough to send a page through processing. The last case and the one
// with a cropping device show what must not count as a reason.
TEST(PageQueue, PagesNeedProcessingForTheReasonsListed)
{
    struct Case {
        const char* why;
        bool blankRemoval;
        DWORD eventFlags;
        LONG autoBack, dataTypes;
        LONG moire;
        std::array<LONG, 8> tones;
        bool needs;
    };
    // The saturation comes first and the scan gamma last. A gamma of 0 makes the whole set count
    // as neutral, whatever the others hold, which is why the last case with a saturation of 60
    // needs no processing.
    const std::array<LONG, 8> neutral{50, 0, 180, 100, 100, 100, 100, 100};
    const Case cases[] = {
        {"nothing to do", false, 0, 0, 0, 0, neutral, false},
        {"blank pages removed", true, 0, 0, 0, 0, neutral, true},
        {"blank pages separate jobs", false, KFCNFGFLAG_JOBSEP, 0, 0, 0, neutral, true},
        {"cropping the device cannot do", false, 0, KFAUTOBACK_CONTENT_AREAS_FIRST, 0, 0, neutral, true},
        {"cropping the device does itself", false, 0, KFAUTOBACK_CONTENT_AREAS_FIRST, KFSCANCAP_LINE_STRIDE, 0, neutral, false},
        {"turning", false, 0, KFAUTOBACK_AUTOROTATE90, 0, 0, neutral, true},
        {"moire", false, 0, 0, 0, 1, neutral, true},
        {"a saturation off neutral", false, 0, 0, 0, 0, {60, 0, 180, 100, 100, 100, 100, 100}, true},
        {"no scan gamma counts as neutral", false, 0, 0, 0, 0, {60, 0, 10, 1, 1, 1, 1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScanJob job;
        JobSettings settings;
        job.removesBlankPages = c.blankRemoval;
        settings.event.flags = c.eventFlags;
        settings.config.Moire = c.moire;
        std::copy(c.tones.begin(), c.tones.end(), job.toneValues);
        _KFSCANINFO record{};
        record.AutoBack = c.autoBack;
        record.SupportedDataTypes = c.dataTypes;
        EXPECT_EQ(NeedsPageProcessing(job, settings, record), c.needs);
    }
}

} // namespace
} // namespace kf::scan

namespace kf::scan {
namespace {

// RaiseDeviceStatus throws for values above 0 and hands the status on unchanged as the error's
// code. Zero and negative values return normally, so a caller has to look at negative ones itself.
TEST(DeviceScanSupport, OnlyPositiveDeviceStatusesAreRaised)
{
    struct Case {
        const char* why;
        LONG status;
        bool raised;
    };
    const Case cases[] = {
        {"success", 0, false},
        {"paper present", 1, true},
        {"a paper jam is negative and left to the handler", static_cast<LONG>(0xC0000005), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The flag is compared after the try block, so a status that should have thrown and did
        // not is reported as well as one that threw when it should not.
        bool raised = false;
        try {
            RaiseDeviceStatus(c.status);
        } catch (const HResultError& e) {
            raised = true;
            EXPECT_EQ(e.hresult(), c.status);
        }
        EXPECT_EQ(raised, c.raised);
    }
}

TEST(DeviceScanSupport, ActivityStatusReportsNothingAndIsNeverCancelledWithoutAProgressDialog)
{
    IZTRActvStatus* status = CreateCalStatus();
    ASSERT_NE(status, nullptr);
    // Starts as true, so the check below passes only if IsCancelled really writes its answer.
    VARIANT_BOOL cancelled = VARIANT_TRUE;
    EXPECT_EQ(status->IsCancelled(&cancelled), S_OK);
    EXPECT_EQ(cancelled, VARIANT_FALSE);
    EXPECT_EQ(status->IsCancelled(nullptr), S_OK) << "a null out pointer is answered too";
    EXPECT_EQ(status->ShowActivity(1, 10, 5, 0), S_OK);
    EXPECT_EQ(status->Method4(1, 2, 3), S_OK);
    EXPECT_EQ(status->Method1(0), E_NOTIMPL);
    // The object is reference counted. This gives back the reference that CreateCalStatus
    // returned, so the pointer must not be used afterwards.
    status->Release();
}

} // namespace
} // namespace kf::scan
