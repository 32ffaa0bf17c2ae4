/*
 * Decodes the first picture of a GIF into an indexed bitmap and encodes a bitmap as a GIF of one
 * picture, with giflib doing the LZW work. Reading loads the whole file and lets giflib pull from
 * it through a callback, skipping extensions until a picture comes. Writing settles the colour
 * table first, then sends rows through a callback into a buffered file. GifReader and GifWriter
 * own the giflib handles and turn its result codes into exceptions. On the writing side the order
 * is rows, close(), then commit().
 */
#include "platform/image/Gif.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/image/CodecSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <gif_lib.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kf::image {

namespace {

// A cursor over bytes owned by the caller, which must outlive the giflib handle that reads them.
struct MemoryInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

extern "C" int gifReadFromMemory(GifFileType* gif, GifByteType* into, int size)
{
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    // The position stays at or below the size, so the subtraction cannot wrap. At the end of the
    // data the count is short or zero, which giflib takes as a failed read, so a truncated file
    // ends in an error.
    const auto count = std::min(in->size - in->position, static_cast<std::size_t>(std::max(size, 0)));
    std::memcpy(into, in->data + in->position, count);
    in->position += count;
    return static_cast<int>(count);
}

std::string gifError(int code)
{
    const char* text = GifErrorString(code);
    // GifErrorString gives null for a code it does not know; the number is shown then.
    return text ? text : "error " + std::to_string(code);
}

// Owns the decoding handle. If opening fails the constructor throws and the destructor does not
// run, so there is no handle to close; later errors are taken from the handle's own Error field.
class GifReader {
public:
    GifReader(MemoryInput* input, const std::string& name) : m_name(name)
    {
        int error = 0;
        m_gif = DGifOpen(input, gifReadFromMemory, &error);
        if (!m_gif) fail(error);
    }
    ~GifReader()
    {
        int error = 0;
        if (m_gif) DGifCloseFile(m_gif, &error);
    }
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;
    GifFileType* operator->() const { return m_gif; }
    GifFileType* get() const { return m_gif; }
    void check(int result) const
    {
        if (result != GIF_OK) fail(m_gif->Error);
    }
    [[noreturn]] void fail(int code) const { detail::throwCorrupt(m_name, "GIF", gifError(code)); }

private:
    GifFileType* m_gif = nullptr;
    std::string m_name;
};

// Reads an extension to its end, marked by a null block; giflib can find the next record only from
// there.
void skipExtension(const GifReader& gif)
{
    int code = 0;
    GifByteType* block = nullptr;
    gif.check(DGifGetExtension(gif.get(), &code, &block));
    while (block) gif.check(DGifGetExtensionNext(gif.get(), &block));
}

// The picture itself: a frame smaller than its screen gives a bitmap of the frame's size, since the rest
// of the screen holds no picture data, only a background colour.
Bitmap readImage(const GifReader& gif, const std::string& name, std::size_t fileSize)
{
    // Fills in gif->Image, and with it the picture's own colour table, which the lines below read.
    gif.check(DGifGetImageDesc(gif.get()));
    const GifImageDesc& frame = gif->Image;
    // A picture's own table takes precedence over the one shared by the whole file.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours || colours->ColorCount < 1) detail::throwCorrupt(name, "GIF", "no colour table");
    // A screen side of zero is replaced by the frame's, so the bounds check then asks only that
    // the frame's offset be zero.
    const int screenWidth = gif->SWidth > 0 ? gif->SWidth : frame.Width;
    const int screenHeight = gif->SHeight > 0 ? gif->SHeight : frame.Height;
    if (frame.Width < 1 || frame.Height < 1 || frame.Left < 0 || frame.Top < 0 ||
        frame.Left + frame.Width > screenWidth || frame.Top + frame.Height > screenHeight)
        detail::throwCorrupt(name, "GIF", "picture outside its screen");
    // Two colours or fewer make a 1-bit bitmap; a table of 4 or 16 colours still becomes 8 bits.
    const int bits = colours->ColorCount <= 2 ? 1 : 8;
    const auto width = static_cast<std::uint64_t>(frame.Width);
    const auto height = static_cast<std::uint64_t>(frame.Height);
    detail::checkPictureSize(name, "GIF", width, height, bits);
    // An LZW code of at least 3 bits gives at most 4096 pixels.
    constexpr std::uint64_t kPixelsPerLzwBit = 4096 / 3;
    // The integer division gives 1365 pixels a bit, so a file of 1000 bytes may declare up to 8000
    // * 1365 = 10,920,000 pixels.
    detail::checkDataFits(name, "GIF", width * height, fileSize * 8 * kPixelsPerLzwBit);
    Bitmap bitmap(frame.Width, frame.Height, bits);
    Palette palette;
    for (int i = 0; i < colours->ColorCount && i < (1 << bits); ++i)
        palette.push_back({colours->Colors[i].Blue, colours->Colors[i].Green, colours->Colors[i].Red, 0});
    bitmap.setPalette(std::move(palette));

    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    auto store = [&](int y, const GifPixelType* pixels) {
        std::uint8_t* row = bitmap.row(y);
        for (int x = 0; x < frame.Width; ++x) {
            // The mask keeps an index within the bitmap's depth: in a 1-bit picture, 3 becomes 1.
            // Only set bits are then ORed in, leftmost pixel highest, so the row has to start as
            // zeros; pixel 10 sets 0x20 in byte 1.
            const unsigned index = pixels[x] & ((1u << bits) - 1);
            if (bits == 8)
                row[x] = static_cast<std::uint8_t>(index);
            else if (index)
                row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
    };
    // Interlaced pictures come in four passes: every 8th row from 0, every 8th from 4, every 4th from 2,
    // every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    // The lines arrive in pass order and go straight to their final rows. For a height of 10 that
    // is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9; a pass starting below the last row reads
    // nothing.
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? kStart[pass] : 0;
        const int step = frame.Interlace ? kStep[pass] : 1;
        for (int y = start; y < frame.Height; y += step) {
            gif.check(DGifGetLine(gif.get(), line.data(), frame.Width));
            store(y, line.data());
        }
    }
    return bitmap;
}

// giflib writes through the output function below into a buffered companion file. Its C frames cannot
// be unwound: the file's exception (a full disk) waits here until giflib has returned, and is thrown then.
struct GifOutput {
    detail::BufferedFile* file = nullptr;
    std::exception_ptr failure;
};

extern "C" int gifWriteToFile(GifFileType* gif, const GifByteType* from, int size)
{
    auto* out = static_cast<GifOutput*>(gif->UserData);
    // After a failure nothing more is written, even if giflib calls again while closing. Returning
    // 0 is a short write, which giflib reports as an error.
    if (out->failure) return 0;
    try {
        out->file->write(from, static_cast<std::size_t>(size));
        return size;
    } catch (...) {
        out->failure = std::current_exception();
        return 0;
    }
}

// Owns the encoding handle. The destructor closes it without looking at the result, for the case
// where an exception is already on its way; a successful write goes through close(), which does
// check.
class GifWriter {
public:
    GifWriter(GifOutput* output, std::string name) : m_output(output), m_name(std::move(name))
    {
        int error = 0;
        m_gif = EGifOpen(output, gifWriteToFile, &error);
        if (!m_gif) fail(error);
    }
    ~GifWriter()
    {
        int error = 0;
        if (m_gif) EGifCloseFile(m_gif, &error);
    }
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;
    GifFileType* get() const { return m_gif; }
    void check(int result) const
    {
        if (result != GIF_OK) fail(m_gif->Error);
    }
    void close()
    {
        int error = 0;
        // The member is emptied before the call, so the destructor cannot close the handle a
        // second time when fail() throws.
        const int result = EGifCloseFile(std::exchange(m_gif, nullptr), &error);
        if (result != GIF_OK) fail(error);
    }
    [[noreturn]] void fail(int code) const
    {
        // The file's own exception tells the real cause, such as a full disk, so it goes before
        // giflib's general write error.
        if (m_output->failure) std::rethrow_exception(m_output->failure);
        throw kf::core::HResultError(code == E_GIF_ERR_WRITE_FAILED || code == E_GIF_ERR_CLOSE_FAILED
                                         ? HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)
                                         : E_FAIL,
                                     m_name + ": " + gifError(code));
    }

private:
    GifOutput* m_output;
    GifFileType* m_gif = nullptr;
    std::string m_name;
};

// Holds a giflib colour table, copied from the given colours, and frees it on every way out of the
// scope.
struct ColourMap {
    ColorMapObject* map = nullptr;
    explicit ColourMap(int count, const GifColorType* colours = nullptr) : map(GifMakeMapObject(count, colours))
    {
        if (!map) throw kf::core::HResultError(E_OUTOFMEMORY, "GIF colour table");
    }
    ~ColourMap() { GifFreeMapObject(map); }
    ColourMap(const ColourMap&) = delete;
    ColourMap& operator=(const ColourMap&) = delete;
};

} // namespace

Bitmap readGif(const std::filesystem::path& file)
{
    const std::string name = file.string();
    const std::string bytes = kf::core::readFile(file);
    // The bytes and this cursor are declared before the reader, so they are still there when its
    // destructor closes the handle.
    MemoryInput input{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0};
    GifReader gif(&input, name);
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        gif.check(DGifGetRecordType(gif.get(), &type));
        // Returning at the first picture leaves later frames undecoded. The terminator record, met
        // before a picture, ends in the error below.
        if (type == IMAGE_DESC_RECORD_TYPE) return readImage(gif, name, bytes.size());
        if (type == EXTENSION_RECORD_TYPE)
            skipExtension(gif);
        else
            detail::throwCorrupt(name, "GIF", "no picture");
    }
}

void writeGif(const std::filesystem::path& file, const Bitmap& bitmap)
{
    // GIF stores width and height in 16 bits each.
    if (bitmap.isEmpty() || bitmap.width() > 65535 || bitmap.height() > 65535)
        throw kf::core::HResultError(E_INVALIDARG, "bitmap size not possible in a GIF: " + file.string());
    const int width = bitmap.width();
    const int height = bitmap.height();
    // Indices of all pixels, one byte each: only colour bitmaps need them all at once (to choose the
    // palette); indexed ones are unpacked row by row.
    std::vector<GifPixelType> indices;
    std::vector<GifColorType> colours;
    if (bitmap.isIndexed()) {
        for (const auto& e : bitmap.palette()) colours.push_back({e.red, e.green, e.blue});
    } else {
        const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        // GifQuantizeBuffer wants each colour in a plane of its own, so the triplets are split up.
        // In a picture 100 pixels wide, pixel 5 of row 2 goes to index 205, from row bytes 15 to
        // 17.
        std::vector<GifByteType> red(pixels), green(pixels), blue(pixels);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
        for (int y = 0; y < height; ++y) {
            detail::bgrRow(bitmap, y, row.data());
            const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
                blue[base + x] = row[3 * x];
                green[base + x] = row[3 * x + 1];
                red[base + x] = row[3 * x + 2];
            }
        }
        // The quantizer may lower count, but the table keeps 256 entries, a power of two as
        // GifMakeMapObject requires.
        int count = 256;
        colours.resize(256);
        indices.resize(pixels);
        if (GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &count, red.data(),
                              green.data(), blue.data(), indices.data(), colours.data()) != GIF_OK)
            throw kf::core::HResultError(E_OUTOFMEMORY, "GIF colour reduction for " + file.string());
        colours.resize(256);
    }
    const ColourMap map(static_cast<int>(colours.size()), colours.data());

    // Destruction runs in reverse: the writer closes first and may still write, so the file and
    // the output record must be declared before it.
    detail::BufferedFile out(file);
    GifOutput output{&out, nullptr};
    GifWriter gif(&output, file.string());
    // The table goes in as the file's shared one, so the picture below is given none of its own.
    gif.check(EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.map));
    gif.check(EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr));
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        GifPixelType* pixels = line.data();
        if (bitmap.isIndexed()) {
            const std::uint8_t* row = bitmap.row(y);
            for (int x = 0; x < width; ++x)
                line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(detail::pixelIndex(row, x, bitmap.bitsPerPixel()));
        } else {
            pixels = indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        }
        gif.check(EGifPutLine(gif.get(), pixels, width));
    }
    // Closing writes the GIF's end marker through the callback, so it has to come before commit();
    // a failure here throws and leaves the target unreplaced.
    gif.close();
    out.commit();
}

} // namespace kf::image
