/*
 * Reads and writes uncompressed BMP files. Both ways of reading go through readBmpLayout, which
 * checks the headers against the measured file size before any pixel is read. readBmp then loads
 * all rows at once into a Bitmap, while BmpRowReader keeps the file open and hands out bands from
 * one reused buffer, moving nextRow on with each call. writeBmp settles the file's depth and sizes
 * first, then writes headers, colour table and rows in that order and commits last.
 */
#include "platform/image/Bmp.h"

#include "platform/core/HResult.h"
#include "platform/image/CodecSupport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kf::image {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;

std::uint32_t u32(const std::uint8_t* p)
{
    // Putting the value together byte by byte gives the file's little-endian order on any host and
    // needs no alignment of p.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::int32_t i32(const std::uint8_t* p) { return static_cast<std::int32_t>(u32(p)); }

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Owns one descriptor, closed in the destructor, which is why copying is deleted. Reads name their
// own offset through pread and share no file position, so they can be const and come in any order.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path) : m_path(path)
    {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) kf::core::throwErrno(errno, "open " + path.string());
        struct stat st{};
        if (::fstat(m_fd, &st) != 0) kf::core::throwErrno(errno, "stat " + path.string());
        // Measured once at opening; the layout checks rely on this figure, and a file that shrinks
        // later is noticed in read.
        m_size = static_cast<std::uint64_t>(st.st_size);
    }
    ~ReadOnlyFile() { ::close(m_fd); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    std::uint64_t size() const { return m_size; }
    // Reads exactly size bytes at offset; the file was measured first, so a short read is an error.
    void read(std::uint64_t offset, void* into, std::size_t size) const
    {
        auto* out = static_cast<char*>(into);
        while (size > 0) {
            const ssize_t n = ::pread(m_fd, out, size, static_cast<off_t>(offset));
            // A signal interrupted the call before any byte arrived, so the same range is asked
            // for again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) kf::core::throwErrno(errno, "read " + m_path.string());
            // Zero bytes means the end of the file was reached while some of the range was still
            // wanted; without this test the loop would never finish.
            if (n == 0) detail::throwCorrupt(m_path.string(), "BMP", "file ends early");
            out += n;
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::size_t>(n);
        }
    }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// What the headers of a BMP file say about its pixels, checked against the file's size.
struct BmpLayout {
    int width = 0;
    int height = 0;
    int bits = 0;
    RowOrder order = RowOrder::BottomUp;
    double dpiX = 0;
    double dpiY = 0;
    Palette palette;   // indexed files only
    std::uint64_t pixelOffset = 0;
    std::size_t stride = 0;
};

// Turns the headers into a layout whose rows all fit between pixelOffset and the measured end of
// the file. The checks run in dependency order: later subtractions, the negation of the height and
// the division by the stride are valid only because earlier tests have passed.
BmpLayout readBmpLayout(const ReadOnlyFile& in, const std::string& name)
{
    auto corrupt = [&](std::string_view why) { detail::throwCorrupt(name, "BMP", why); };
    // Room for the file header and the largest info header accepted below. A small file may be
    // shorter than this, so the read takes only what exists and the rest stays zero.
    std::uint8_t header[kFileHeaderSize + 124] = {};
    if (in.size() < kFileHeaderSize + kInfoHeaderSize) corrupt("shorter than its headers");
    in.read(0, header, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof header, in.size())));
    if (header[0] != 'B' || header[1] != 'M') corrupt("no BM signature");
    const std::uint32_t pixelOffset = u32(header + 10);
    const std::uint32_t infoSize = u32(header + 14);
    const std::uint8_t* info = header + kFileHeaderSize;
    if (infoSize == 12) detail::throwUnsupported(name, "BMP", "OS/2 core header");
    if (infoSize < kInfoHeaderSize || infoSize > 124) corrupt("unknown info header size " + std::to_string(infoSize));

    const std::int32_t width = i32(info + 4);
    const std::int32_t signedHeight = i32(info + 8);
    const int bits = u16(info + 14);
    const std::uint32_t compression = u32(info + 16);
    if (u16(info + 12) != 1) corrupt("planes is not 1");
    // INT_MIN is refused because it has no positive counterpart in 32 bits, and the height is
    // negated further down.
    if (width < 1 || signedHeight == 0 || signedHeight == INT_MIN) corrupt("bad size");
    if (bits == 16) detail::throwUnsupported(name, "BMP", "16 bits per pixel");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        corrupt(std::to_string(bits) + " bits per pixel");

    std::uint64_t tableStart = kFileHeaderSize + infoSize;
    if (compression == kBitFields && bits == 32) {
        // Masks follow a 40-byte header and are inside the larger ones. Only the byte order blue, green,
        // red is read.
        const std::uint8_t* masks = info + 40;
        // The masks are read to header offset 54, exactly where the masks pointer looks, so both
        // header kinds share the comparison below. The colour table or pixels can then start only
        // after these 12 bytes.
        if (infoSize == kInfoHeaderSize) {
            if (in.size() < tableStart + 12) corrupt("bit-field masks missing");
            in.read(tableStart, header + kFileHeaderSize + kInfoHeaderSize, 12);
            tableStart += 12;
        }
        if (u32(masks) != 0x00FF0000 || u32(masks + 4) != 0x0000FF00 || u32(masks + 8) != 0x000000FF)
            detail::throwUnsupported(name, "BMP", "bit-field masks other than blue, green, red bytes");
    } else if (compression != kRgb) {
        detail::throwUnsupported(name, "BMP", "compression " + std::to_string(compression));
    }
    // Both bounds matter later: the lower one keeps pixelOffset - tableStart from wrapping when
    // the table's room is worked out, the upper one does the same for in.size() - pixelOffset.
    if (pixelOffset < tableStart || pixelOffset > in.size()) corrupt("pixel data offset outside the file");

    const auto height = signedHeight < 0 ? -signedHeight : signedHeight;
    detail::checkPictureSize(name, "BMP", static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), bits);
    const std::size_t stride = Bitmap::strideFor(width, bits);
    // Counts the whole rows that are left instead of multiplying. At 100 pixels of 24 bits the
    // stride is 300, so 14,999 remaining bytes hold 49 rows and a height of 50 is refused.
    if (static_cast<std::uint64_t>(height) > (in.size() - pixelOffset) / stride)
        corrupt("pixel data ends early: " + std::to_string(in.size() - pixelOffset) + " bytes for " +
                std::to_string(height) + " rows of " + std::to_string(stride));

    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bits = bits;
    // The sign of the stored height carries the row order: positive is bottom-up, negative
    // top-down.
    layout.order = signedHeight > 0 ? RowOrder::BottomUp : RowOrder::TopDown;
    layout.dpiX = detail::dpiFromPixelsPerMetre(i32(info + 24));
    layout.dpiY = detail::dpiFromPixelsPerMetre(i32(info + 28));
    layout.pixelOffset = pixelOffset;
    layout.stride = stride;
    if (bits <= 8) {
        const std::uint32_t used = u32(info + 32);
        const std::uint64_t room = (pixelOffset - tableStart) / 4;
        // Takes the smallest of the declared count (0 stands for a full table), the full table and
        // the space before the pixels. An 8-bit file with count 0, its table at 54 and pixels at
        // 454 has room for 400 / 4 = 100 entries, so 100 are read.
        const std::uint64_t entries = std::min<std::uint64_t>({used ? used : 1u << bits, 1u << bits, room});
        if (entries == 0) corrupt("no colour table");
        std::vector<std::uint8_t> table(static_cast<std::size_t>(entries) * 4);
        in.read(tableStart, table.data(), table.size());
        layout.palette.resize(static_cast<std::size_t>(entries));
        for (std::size_t i = 0; i < layout.palette.size(); ++i)
            layout.palette[i] = {table[4 * i], table[4 * i + 1], table[4 * i + 2], table[4 * i + 3]};
    }
    return layout;
}

} // namespace

Bitmap readBmp(const std::filesystem::path& file)
{
    const ReadOnlyFile in(file);
    BmpLayout layout = readBmpLayout(in, file.string());
    // Made with the file's own row order, so the rows can be read in one go without turning them
    // over.
    Bitmap bitmap(layout.width, layout.height, layout.bits, layout.order);
    bitmap.setResolution(layout.dpiX, layout.dpiY);
    if (bitmap.isIndexed()) bitmap.setPalette(std::move(layout.palette));
    // The buffer is stride times height, with the stride from the same strideFor the layout was
    // checked with, so this reads just the range known to be in the file.
    in.read(layout.pixelOffset, bitmap.bytes().data(), bitmap.bytes().size());
    return bitmap;
}

// The order of the members matters: layout is initialised by reading through in, so in must be
// declared first.
struct BmpRowReader::Impl {
    explicit Impl(const std::filesystem::path& file) : in(file), layout(readBmpLayout(in, file.string())) {}
    ReadOnlyFile in;
    BmpLayout layout;
    int bandRows = 1;
    int nextRow = 0;   // the next picture row to give, counted from the top
    std::vector<std::uint8_t> band;
    std::vector<const std::uint8_t*> rows;
};

BmpRowReader::BmpRowReader(const std::filesystem::path& file, std::size_t bandBytes) : m_impl(std::make_unique<Impl>(file))
{
    Impl& d = *m_impl;
    // Whole rows only, at least one even if a row is longer than bandBytes, and no more than the
    // picture has. A stride of 7,440 with 262,144 bytes gives 35 rows.
    d.bandRows = static_cast<int>(std::clamp<std::size_t>(bandBytes / d.layout.stride, 1, static_cast<std::size_t>(d.layout.height)));
    d.band.resize(static_cast<std::size_t>(d.bandRows) * d.layout.stride);
    // These pointers will point into band, which is not resized after this constructor.
    d.rows.resize(static_cast<std::size_t>(d.bandRows));
}

BmpRowReader::~BmpRowReader() = default;

int BmpRowReader::width() const { return m_impl->layout.width; }
int BmpRowReader::height() const { return m_impl->layout.height; }
int BmpRowReader::bitsPerPixel() const { return m_impl->layout.bits; }
double BmpRowReader::dpiX() const { return m_impl->layout.dpiX; }
double BmpRowReader::dpiY() const { return m_impl->layout.dpiY; }
// The table as the file gave it, which can be shorter than 2^bits entries; filling up with black
// happens in Bitmap::setPalette, which this reader does not use.
const Palette& BmpRowReader::palette() const { return m_impl->layout.palette; }

std::span<const std::uint8_t* const> BmpRowReader::nextRows()
{
    Impl& d = *m_impl;
    // The last band may be shorter than the others, and the count is 0 once all rows are given.
    const int count = std::min(d.bandRows, d.layout.height - d.nextRow);
    if (count <= 0) return {};
    // The band's rows lie together in the file; a bottom-up file stores them from the band's last row
    // on, so its top rows are read from nearer the end of the file.
    const bool isBottomUp = d.layout.order == RowOrder::BottomUp;
    // With 100 rows stored bottom-up and bands of 30, the first call reads stored rows 70 to 99;
    // the last one, with nextRow at 90 and 10 rows left, starts at stored row 0.
    const int firstStored = isBottomUp ? d.layout.height - d.nextRow - count : d.nextRow;
    const std::size_t stride = d.layout.stride;
    d.in.read(d.layout.pixelOffset + static_cast<std::uint64_t>(firstStored) * stride, d.band.data(),
              static_cast<std::size_t>(count) * stride);
    for (int i = 0; i < count; ++i) {
        // Turns the band over through the pointers alone, without moving pixels: in a bottom-up
        // band of 30, the top row is the one at index 29.
        const int stored = isBottomUp ? count - 1 - i : i;
        d.rows[static_cast<std::size_t>(i)] = d.band.data() + static_cast<std::size_t>(stored) * stride;
    }
    // Moved on only after the read succeeded, so a call that throws leaves the position at the
    // same band.
    d.nextRow += count;
    return {d.rows.data(), static_cast<std::size_t>(count)};
}

double bmpResolution(std::int32_t pixelsPerMetre) { return detail::dpiFromPixelsPerMetre(pixelsPerMetre); }

// Works out all sizes before the output file is opened, so a bitmap that is empty or too large is
// refused without touching the disk.
void writeBmp(const std::filesystem::path& file, const Bitmap& bitmap, RowOrder order)
{
    if (bitmap.isEmpty()) throw kf::core::HResultError(E_INVALIDARG, "empty bitmap for " + file.string());
    const int bits = bitmap.bitsPerPixel() == 4 ? 8 : bitmap.bitsPerPixel() == 32 ? 24 : bitmap.bitsPerPixel();
    const std::size_t stride = Bitmap::strideFor(bitmap.width(), bits);
    // Four bytes per entry: 2 entries for 1 bit, 256 for 8 bits, none for 24.
    const std::uint32_t tableBytes = bits == 1 ? 8 : bits == 8 ? 1024 : 0;
    const std::uint32_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + tableBytes;
    const auto imageBytes = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(bitmap.height());
    // The sum is done in 64 bits because the file size field holds only 32; the casts below depend
    // on this check.
    if (imageBytes + pixelOffset > UINT32_MAX)
        throw kf::core::HResultError(E_INVALIDARG, "bitmap too large for a BMP file: " + file.string());

    std::uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {'B', 'M'};
    put32(header + 2, pixelOffset + static_cast<std::uint32_t>(imageBytes));
    put32(header + 10, pixelOffset);
    std::uint8_t* info = header + kFileHeaderSize;
    put32(info, kInfoHeaderSize);
    put32(info + 4, static_cast<std::uint32_t>(bitmap.width()));
    put32(info + 8, static_cast<std::uint32_t>(order == RowOrder::BottomUp ? bitmap.height() : -bitmap.height()));
    put16(info + 12, 1);
    put16(info + 14, static_cast<std::uint16_t>(bits));
    put32(info + 16, kRgb);
    put32(info + 20, static_cast<std::uint32_t>(imageBytes));
    put32(info + 24, detail::pixelsPerMetre(bitmap.dpiX()));
    put32(info + 28, detail::pixelsPerMetre(bitmap.dpiY()));

    detail::BufferedFile out(file);
    out.write(header, sizeof header);
    const Palette& palette = bitmap.palette();
    for (std::size_t i = 0; i < tableBytes / 4; ++i) {
        // A palette shorter than the file's table is filled up with black. A 4-bit bitmap written
        // as 8 bits has 16 colours, and its pixel values stay the same, so they still find their
        // entries.
        const PaletteEntry e = i < palette.size() ? palette[i] : PaletteEntry{};
        const std::uint8_t entry[4] = {e.blue, e.green, e.red, 0};
        out.write(entry, 4);
    }
    // Equal depth means equal stride, and with the same row order the memory is already laid out
    // as the file needs it.
    if (bits == bitmap.bitsPerPixel() && order == bitmap.rowOrder()) {
        out.write(bitmap.bytes().data(), bitmap.bytes().size());
    } else {
        // Starts as zeros, and the 4-bit branch writes only width bytes, so the padding at the
        // row's end stays zero.
        std::vector<std::uint8_t> row(stride);
        for (int i = 0; i < bitmap.height(); ++i) {
            // y is a picture row counted from the top; row(y) deals with the bitmap's own storage
            // order, so only the file's order is decided here.
            const int y = order == RowOrder::TopDown ? i : bitmap.height() - 1 - i;
            const std::uint8_t* in = bitmap.row(y);
            if (bitmap.bitsPerPixel() == 4) {
                for (int x = 0; x < bitmap.width(); ++x)
                    row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(detail::pixelIndex(in, x, 4));
            } else if (bitmap.bitsPerPixel() == 32) {
                detail::bgrRow(bitmap, y, row.data());
            } else {
                // Reached when only the row order differs, so the stored row has the same stride
                // and is copied with its padding.
                std::memcpy(row.data(), in, stride);
            }
            out.write(row.data(), row.size());
        }
    }
    // Must come last: an exception from any write above skips it, and the file is then not put in
    // place.
    out.commit();
}

} // namespace kf::image
