/*
 * Reads PNG files into bitmaps and writes bitmaps as PNG through libpng. readPng loads the whole
 * file, lets readHeader choose the transformations and report the size, checks that size before
 * the bitmap is allocated, and then has readRows decode into it. writePng picks colour type and
 * depth, and writeAll streams the result into an output committed only at the end. The callbacks
 * and the steps share a PngState: a failing step returns false, and its caller turns the message
 * or stored exception into a throw.
 */
#include "platform/image/Png.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/CodecSupport.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <png.h>
#include <string>
#include <unistd.h>

// libpng reports errors through a callback that must not return; it leaves through longjmp to the step
// that was running. The steps below hold no object with a destructor, so the jump skips nothing that
// needs cleaning up; objects that own memory live in their callers.

namespace kf::image {

namespace {

// The message is a fixed array so that onPngError can keep the text without an object that the
// jump would skip.
struct PngState {
    char message[256] = "unknown error";
    const std::uint8_t* data = nullptr;   // reading: the file's bytes and the read position
    std::size_t size = 0;
    std::size_t position = 0;
    detail::BufferedFile* out = nullptr;  // writing
    std::exception_ptr writeFailure;      // the output's own error (a full disk), thrown once libpng is left
};

extern "C" void onPngError(png_structp png, png_const_charp text)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text);
    png_longjmp(png, 1);
}

extern "C" void onPngWarning(png_structp, png_const_charp text) { kf::core::logDebug(std::string("libpng: ") + text); }

extern "C" void pngReadFromMemory(png_structp png, png_bytep into, png_size_t size)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    // The position never passes the size, so the subtraction cannot wrap, whereas a sum might:
    // with 100 bytes and position 96, a request for 8 fails as only 4 are left.
    if (state->size - state->position < size) png_error(png, "file ends early");
    std::memcpy(into, state->data + state->position, size);
    state->position += size;
}

// libpng's C frames cannot be unwound: the output's exception waits in the state until writing has left it.
extern "C" void pngWriteToFile(png_structp png, png_bytep from, png_size_t size)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    try {
        state->out->write(from, size);
        return;
    } catch (...) {
        state->writeFailure = std::current_exception();
    }
    png_error(png, "write failed");  // outside the handler: the jump must not leave a catch block
}

// Given a null flush function, libpng would fall back to its own, which takes the io pointer for a
// FILE.
extern "C" void pngFlush(png_structp) {}

// A libpng read or write structure with its info structure, released together.
template <bool kWriting> struct PngHandle {
    // libpng keeps this member's address, which is why the handle cannot be copied.
    PngState state;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngHandle()
    {
        png = kWriting ? png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning)
                       : png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning);
        if (png) info = png_create_info_struct(png);
        if (!png || !info) {
            // The destructor does not run when a constructor throws; the libpng calls accept the
            // pointers that are still null.
            release();
            throw kf::core::HResultError(E_OUTOFMEMORY, "libpng");
        }
    }
    ~PngHandle() { release(); }
    PngHandle(const PngHandle&) = delete;
    PngHandle& operator=(const PngHandle&) = delete;
    void release()
    {
        if constexpr (kWriting)
            png_destroy_write_struct(&png, &info);
        else
            png_destroy_read_struct(&png, &info, nullptr);
    }
};
using Reader = PngHandle<false>;
using Writer = PngHandle<true>;

struct Layout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bits = 0;   // bits per pixel of the bitmap
    int passes = 1;
    std::uint64_t storedRowBytes = 0;   // of a row as the file stores it, before any transformation
    png_uint_32 pixelsPerMetreX = 0;
    png_uint_32 pixelsPerMetreY = 0;
};

// Reads the header and chooses the transformations that give the bitmap's pixels.
bool readHeader(Reader& r, Layout* layout)
{
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &r.state, pngReadFromMemory);
    png_read_info(r.png, r.info);
    const int type = png_get_color_type(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    // Must be read before png_read_update_info, which changes the figure: a 16-bit RGBA row of 100
    // pixels is 800 bytes in the file and 300 once transformed.
    layout->storedRowBytes = png_get_rowbytes(r.png, r.info);
    png_set_strip_16(r.png);
    png_set_strip_alpha(r.png);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        // Packing puts each 2-bit index in a byte of its own without changing its value, so it
        // still points at the same palette entry.
        if (depth == 2) png_set_packing(r.png);
        layout->bits = depth == 2 ? 8 : depth;
    } else if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Here values are scaled, not just unpacked: a 4-bit level of 5 becomes 85 and 15 becomes
        // 255.
        if (depth == 2 || depth == 4) png_set_expand_gray_1_2_4_to_8(r.png);
        layout->bits = depth == 1 ? 1 : 8;
    } else {
        png_set_bgr(r.png);
        layout->bits = 24;
    }
    // Has to come before png_read_update_info; gives 7 passes for an interlaced file and 1
    // otherwise.
    layout->passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    layout->width = png_get_image_width(r.png, r.info);
    layout->height = png_get_image_height(r.png, r.info);
    int unit = 0;
    // Without the metre unit the two numbers give only an aspect ratio, so both are dropped.
    if (png_get_pHYs(r.png, r.info, &layout->pixelsPerMetreX, &layout->pixelsPerMetreY, &unit) &&
        unit != PNG_RESOLUTION_METER)
        layout->pixelsPerMetreX = layout->pixelsPerMetreY = 0;
    return true;
}

bool readRows(Reader& r, const Layout& layout, Bitmap* bitmap)
{
    // Armed again because the jump target set in readHeader ended with that function's return.
    if (setjmp(png_jmpbuf(r.png))) return false;
    // Each pass of an interlaced file adds pixels to rows that already hold those of earlier
    // passes, so the bitmap must stay in place throughout.
    for (int pass = 0; pass < layout.passes; ++pass)
        for (int y = 0; y < bitmap->height(); ++y) png_read_row(r.png, bitmap->row(y), nullptr);
    // Reads on to the end chunk, so a file cut off after its last row fails too.
    png_read_end(r.png, nullptr);
    return true;
}

struct WriteLayout {
    int colourType;
    int depth;
    png_color palette[256];
    int paletteSize;
};

bool writeAll(Writer& w, const Bitmap* bitmap, const WriteLayout* layout)
{
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_write_fn(w.png, &w.state, pngWriteToFile, pngFlush);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(bitmap->width()), static_cast<png_uint_32>(bitmap->height()),
                 layout->depth, layout->colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // PNG forbids a palette chunk in a grey file.
    if (layout->colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(w.png, w.info, layout->palette, layout->paletteSize);
    if (bitmap->dpiX() > 0 && bitmap->dpiY() > 0)
        png_set_pHYs(w.png, w.info, detail::pixelsPerMetre(bitmap->dpiX()), detail::pixelsPerMetre(bitmap->dpiY()),
                     PNG_RESOLUTION_METER);
    png_write_info(w.png, w.info);
    // libpng wants these set after the header is written. The bitmap stores blue first; at 32 bits
    // the fourth byte of each pixel is skipped.
    if (layout->colourType == PNG_COLOR_TYPE_RGB) {
        png_set_bgr(w.png);
        if (bitmap->bitsPerPixel() == 32) png_set_filler(w.png, 0, PNG_FILLER_AFTER);
    }
    for (int y = 0; y < bitmap->height(); ++y) png_write_row(w.png, bitmap->row(y));
    png_write_end(w.png, nullptr);
    return true;
}

} // namespace

Bitmap readPng(const std::filesystem::path& file)
{
    const std::string name = file.string();
    const std::string bytes = kf::core::readFile(file);
    Reader r;
    r.state.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    r.state.size = bytes.size();
    Layout layout;
    if (!readHeader(r, &layout)) detail::throwCorrupt(name, "PNG", r.state.message);
    detail::checkPictureSize(name, "PNG", layout.width, layout.height, layout.bits);
    // Deflate gives at most 1032 bytes for each byte it reads; each row also has its filter byte.
    constexpr std::uint64_t kDeflateExpansion = 1032;
    // 1000 x 1000 pixels of 24 bits inflate to 3,001,000 bytes, which takes a file of at least
    // 2,908.
    detail::checkDataFits(name, "PNG", (layout.storedRowBytes + 1) * layout.height, bytes.size() * kDeflateExpansion);
    Bitmap bitmap(static_cast<int>(layout.width), static_cast<int>(layout.height), layout.bits);
    bitmap.setResolution(detail::dpiFromPixelsPerMetre(layout.pixelsPerMetreX),
                         detail::dpiFromPixelsPerMetre(layout.pixelsPerMetreY));
    png_colorp colours = nullptr;
    int count = 0;
    if (bitmap.isIndexed() && png_get_PLTE(r.png, r.info, &colours, &count) == PNG_INFO_PLTE) {
        Palette palette;
        for (int i = 0; i < count && i < (1 << layout.bits); ++i)
            palette.push_back({colours[i].blue, colours[i].green, colours[i].red, 0});
        bitmap.setPalette(std::move(palette));
    }
    if (!readRows(r, layout, &bitmap)) detail::throwCorrupt(name, "PNG", r.state.message);
    return bitmap;
}

void writePng(const std::filesystem::path& file, const Bitmap& bitmap)
{
    if (bitmap.isEmpty()) throw kf::core::HResultError(E_INVALIDARG, "empty bitmap for " + file.string());
    WriteLayout layout{};
    if (!bitmap.isIndexed()) {
        layout.colourType = PNG_COLOR_TYPE_RGB;
        layout.depth = 8;
    } else {
        layout.depth = bitmap.bitsPerPixel();
        // With a grey ramp the indices are the grey levels, so the palette need not be stored.
        layout.colourType = bitmap.hasGreyRampPalette() ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
        layout.paletteSize = static_cast<int>(bitmap.palette().size());
        for (int i = 0; i < layout.paletteSize; ++i) {
            const auto& e = bitmap.palette()[static_cast<std::size_t>(i)];
            layout.palette[i] = {e.red, e.green, e.blue};
        }
    }
    detail::BufferedFile out(file);
    Writer w;
    w.state.out = &out;
    if (!writeAll(w, &bitmap, &layout)) {
        // The output's own exception comes first: the message beside it says only that writing
        // failed.
        if (w.state.writeFailure) std::rethrow_exception(w.state.writeFailure);
        throw kf::core::HResultError(E_FAIL, "PNG writing failed for " + file.string() + ": " + w.state.message);
    }
    out.commit();
}

} // namespace kf::image
