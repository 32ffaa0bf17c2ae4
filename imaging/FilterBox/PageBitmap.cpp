#include "imaging/FilterBox/PageBitmap.h"

#include "imaging/FilterBox/Binarize.h"
#include "imaging/FilterBox/CImgLibrary.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"
#include "platform/image/PageMemory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <limits>
#include <string>

namespace kf::filterbox {
namespace {

using kf::core::HResultError;

// Dots per inch to pixels per metre, truncated as the page files have always carried them.
constexpr double kInchesPerMetre = 39.37007874015748;

LONG toLong(double value)
{
    value = std::trunc(value);
    if (!(value > std::numeric_limits<LONG>::min())) return std::numeric_limits<LONG>::min();
    if (value > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
    return static_cast<LONG>(value);
}

DWORD pixelFormatForDepth(int bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1: return PixelFormat1bppIndexed;
    case 8: return PixelFormat8bppIndexed;
    case 24: return PixelFormat24bppRGB;
    default: return 0;
    }
}

// One row of blue-green-red pixels into the red, green and blue planes. The planes and the row never
// overlap: said so, the compiler moves whole groups of pixels at a time.
void splitColourRow(const std::uint8_t* __restrict in, unsigned char* __restrict red, unsigned char* __restrict green,
                    unsigned char* __restrict blue, int width)
{
    for (int x = 0; x < width; ++x) {
        blue[x] = in[3 * x];
        green[x] = in[3 * x + 1];
        red[x] = in[3 * x + 2];
    }
}

// With blueOnly a colour page gives one channel, its blue; otherwise four, as LoadImage says.
WorkingImage workingImageOf(const kf::image::Bitmap& bitmap, PixelStore* store, bool blueOnly)
{
    const int width = bitmap.width();
    const int height = bitmap.height();
    const int channels = bitmap.bitsPerPixel() == 24 && !blueOnly ? 4 : 1;
    WorkingImage image = store ? store->take(width, height, channels)
                               : WorkingImage(static_cast<unsigned>(width), static_cast<unsigned>(height), 1, static_cast<unsigned>(channels));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = bitmap.row(y);
        unsigned char* out = image.data(0, y, 0, 0);
        switch (bitmap.bitsPerPixel()) {
        case 1:
            for (int x = 0; x < width; ++x) out[x] = (in[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
            break;
        case 8:
            std::copy_n(in, width, out);
            break;
        default:
            if (blueOnly) {
                for (int x = 0; x < width; ++x) out[x] = in[3 * x];
                break;
            }
            splitColourRow(in, image.data(0, y, 0, 1), image.data(0, y, 0, 2), image.data(0, y, 0, 3), width);
            std::copy_n(image.data(0, y, 0, 3), width, out);
        }
    }
    return image;
}

// Where the working image goes on the page: the part of it that is written (cut to the page where it is
// larger) and its offsets from the page's top and left (centred where it is smaller).
struct Placement {
    int cutX = 0, cutY = 0;
    int width = 0, height = 0;
    int v = 0, h = 0;
};

Placement placementFor(const WorkingImage& image, const PageInfo& info)
{
    Placement p;
    p.width = image.width();
    p.height = image.height();
    if (p.width > info.OutputWidth) {
        p.cutX = (p.width - info.OutputWidth) / 2;
        p.width = info.OutputWidth;
    } else {
        p.h = (info.OutputWidth - p.width) / 2;
    }
    if (p.height > info.OutputHeight) {
        p.cutY = (p.height - info.OutputHeight) / 2;
        p.height = info.OutputHeight;
    } else {
        p.v = (info.OutputHeight - p.height) / 2;
    }
    return p;
}

void putLE(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A page being written: headers, palette and rows, the bottom row first, each padded to four bytes. The
// rows are made and written a few at a time.
class BmpPage {
public:
    BmpPage(const PageInfo& info, int bitsPerPixel) : m_info(info), m_bitsPerPixel(bitsPerPixel)
    {
        if (info.OutputWidth < 1 || info.OutputHeight < 1)
            throw HResultError(E_INVALIDARG, "an output page of " + sizeText() + " pixels");
        const auto width = static_cast<std::size_t>(info.OutputWidth);
        m_rowSize = bitsPerPixel == 1 ? ((width + 7) / 8 + 3) / 4 * 4 : (width * static_cast<std::size_t>(bitsPerPixel / 8) + 3) / 4 * 4;
        const auto height = static_cast<std::size_t>(info.OutputHeight);
        if (m_rowSize > kf::image::Bitmap::kMaxBytes / height)
            throw HResultError(E_OUTOFMEMORY, "an output page of " + sizeText() + " pixels");
    }

    // Writes the page under a companion name renamed into place when complete; a page held in memory under
    // file's name is replaced there instead, with the pixels, palette and resolution the file would carry.
    // fillRow(y, row) fills page row y, counted from the top, in a row of white bytes; for a file the rows
    // are asked for bottom row first.
    void write(const std::filesystem::path& file, const std::function<void(int, std::uint8_t*)>& fillRow) const
    {
        if (kf::image::heldPage(file)) {
            hold(file, fillRow);
            return;
        }
        const std::uint32_t paletteBytes = m_bitsPerPixel == 1 ? 8 : m_bitsPerPixel == 8 ? 1024 : 0;
        const std::uint32_t offset = 54 + paletteBytes;
        const auto imageSize = static_cast<std::uint32_t>(m_rowSize * static_cast<std::size_t>(m_info.OutputHeight));
        std::string head;
        head.reserve(offset);
        head += "BM";
        putLE(head, offset + imageSize, 4);
        putLE(head, 0, 4);
        putLE(head, offset, 4);
        putLE(head, 40, 4);
        putLE(head, static_cast<std::uint32_t>(m_info.OutputWidth), 4);
        putLE(head, static_cast<std::uint32_t>(m_info.OutputHeight), 4);
        putLE(head, 1, 2);
        putLE(head, static_cast<std::uint32_t>(m_bitsPerPixel), 2);
        putLE(head, 0, 4);
        putLE(head, imageSize, 4);
        putLE(head, static_cast<std::uint32_t>(toLong(m_info.XDpi * kInchesPerMetre)), 4);
        putLE(head, static_cast<std::uint32_t>(toLong(m_info.YDpi * kInchesPerMetre)), 4);
        putLE(head, 0, 4);
        putLE(head, 0, 4);
        // Blue, green, red and a fourth byte that repeats the value: the bytes this filter's pages carry.
        if (m_bitsPerPixel == 1) {
            putLE(head, 0x00000000, 4);
            putLE(head, 0xFFFFFFFF, 4);
        } else if (m_bitsPerPixel == 8) {
            for (std::uint32_t i = 0; i < 256; ++i) putLE(head, i * 0x01010101u, 4);
        }
        kf::core::CompanionFile out(file);
        out.write(head);
        const int rowsPerChunk = static_cast<int>(std::max<std::size_t>(1, kChunkBytes / m_rowSize));
        std::string chunk;
        for (int k = 0; k < m_info.OutputHeight; k += rowsPerChunk) {
            const int rows = std::min(rowsPerChunk, m_info.OutputHeight - k);
            chunk.assign(static_cast<std::size_t>(rows) * m_rowSize, '\xFF');
            for (int i = 0; i < rows; ++i)
                fillRow(m_info.OutputHeight - 1 - (k + i), reinterpret_cast<std::uint8_t*>(chunk.data()) + static_cast<std::size_t>(i) * m_rowSize);
            out.write(chunk);
        }
        out.commit();
    }

private:
    // The page in the pixel memory of the page it replaces, when that holds it and no one else reads that
    // page: a straightened page then costs no memory beyond the filter's own. Otherwise in a buffer the held
    // pages let go of, or new memory; the page replaced gives its own back once its last reader is done.
    void hold(const std::filesystem::path& file, const std::function<void(int, std::uint8_t*)>& fillRow) const
    {
        const std::size_t bytes = m_rowSize * static_cast<std::size_t>(m_info.OutputHeight);
        kf::image::PixelBytes buffer;
        auto held = kf::image::heldPage(file);
        const bool fits = held && held->bytes().size() >= bytes;
        held.reset();
        // Memory large enough already: nothing below can fail once the page held there is let go.
        if (fits) buffer = kf::image::takeHeldPixels(file);
        if (buffer.capacity() < bytes) {
            buffer = kf::image::takePageBuffer();
            buffer.reserve(bytes);
            kf::image::preferLargePages(buffer);
        }
        kf::image::Bitmap page(m_info.OutputWidth, m_info.OutputHeight, m_bitsPerPixel, kf::image::RowOrder::TopDown,
                               std::move(buffer));
        for (int y = 0; y < m_info.OutputHeight; ++y) {
            std::uint8_t* row = page.row(y);
            std::fill_n(row, page.stride(), std::uint8_t{0xFF});
            fillRow(y, row);
        }
        if (m_bitsPerPixel == 1) page.setPalette({{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}});
        if (m_bitsPerPixel == 8) {
            kf::image::Palette ramp(256);
            for (int i = 0; i < 256; ++i) {
                const auto v = static_cast<std::uint8_t>(i);
                ramp[static_cast<std::size_t>(i)] = {v, v, v, v};
            }
            page.setPalette(std::move(ramp));
        }
        page.setResolution(kf::image::bmpResolution(toLong(m_info.XDpi * kInchesPerMetre)),
                           kf::image::bmpResolution(toLong(m_info.YDpi * kInchesPerMetre)));
        kf::image::holdPage(file, std::move(page));
    }

    // About this many bytes of rows are made before they are written.
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

    std::string sizeText() const { return std::to_string(m_info.OutputWidth) + " x " + std::to_string(m_info.OutputHeight); }

    const PageInfo& m_info;
    int m_bitsPerPixel;
    std::size_t m_rowSize = 0;
};

// Share of the samples (all channels of all the images, an image named twice counted twice) in the top
// two of 20 levels spread over their own range; a negative share when they have fewer than two sample
// values, which have no such range.
double brightShare(std::initializer_list<const WorkingImage*> images)
{
    std::array<std::size_t, 256> counts{};
    std::size_t samples = 0;
    for (const WorkingImage* image : images) {
        for (const unsigned char* p = image->data(); p < image->end(); ++p) ++counts[*p];
        samples += image->size();
    }
    int low = 0;
    while (low < 256 && counts[static_cast<std::size_t>(low)] == 0) ++low;
    int high = 255;
    while (high >= 0 && counts[static_cast<std::size_t>(high)] == 0) --high;
    if (low >= high) return -1;
    std::size_t bright = 0;
    for (int v = low; v <= high; ++v)
        if ((v - low) * 19 / (high - low) >= 18) bright += counts[static_cast<std::size_t>(v)];
    return static_cast<double>(bright) / static_cast<double>(samples);
}

// Binarizes channel 0 of image, by a threshold or by error diffusion as share (brightShare) chooses.
void writeBitonal(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info, double share)
{
    const BmpPage page(info, 1);
    const Placement cut = placementFor(image, info);
    const bool isCut = cut.width != image.width() || cut.height != image.height();
    WorkingImage part;
    if (isCut) part = image.get_crop(cut.cutX, cut.cutY, 0, 0, cut.cutX + cut.width - 1, cut.cutY + cut.height - 1, 0, 0);
    const WorkingImage& source = isCut ? part : image;

    BitImage bits;
    // An image of one value has no bright share (its range is empty): the threshold keeps a blank white
    // page white and a black one black.
    if (share < 0 || share > 0.85) {
        ThresholdAbove(source, bits, 192);
    } else {
        DiffuseStucki(source, bits);
        if (share > 0.65) ClearBelow(source, bits, 182);
    }

    const int gap = info.OutputHeight - cut.height;
    const int b = gap == 0 ? 0 : std::min(info.YDpi / 4, gap);
    const int v = gap / 2;
    const int h = (info.OutputWidth - cut.width) / 2;
    const int p = 2 * v - b;
    page.write(file, [&](int y, std::uint8_t* row) {
        const int k = info.OutputHeight - 1 - y;  // counted from the bottom
        const int j = p + bits.height - 1 - k;
        if (j >= 0 && j < bits.height) std::copy_n(bits.row(j), bits.rowBytes, row + h / 8);
    });
}

void writeGrey(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info)
{
    const BmpPage page(info, 8);
    const Placement p = placementFor(image, info);
    page.write(file, [&](int y, std::uint8_t* row) {
        const int r = y - p.v;
        if (r >= 0 && r < p.height) std::copy_n(image.data(p.cutX, p.cutY + r, 0, 0), p.width, row + p.h);
    });
}

// Red, green and blue from three images of the same size, channel 0 of each.
void writeColor(const std::filesystem::path& file, const WorkingImage& redImage, const WorkingImage& greenImage,
                const WorkingImage& blueImage, const PageInfo& info)
{
    const BmpPage page(info, 24);
    const Placement p = placementFor(blueImage, info);
    page.write(file, [&](int y, std::uint8_t* row) {
        const int r = y - p.v;
        if (r < 0 || r >= p.height) return;
        const int from = p.cutY + r;
        const unsigned char* reds = redImage.data(p.cutX, from);
        const unsigned char* greens = greenImage.data(p.cutX, from);
        const unsigned char* blues = blueImage.data(p.cutX, from);
        std::uint8_t* out = row + 3 * static_cast<std::size_t>(p.h);
        for (int x = 0; x < p.width; ++x, out += 3) {
            out[0] = blues[x];
            out[1] = greens[x];
            out[2] = reds[x];
        }
    });
}

void writeColor(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info)
{
    // A one-channel image is grey: each of red, green and blue repeats channel 0.
    const unsigned red = image.spectrum() >= 4 ? 1 : 0;
    const unsigned green = image.spectrum() >= 4 ? 2 : 0;
    const unsigned blue = image.spectrum() >= 4 ? 3 : 0;
    writeColor(file, image.get_shared_channel(red), image.get_shared_channel(green), image.get_shared_channel(blue), info);
}

void writeBitonalOf(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info)
{
    writeBitonal(file, image, info, brightShare({&image}));
}

HRESULT unhandledFormat(const std::filesystem::path& file, const PageInfo& info)
{
    char format[16];
    std::snprintf(format, sizeof format, "0x%X", static_cast<unsigned>(info.OutputFormat));
    kf::core::logError("SaveImage " + file.string() + ": the output format " + format + " is not one of 1, 8 and 24 bits");
    return E_INVALIDARG;
}

HRESULT loadImage(const std::filesystem::path& file, WorkingImage& image, PageInfo& info, PixelStore* store,
                  PageColours* colours) noexcept
{
    const std::string operation = "LoadImage " + file.string();
    try {
        // A page held in memory is read where it is held, without a copy of its pixels.
        std::shared_ptr<const kf::image::Bitmap> held = kf::image::heldPage(file);
        if (!held && colours) held = std::make_shared<const kf::image::Bitmap>(kf::image::readImage(file));
        const kf::image::Bitmap read = held ? kf::image::Bitmap() : kf::image::readImage(file);
        const kf::image::Bitmap& bitmap = held ? *held : read;
        info.Width = bitmap.width();
        info.Height = bitmap.height();
        info.XDpi = toLong(bitmap.dpiX());
        info.YDpi = toLong(bitmap.dpiY());
        info.PixelFormat = pixelFormatForDepth(bitmap.bitsPerPixel());
        if (info.PixelFormat == 0) {
            kf::core::logError(operation + ": a page of " + std::to_string(bitmap.bitsPerPixel()) +
                               " bits per pixel is not handled (1, 8 and 24 are)");
            return E_INVALIDARG;
        }
        const bool isColour = colours && bitmap.bitsPerPixel() == 24;
        WorkingImage loaded = runImageStep("LoadImage", file, [&] { return workingImageOf(bitmap, store, isColour); });
        image.swap(loaded);
        if (colours) *colours = isColour ? PageColours(std::move(held)) : PageColours();
        return S_OK;
    } catch (...) {
        // The page's caller knows one code for every way a file fails to give a bitmap; the log keeps the cause.
        kf::core::hresultFromCurrentException(operation);
        return E_OUTOFMEMORY;
    }
}

template <typename Writer>
HRESULT save(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info, Writer&& writer) noexcept
{
    return kf::core::boundary("SaveImage " + file.string(), [&] {
        runImageStep("SaveImage", file, [&] { writer(file, image, info); });
    });
}

} // namespace

HRESULT LoadImage(const std::filesystem::path& file, WorkingImage& image, PageInfo& info, PixelStore* store) noexcept
{
    return loadImage(file, image, info, store, nullptr);
}

HRESULT LoadMeasuredImage(const std::filesystem::path& file, WorkingImage& image, PageInfo& info, PageColours& colours,
                          PixelStore* store) noexcept
{
    return loadImage(file, image, info, store, &colours);
}

HRESULT SaveImage(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info) noexcept
{
    switch (info.OutputFormat) {
    case PixelFormat1bppIndexed: return SaveBitonal(file, image, info);
    case PixelFormat8bppIndexed: return SaveGrey(file, image, info);
    case PixelFormat24bppRGB: return SaveColor(file, image, info);
    default: return unhandledFormat(file, info);
    }
}

HRESULT SaveImage(const std::filesystem::path& file, const WorkingImage& image, const WorkingImage& redAndGreen,
                  const PageInfo& info) noexcept
{
    if (redAndGreen.is_empty()) return SaveImage(file, image, info);
    switch (info.OutputFormat) {
    case PixelFormat1bppIndexed: {
        // The share a four-channel colour image gives: its blue counted twice.
        const auto bitonal = [&](const std::filesystem::path& f, const WorkingImage& i, const PageInfo& p) {
            writeBitonal(f, i, p, brightShare({&i, &redAndGreen, &i}));
        };
        return save(file, image, info, bitonal);
    }
    case PixelFormat8bppIndexed: return SaveGrey(file, image, info);
    case PixelFormat24bppRGB: {
        const auto colour = [&](const std::filesystem::path& f, const WorkingImage& i, const PageInfo& p) {
            writeColor(f, redAndGreen.get_shared_channel(0), redAndGreen.get_shared_channel(1), i, p);
        };
        return save(file, image, info, colour);
    }
    default: return unhandledFormat(file, info);
    }
}

HRESULT SaveBitonal(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info) noexcept
{
    return save(file, image, info, writeBitonalOf);
}

HRESULT SaveGrey(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info) noexcept
{
    return save(file, image, info, writeGrey);
}

HRESULT SaveColor(const std::filesystem::path& file, const WorkingImage& image, const PageInfo& info) noexcept
{
    return save(file, image, info, [](const std::filesystem::path& f, const WorkingImage& i, const PageInfo& p) { writeColor(f, i, p); });
}

} // namespace kf::filterbox
