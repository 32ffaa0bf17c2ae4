#pragma once
// An uncompressed raster image held in memory: 1, 8 or 24 bits per pixel (4 and 32 as some readers meet
// them), rows padded to four bytes as in a device-independent bitmap, a palette for the indexed depths,
// a resolution in dots per inch and rows stored top-down or bottom-up.
//
// Pixel bytes: 1 and 4 bits are palette indices, the leftmost pixel in the high bits of a byte; 8 bits is
// a palette index; 24 bits is blue, green, red; 32 bits is blue, green, red and a fourth byte that is
// ignored. Whatever the storage order, row(0) is the top row of the picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace kf::image {

// One palette colour, in the byte order of a bitmap file's colour table.
struct PaletteEntry {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};
using Palette = std::vector<PaletteEntry>;

// Pixel memory: zeroed memory from calloc, or, while a held-page folder scope lives on the calling thread
// (HeldPageFiles.h), a zeroed mapping of a new held-page file of that folder. Throws std::bad_alloc.
void* allocatePixelMemory(std::size_t bytes);
// Frees what allocatePixelMemory gave, whichever kind it is.
void releasePixelMemory(void* memory) noexcept;

// Pixel memory that comes zeroed (allocatePixelMemory): a page-sized buffer fresh from the system is zero
// already, so a new bitmap costs no second pass over its bytes. Elements made without a value are left as
// the memory holds them (zero, since a bitmap sizes its buffer once, when it is made).
template <typename T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(allocatePixelMemory(n * sizeof(T))); }
    void deallocate(T* memory, std::size_t) noexcept { releasePixelMemory(memory); }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(at)) U;
        else
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) = default;
};
using PixelBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

enum class RowOrder { TopDown, BottomUp };

class Bitmap {
public:
    Bitmap() = default;
    // A bitmap of zero bytes. Indexed depths get the grey ramp palette (index 0 black, the last white).
    // Throws HResultError: E_INVALIDARG for a depth other than 1, 4, 8, 24, 32 or a size below 1 pixel,
    // E_OUTOFMEMORY when the pixels would pass kMaxBytes.
    Bitmap(int width, int height, int bitsPerPixel, RowOrder order = RowOrder::TopDown);
    // The same over pixels the caller filled (or a buffer to reuse): the buffer is sized to the picture,
    // which keeps its bytes and allocates only when its capacity falls short. Throws like the above.
    Bitmap(int width, int height, int bitsPerPixel, RowOrder order, PixelBytes pixels);

    // Largest pixel buffer a bitmap may hold; readers refuse larger pictures before allocating.
    static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
    // Bytes of one stored row: the bits of width pixels rounded up to a multiple of four bytes.
    static std::size_t strideFor(int width, int bitsPerPixel);

    bool isEmpty() const { return m_width == 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int bitsPerPixel() const { return m_bitsPerPixel; }
    std::size_t stride() const { return m_stride; }
    RowOrder rowOrder() const { return m_order; }
    bool isIndexed() const { return m_bitsPerPixel <= 8 && m_bitsPerPixel > 0; }

    // Resolution in dots per inch; 0 when the source did not say.
    double dpiX() const { return m_dpiX; }
    double dpiY() const { return m_dpiY; }
    void setResolution(double dpiX, double dpiY);

    // The colour table of an indexed bitmap, always 2^bitsPerPixel entries (empty for 24 and 32 bits).
    const Palette& palette() const { return m_palette; }
    // Sets the colour table; a shorter table is filled up with black. Throws E_INVALIDARG when the
    // bitmap is not indexed or the table is too long.
    void setPalette(Palette palette);
    // True when every palette entry is a grey (red = green = blue).
    bool hasGreyPalette() const;
    // True when the palette is the grey ramp: index i is grey level i * 255 / (2^bits - 1).
    bool hasGreyRampPalette() const;

    // Row y counted from the top of the picture, stride() bytes long.
    std::uint8_t* row(int y) { return m_pixels.data() + storageOffset(y); }
    const std::uint8_t* row(int y) const { return m_pixels.data() + storageOffset(y); }
    // All rows in storage order.
    std::span<std::uint8_t> bytes() { return m_pixels; }
    std::span<const std::uint8_t> bytes() const { return m_pixels; }
    // Hands the pixel buffer out for reuse; the bitmap is empty afterwards.
    PixelBytes takePixels();

    // The ramp palette of an indexed depth: black to white in 2^bitsPerPixel steps.
    static Palette greyRamp(int bitsPerPixel);
    // True when palette begins with that ramp (what hasGreyRampPalette asks of a bitmap's own palette).
    static bool isGreyRamp(const Palette& palette, int bitsPerPixel);

private:
    std::size_t storageOffset(int y) const
    {
        const auto stored = m_order == RowOrder::TopDown ? y : m_height - 1 - y;
        return static_cast<std::size_t>(stored) * m_stride;
    }

    int m_width = 0;
    int m_height = 0;
    int m_bitsPerPixel = 0;
    std::size_t m_stride = 0;
    RowOrder m_order = RowOrder::TopDown;
    double m_dpiX = 0;
    double m_dpiY = 0;
    Palette m_palette;
    PixelBytes m_pixels;
};

} // namespace kf::image
