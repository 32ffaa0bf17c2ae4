/*
 * Converts between TIFF pages and bitmaps, and moves pages from one document to another. All
 * functions work through a handle, and the page in hand is libtiff's state inside it: the current
 * directory when reading, and the fields set so far when writing. Reading has two paths, a
 * scanline path for simple layouts and libtiff's RGBA reader for the rest. Writing sets the fields
 * first, then hands over rows or a coded strip, and ends the page with TIFFWriteDirectory. Copying
 * passes coded strips through untouched where the layout allows it, and otherwise chains the
 * reader and the writer.
 */
#include "platform/image/TiffPages.h"

#include "platform/core/HResult.h"
#include "platform/image/CodecSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kf::image::detail {

namespace {

using kf::core::HResultError;

// T must be exactly the type libtiff stores for the tag. TIFFGetField is variadic, so the compiler
// cannot catch a wrong width and libtiff would write the wrong number of bytes into value.
template <typename T> T fieldOr(TIFF* tiff, ttag_t tag, T fallback)
{
    T value{};
    return TIFFGetField(tiff, tag, &value) ? value : fallback;
}

// Gives 0 for a resolution that is missing, unusable or without an absolute unit. writeResolution
// in turn writes nothing for 0, so "unknown" survives a read and a write.
double readDpi(TIFF* tiff, ttag_t tag)
{
    float value = 0;
    // The negated comparison also rejects NaN, which value <= 0 would let through.
    if (!TIFFGetField(tiff, tag, &value) || !(value > 0) || !std::isfinite(value)) return 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Dots per centimetre times 2.54, rounded to two decimals to hide the loss from storing a
    // metric value: 118.11 gives 29999.94, rounds to 30000 and comes out as 300 dpi.
    if (unit == RESUNIT_CENTIMETER) return std::round(value * 254.0) / 100.0;
    return unit == RESUNIT_INCH ? value : 0;
}

void writeResolution(TIFF* tiff, double dpiX, double dpiY)
{
    // The two axes go together: if either is unknown, neither the resolutions nor the unit are
    // written.
    if (dpiX <= 0 || dpiY <= 0) return;
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpiX));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpiY));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

// bits must be the page's own bits per sample, because libtiff's three arrays hold 1 << bits
// entries each. The arrays belong to libtiff and are only read here. A page without a map gets a
// grey ramp.
Palette colourMap(TIFF* tiff, int bits)
{
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) return Bitmap::greyRamp(bits);
    const int entries = 1 << bits;
    // Some writers store 8-bit values in the 16-bit colour map.
    bool eightBit = true;
    // A single value above 255 in any channel proves that the map uses the 16-bit range, so the
    // whole map has to be looked at before the first entry is converted.
    for (int i = 0; i < entries; ++i)
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    // A full 16-bit 65535 becomes 255 by the shift, while a 255 from an 8-bit map must stay 255;
    // shifted, it would turn to 0 and the picture black.
    const int shift = eightBit ? 0 : 8;
    Palette palette(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i)
        palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(blue[i] >> shift),
                                                static_cast<std::uint8_t>(green[i] >> shift),
                                                static_cast<std::uint8_t>(red[i] >> shift), 0};
    return palette;
}

// Pages in layouts the scanline path does not read go through libtiff's RGBA reader.
Bitmap readAsRgba(TiffHandle& handle, std::uint32_t width, std::uint32_t height)
{
    // Checked before the raster is allocated, and at 32 bits because the raster takes four bytes
    // for each pixel, more than the 24-bit result.
    checkPictureSize(handle.name(), "TIFF", width, height, 32);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    // The last argument makes libtiff stop at the first read error, so damaged data ends in an
    // exception here and not in a partly filled picture.
    if (!TIFFReadRGBAImageOriented(handle.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
        handle.failRead("pixels");
    // The result has no alpha channel; only the three colour bytes are taken over, in the bitmap's
    // blue, green, red order.
    Bitmap bitmap(static_cast<int>(width), static_cast<int>(height), 24);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = bitmap.row(static_cast<int>(y));
        const std::uint32_t* in = raster.data() + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < width; ++x, out += 3) {
            out[0] = static_cast<std::uint8_t>(TIFFGetB(in[x]));
            out[1] = static_cast<std::uint8_t>(TIFFGetG(in[x]));
            out[2] = static_cast<std::uint8_t>(TIFFGetR(in[x]));
        }
    }
    return bitmap;
}

// Strictly brighter: two entries of equal luminance give false, which writeTiffPage then treats as
// black-is-zero.
bool isBrighter(const PaletteEntry& a, const PaletteEntry& b)
{
    return luminance(a.blue, a.green, a.red) > luminance(b.blue, b.green, b.red);
}

// How a bitmap's rows are laid out in the file.
enum class Samples { Bitonal, Indexed, Grey, Colour };

} // namespace

// The layout is settled first, as a bit depth for the scanline path or 0 for the RGBA reader. The
// size checks follow, and only then is memory allocated for the size the file claims.
Bitmap readTiffPage(TiffHandle& handle)
{
    TIFF* tiff = handle.get();
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        throwCorrupt(handle.name(), "TIFF", "no picture size");
    std::uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // A page without the tag is interpreted by its shape: three or more samples as RGB, one bit as
    // white-is-zero as in fax pages, anything else as black-is-zero.
    auto photometric = fieldOr<std::uint16_t>(
        tiff, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : bps == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        // libtiff's JPEG codec converts to RGB itself.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }

    // With one sample per pixel, separate planes and interleaved samples are the same layout, so
    // planar does not matter then.
    const bool plain = !TIFFIsTiled(tiff) && format == SAMPLEFORMAT_UINT && (planar == PLANARCONFIG_CONTIG || spp == 1);
    const bool single = spp == 1 && (bps == 1 || bps == 4 || bps == 8);
    // Stays 0 for what the scanline path does not handle, such as tiles, 2-bit or 16-bit samples
    // and CMYK.
    int bits = 0;
    if (plain && single &&
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_PALETTE))
        bits = bps;
    else if (plain && spp >= 3 && bps == 8 && photometric == PHOTOMETRIC_RGB)
        bits = 24;
    // The RGBA path ends in a 24-bit bitmap, so 0 is checked as 24. The row bytes for the check
    // below are rounded up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2.
    checkPictureSize(handle.name(), "TIFF", width, height, bits ? bits : 24);
    // Uncompressed rows are stored as they stand: a file smaller than them cannot hold the picture.
    if (compression == COMPRESSION_NONE)
        checkDataFits(handle.name(), "TIFF", (static_cast<std::uint64_t>(width) * bps * spp + 7) / 8 * height,
                      handle.sourceSize());

    Bitmap bitmap = bits ? Bitmap(static_cast<int>(width), static_cast<int>(height), bits)
                         : readAsRgba(handle, width, height);
    bitmap.setResolution(readDpi(tiff, TIFFTAG_XRESOLUTION), readDpi(tiff, TIFFTAG_YRESOLUTION));
    // The RGBA reader has already applied palette and photometric, so only the scanline path goes
    // on to set a palette and read rows.
    if (!bits) return bitmap;
    if (photometric == PHOTOMETRIC_PALETTE) {
        bitmap.setPalette(colourMap(tiff, bits));
    } else if (photometric == PHOTOMETRIC_MINISWHITE) {
        // The stored values are kept and the palette is turned round instead: at 4 bits, index 0
        // becomes white and index 15 black.
        Palette reversed = Bitmap::greyRamp(bits);
        std::reverse(reversed.begin(), reversed.end());
        bitmap.setPalette(std::move(reversed));
    }

    const auto scanline = static_cast<std::size_t>(TIFFScanlineSize64(tiff));
    // libtiff reports 0 when it cannot work out the row size, for instance on overflow.
    if (scanline == 0) handle.failRead("row size");
    std::vector<std::uint8_t> buffer(scanline);
    // Rows are read strictly from the top down, because compressed strips can only be decoded in
    // sequence.
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, buffer.data(), y, 0) < 0) handle.failRead("row " + std::to_string(y));
        std::uint8_t* out = bitmap.row(static_cast<int>(y));
        if (bits == 24) {
            const std::uint8_t* in = buffer.data();
            // The input advances by spp, so samples after the first three, such as alpha, are
            // skipped: with spp 4, pixel 2 starts at byte 8 of the file row and byte 6 of the
            // output.
            for (std::uint32_t x = 0; x < width; ++x, in += spp, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        } else {
            // The file's row and the bitmap's stride may differ in length; the smaller of the two
            // keeps the copy inside both buffers.
            std::memcpy(out, buffer.data(), std::min(scanline, bitmap.stride()));
        }
    }
    return bitmap;
}

// Each refusal returns empty data and leaves whiteIsZero untouched, so the caller may look at it
// only when data came back.
std::vector<std::uint8_t> storedGroup4(TiffHandle& handle, bool* whiteIsZero)
{
    TIFF* tiff = handle.get();
    std::uint16_t bps = 1, spp = 1, compression = COMPRESSION_NONE, fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // A raw strip read delivers the bytes as stored, without turning their bit order, so a page
    // written LSB first has to be refused below.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fill);
    const auto photometric = fieldOr<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    const auto options = fieldOr<std::uint32_t>(tiff, TIFFTAG_GROUP4OPTIONS, 0);
    // Each strip starts its coding afresh, so only a page in one strip is one piece of T.6 data.
    if (compression != COMPRESSION_CCITTFAX4 || bps != 1 || spp != 1 || TIFFIsTiled(tiff) || fill != FILLORDER_MSB2LSB ||
        (options & GROUP4OPT_UNCOMPRESSED) || TIFFNumberOfStrips(tiff) != 1 ||
        (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK))
        return {};
    int error = 0;
    // The byte count comes from the file and may be damaged. Comparing it with the size of the
    // source keeps a false count from causing a huge allocation.
    const std::uint64_t size = TIFFGetStrileByteCountWithErr(tiff, 0, &error);
    if (error || size == 0 || size > handle.sourceSize()) return {};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    // A short read counts as failure, since cut-off data must not be passed on as a whole page.
    if (TIFFReadRawStrip(tiff, 0, data.data(), static_cast<tmsize_t>(size)) != static_cast<tmsize_t>(size)) return {};
    *whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    return data;
}

// TiffWriter::addPage calls this before it starts its step, so a refused bitmap does not cost the
// document. writeTiffPage checks again for its other callers.
void checkTiffPage(const Bitmap& bitmap, const TiffOptions& options, const std::string& name)
{
    if (bitmap.isEmpty()) throw HResultError(E_INVALIDARG, "empty bitmap for " + name);
    if (options.compression == TiffCompression::Group4 && bitmap.bitsPerPixel() != 1)
        throw HResultError(E_INVALIDARG, "Group 4 needs a bitonal bitmap, not " +
                                             std::to_string(bitmap.bitsPerPixel()) + " bits: " + name);
}

void writeTiffPage(TiffHandle& handle, const Bitmap& bitmap, const TiffOptions& options)
{
    checkTiffPage(bitmap, options, handle.name());
    const int depth = bitmap.bitsPerPixel();
    const auto compression = options.compression;
    // 24 and 32 bits stay Colour. JPEG is lossy and cannot hold palette indexes, so indexed
    // bitmaps become Grey or Colour for it. Otherwise only an 8-bit grey ramp becomes Grey: a
    // 4-bit ramp, or 8-bit greys in another order, stays Indexed with its colour map.
    Samples samples = Samples::Colour;
    if (depth == 1 && compression != TiffCompression::Jpeg)
        samples = Samples::Bitonal;
    else if (bitmap.isIndexed() && compression == TiffCompression::Jpeg)
        samples = bitmap.hasGreyPalette() ? Samples::Grey : Samples::Colour;
    else if (bitmap.isIndexed())
        samples = bitmap.bitsPerPixel() == 8 && bitmap.hasGreyRampPalette() ? Samples::Grey : Samples::Indexed;

    TIFF* tiff = handle.get();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bitmap.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bitmap.height()));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    writeResolution(tiff, bitmap.dpiX(), bitmap.dpiY());
    // Indexed by the value of TiffCompression, so the order here must follow that enum.
    const std::uint16_t codes[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_JPEG, COMPRESSION_CCITTFAX4};
    // Must come before the JPEG and predictor tags below, which libtiff knows only once their
    // codec is chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, codes[static_cast<int>(compression)]);

    bool invert = false;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    int bits = 8;
    switch (samples) {
    case Samples::Bitonal: {
        // Only which entry is brighter is stored; a 1-bit page gets no colour map, so a coloured
        // pair comes back as black and white.
        const bool whiteIsZero = isBrighter(bitmap.palette()[0], bitmap.palette()[1]);
        // Group 4 pages are stored white-is-zero, the form fax decoders and PDF readers expect.
        invert = compression == TiffCompression::Group4 && !whiteIsZero;
        // With black at index 0 and white at 1, Group 4 sets invert: each bit is flipped below,
        // white becomes 0 and the tag says white-is-zero. LZW leaves the bits alone and says
        // black-is-zero.
        photometric = whiteIsZero || invert ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        bits = 1;
        break;
    }
    case Samples::Indexed: {
        photometric = PHOTOMETRIC_PALETTE;
        bits = depth;
        // One block for the three channels, n entries of red, then green, then blue, as
        // TIFFTAG_COLORMAP takes three separate arrays.
        std::vector<std::uint16_t> map(3 * bitmap.palette().size());
        const std::size_t n = bitmap.palette().size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& e = bitmap.palette()[i];
            // 257 spreads 8 bits over the full 16: 255 becomes 65535 and 128 becomes 32896, which
            // colourMap shifts back to 128.
            map[i] = static_cast<std::uint16_t>(e.red * 257);
            map[n + i] = static_cast<std::uint16_t>(e.green * 257);
            map[2 * n + i] = static_cast<std::uint16_t>(e.blue * 257);
        }
        // Set ahead of the common call below, because libtiff takes the length of the colour map,
        // 1 << bits entries for each channel, from this tag. It copies the arrays, so map may go
        // out of scope.
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits));
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
        break;
    }
    case Samples::Grey:
        photometric = PHOTOMETRIC_MINISBLACK;
        break;
    case Samples::Colour:
        break;
    }
    const std::uint16_t channels = samples == Samples::Colour ? 3 : 1;
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    if (compression == TiffCompression::Jpeg) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, std::clamp(options.jpegQuality, 1, 100));
        if (samples == Samples::Colour) {
            photometric = PHOTOMETRIC_YCBCR;
        }
    }
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    // Rows are handed over as RGB and libtiff's JPEG codec converts them to YCbCr; without this it
    // would expect rows that are already YCbCr.
    if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // The predictor stores differences between neighbouring pixels, 10, 12, 13 as 10, 2, 1, which
    // helps where values change smoothly. Neighbouring palette indexes have no such relation, so
    // they are left out.
    if (compression == TiffCompression::Lzw && bits == 8 && samples != Samples::Indexed)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Group 4 goes into one strip, which is what storedGroup4 needs to hand the page out again.
    // The default size for the others is worked out from the fields already set, so this stays
    // after them.
    const std::uint32_t rows = compression == TiffCompression::Group4
                                   ? static_cast<std::uint32_t>(bitmap.height())
                                   : TIFFDefaultStripSize(tiff, 0);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);

    // The codecs may change the row they are given (the predictor does), so each row is copied first.
    std::vector<std::uint8_t> row(std::max<std::size_t>(bitmap.stride(), static_cast<std::size_t>(bitmap.width()) * 3));
    for (int y = 0; y < bitmap.height(); ++y) {
        if (samples == Samples::Colour) {
            // bgrRow delivers blue first, while the file wants red first, hence the swap in place.
            bgrRow(bitmap, y, row.data());
            swapRedBlue(row.data(), bitmap.width(), 3);
        } else if (samples == Samples::Grey) {
            greyRow(bitmap, y, row.data());
        } else {
            std::memcpy(row.data(), bitmap.row(y), bitmap.stride());
            if (invert)
                for (std::size_t i = 0; i < bitmap.stride(); ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
        }
        if (TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) < 0) handle.failWrite("write row");
    }
    // Ends the page and gives the handle a fresh directory. Without it the next page's fields
    // would land on this one.
    if (!TIFFWriteDirectory(tiff)) handle.failWrite("write page");
}

// The data goes to the file uncoded and undecoded, so width and height must be those it was coded
// with; a mismatch shows only when the page is read.
void writeGroup4Page(TiffHandle& handle, std::span<const std::uint8_t> data, int width, int height, double dpiX,
                     double dpiY)
{
    if (data.empty() || width < 1 || height < 1)
        throw HResultError(E_INVALIDARG, "empty Group 4 page for " + handle.name());
    TIFF* tiff = handle.get();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t{1});
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // The data is one continuous piece of coding, so a single strip has to cover all rows.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
    writeResolution(tiff, dpiX, dpiY);
    if (TIFFWriteRawStrip(tiff, 0, const_cast<std::uint8_t*>(data.data()), static_cast<tmsize_t>(data.size())) < 0)
        handle.failWrite("write strip");
    if (!TIFFWriteDirectory(tiff)) handle.failWrite("write page");
}

namespace {

// Whether copyRawPage can carry over the current page in full. A false answer is no error:
// copyTiffPages then decodes the page and codes it again.
bool copiesRawStrips(TIFF* tiff)
{
    std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, spp = 1, photometric = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    if (TIFFIsTiled(tiff) || (planar != PLANARCONFIG_CONTIG && spp > 1)) return false;
    // Without the tag there is nothing to copy, and the meaning of the samples has to be chosen;
    // readTiffPage does that.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    // JPEG is not in the list because its strips may depend on a separate tables tag, which
    // copyRawPage does not transfer.
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: break;
    default: return false;
    }
    return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
           photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_PALETTE;
}

// For tags with a single value; T must match libtiff's type for the tag. A tag absent from the
// source is left unset in the target, so defaults are not written out as if they had been stored.
template <typename T> void copyField(TIFF* from, TIFF* to, ttag_t tag)
{
    T value{};
    if (TIFFGetField(from, tag, &value)) TIFFSetField(to, tag, value);
}

void copyRawPage(TiffHandle& target, TiffHandle& source)
{
    TIFF* from = source.get();
    TIFF* to = target.get();
    // The compression first: the codec's own tags exist only once it is set.
    copyField<std::uint16_t>(from, to, TIFFTAG_COMPRESSION);
    for (ttag_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH}) copyField<std::uint32_t>(from, to, tag);
    // Fill order and predictor describe how the coded bytes are to be read. Since the strips are
    // not recoded, losing either would make intact data decode wrongly.
    for (ttag_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC, TIFFTAG_FILLORDER,
                       TIFFTAG_PLANARCONFIG, TIFFTAG_ORIENTATION, TIFFTAG_SAMPLEFORMAT, TIFFTAG_RESOLUTIONUNIT,
                       TIFFTAG_PREDICTOR})
        copyField<std::uint16_t>(from, to, tag);
    for (ttag_t tag : {TIFFTAG_GROUP3OPTIONS, TIFFTAG_GROUP4OPTIONS}) copyField<std::uint32_t>(from, to, tag);
    for (ttag_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION}) copyField<float>(from, to, tag);
    // The strips must break at the same rows as in the source, because each coded strip is moved
    // as a unit under its old index.
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(from, TIFFTAG_ROWSPERSTRIP, &rows);
    TIFFSetField(to, TIFFTAG_ROWSPERSTRIP, rows);
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // The colour map and the extra samples are arrays owned by the source handle; libtiff copies
    // them when they are set on the target. They follow the sample fields, which determine their
    // lengths.
    if (TIFFGetField(from, TIFFTAG_COLORMAP, &red, &green, &blue)) TIFFSetField(to, TIFFTAG_COLORMAP, red, green, blue);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(from, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
        TIFFSetField(to, TIFFTAG_EXTRASAMPLES, extraCount, extra);

    std::vector<std::uint8_t> strip;
    const std::uint32_t strips = TIFFNumberOfStrips(from);
    for (std::uint32_t s = 0; s < strips; ++s) {
        int error = 0;
        const std::uint64_t size = TIFFGetStrileByteCountWithErr(from, s, &error);
        // The size is read from the file, so it is limited before the buffer grows to it.
        if (error || size > Bitmap::kMaxBytes) source.failRead("strip size");
        strip.resize(static_cast<std::size_t>(size));
        // Source trouble is reported through source and write trouble through target, so the
        // exception carries the text of the handle that failed.
        if (TIFFReadRawStrip(from, s, strip.data(), static_cast<tmsize_t>(size)) != static_cast<tmsize_t>(size))
            source.failRead("strip " + std::to_string(s));
        if (TIFFWriteRawStrip(to, s, strip.data(), static_cast<tmsize_t>(size)) < 0) target.failWrite("write strip");
    }
    if (!TIFFWriteDirectory(to)) target.failWrite("write page");
}

} // namespace

// Moves the source from page to page and leaves it on the last one. If a page fails, those before
// it are already in the target, which is why TiffWriter gives up the whole document then.
int copyTiffPages(TiffHandle& target, TiffHandle& source)
{
    const auto pages = static_cast<int>(TIFFNumberOfDirectories(source.get()));
    for (int page = 0; page < pages; ++page) {
        if (!TIFFSetDirectory(source.get(), static_cast<tdir_t>(page))) source.failRead("page " + std::to_string(page));
        if (copiesRawStrips(source.get())) {
            copyRawPage(target, source);
            continue;
        }
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(source.get(), TIFFTAG_COMPRESSION, &compression);
        const Bitmap bitmap = readTiffPage(source);
        TiffOptions options;
        // JPEG pages stay JPEG so that photographs do not swell; a bitmap under 8 bits, and any
        // other compression, takes the default options.
        if (compression == COMPRESSION_JPEG && bitmap.bitsPerPixel() >= 8) options.compression = TiffCompression::Jpeg;
        writeTiffPage(target, bitmap, options);
    }
    return pages;
}

} // namespace kf::image::detail
