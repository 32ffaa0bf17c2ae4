/*
 * Describes a picture from its stored headers, without decoding pixels. readImageInfo answers from
 * a page held in memory if there is one; otherwise it detects the format and calls that format's
 * parser. BMP, PNG and GIF headers are picked apart here through HeaderFile, which checks each
 * read against the file's size; TIFF tags come from libtiff, and JPEG and JPEG 2000 bytes are
 * loaded whole and passed to their codecs. Each parser fills a fresh ImageInfo and throws when the
 * headers do not hold together, so a caller gets no partial result.
 */
#include "platform/image/ImageInfo.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/image/CodecSupport.h"
#include "platform/image/PageMemory.h"
#include "platform/image/TiffHandle.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kf::image {

namespace {

// A file read at chosen positions; reading past its end is damaged input.
class HeaderFile {
public:
    // Keeps only a view of format, so the text must outlive the object; the callers pass literals.
    HeaderFile(const std::filesystem::path& path, std::string_view format) : m_name(path.string()), m_format(format)
    {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) kf::core::throwErrno(errno, "open " + m_name);
        struct stat st{};
        // A constructor that throws gets no destructor call, so the descriptor is closed by hand
        // here, with errno saved first.
        if (::fstat(m_fd, &st) != 0) {
            const int error = errno;
            ::close(m_fd);
            kf::core::throwErrno(error, "stat " + m_name);
        }
        m_size = static_cast<std::uint64_t>(st.st_size);
    }
    ~HeaderFile() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    HeaderFile(const HeaderFile&) = delete;
    HeaderFile& operator=(const HeaderFile&) = delete;

    std::uint64_t size() const { return m_size; }
    const std::string& name() const { return m_name; }
    [[noreturn]] void corrupt(std::string_view why) const { detail::throwCorrupt(m_name, m_format, why); }

    std::vector<std::uint8_t> read(std::uint64_t offset, std::uint64_t size) const
    {
        // Subtracting instead of adding keeps a huge offset or size from wrapping round. In a file
        // of 100 bytes, 20 bytes at offset 90 fail because 20 > 10. The check also comes before
        // the allocation, so a damaged length cannot ask for more memory than the file has bytes.
        if (offset > m_size || size > m_size - offset) corrupt("headers end early");
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            // pread may return fewer bytes than asked for, hence the loop; it leaves the
            // descriptor's position alone, so reads may come in any order.
            const ssize_t n = ::pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) kf::core::throwErrno(errno, "read " + m_name);
            // Reached when the file has shrunk since its size was taken; without this the loop
            // would never end.
            if (n == 0) corrupt("headers end early");
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }

private:
    std::string m_name;
    std::string_view m_format;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// Each byte is widened before the shift: a plain byte promotes to int, where a top byte of 0x80 or
// more shifted by 24 would not fit.
std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

ImageInfo bmpInfo(const std::filesystem::path& file)
{
    HeaderFile in(file, "BMP");
    const auto head = in.read(0, 14 + 40);
    if (head[0] != 'B' || head[1] != 'M') in.corrupt("no BM signature");
    const std::uint32_t infoSize = le32(&head[14]);
    // Every header field read below lies in the first 40 bytes of the info header, so a shorter
    // header is refused and a longer one needs no further read.
    if (infoSize < 40 || infoSize > 124) in.corrupt("unknown info header size " + std::to_string(infoSize));
    const std::uint8_t* header = &head[14];
    const auto width = static_cast<std::int32_t>(le32(header + 4));
    const auto height = static_cast<std::int32_t>(le32(header + 8));
    // INT_MIN is refused because it has no positive counterpart for the negation below. Other
    // negative heights are valid: they mark rows stored from the top down.
    if (width < 1 || height == 0 || height == INT_MIN) in.corrupt("bad size");
    ImageInfo info;
    info.format = ImageFormat::Bmp;
    info.width = width;
    info.height = height < 0 ? -height : height;
    info.dpiX = detail::dpiFromPixelsPerMetre(static_cast<std::int32_t>(le32(header + 24)));
    info.dpiY = detail::dpiFromPixelsPerMetre(static_cast<std::int32_t>(le32(header + 28)));
    const int bits = le16(header + 14);
    if (bits <= 8) {
        info.bitsPerSample = bits;
        info.samplesPerPixel = 1;
        info.colour = ColourModel::Palette;
        const std::uint32_t used = le32(header + 32);
        const std::uint64_t tableStart = 14 + std::uint64_t{infoSize};
        const std::uint32_t pixelOffset = le32(&head[10]);
        const std::uint64_t room = pixelOffset > tableStart ? (pixelOffset - tableStart) / 4 : 0;
        // The table ends at the smallest of three limits: the count the header states (0 means the
        // full table), the most that bits can index, and the room before the pixels. With 8 bits,
        // a count of 0, a 40-byte header and pixels at offset 118, room is (118 - 54) / 4 = 16, so
        // 16 entries are read and not 256.
        const std::uint64_t entries = std::min<std::uint64_t>({used ? used : 1u << bits, 1u << bits, room});
        const auto table = in.read(tableStart, entries * 4);
        // Entries are stored as blue, green, red and a spare byte, the order the palette takes;
        // the spare byte is replaced by 0.
        for (std::size_t i = 0; i < entries; ++i)
            info.palette.push_back({table[4 * i], table[4 * i + 1], table[4 * i + 2], 0});
    } else {
        // 16 bits: 5 or 5-6-5 bits a colour; 32 bits: blue, green, red and an unused or alpha byte.
        info.bitsPerSample = bits == 16 ? 5 : 8;
        // A 16-bit file is given as 3 samples of 5 bits, so bitsPerPixel() says 15 for it, even
        // when green has 6 bits.
        info.samplesPerPixel = bits == 16 ? 3 : bits / 8;
        info.colour = ColourModel::Rgb;
        if (bits == 32) info.samplesPerPixel = 4;
    }
    return info;
}

ImageInfo pngInfo(const std::filesystem::path& file)
{
    HeaderFile in(file, "PNG");
    // Skips the 8-byte signature, which detectImageFormat has already matched. The chunk's length
    // and type take 8 bytes, so its 13 data bytes start at ihdr[8].
    const auto ihdr = in.read(8, 8 + 13);
    if (std::string_view(reinterpret_cast<const char*>(&ihdr[4]), 4) != "IHDR") in.corrupt("no IHDR chunk");
    ImageInfo info;
    info.format = ImageFormat::Png;
    const std::uint32_t width = be32(&ihdr[8]);
    const std::uint32_t height = be32(&ihdr[12]);
    // Sizes are unsigned in the file; one above INT32_MAX would not fit the int fields.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) in.corrupt("bad size");
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    info.bitsPerSample = ihdr[16];
    switch (ihdr[17]) {
    case 0: info.colour = ColourModel::Grey; info.samplesPerPixel = 1; break;
    case 2: info.colour = ColourModel::Rgb; info.samplesPerPixel = 3; break;
    case 3: info.colour = ColourModel::Palette; info.samplesPerPixel = 1; break;
    case 4: info.colour = ColourModel::Grey; info.samplesPerPixel = 2; info.hasAlpha = true; break;
    case 6: info.colour = ColourModel::Rgb; info.samplesPerPixel = 4; info.hasAlpha = true; break;
    default: in.corrupt("colour type " + std::to_string(ihdr[17]));
    }
    if (info.colour == ColourModel::Grey && info.bitsPerSample <= 8) info.palette = Bitmap::greyRamp(info.bitsPerSample);
    // The chunks before the first image data: palette, transparency and physical size.
    std::uint64_t at = 8 + 8 + 13 + 4;
    // Walks from chunk header to chunk header and stops at the first image data. A file that ends
    // earlier is no error here, but a wanted chunk whose data runs past the end is.
    while (at + 8 <= in.size()) {
        const auto head = in.read(at, 8);
        const std::uint32_t length = be32(&head[0]);
        const std::string_view type(reinterpret_cast<const char*>(&head[4]), 4);
        if (type == "IDAT" || type == "IEND") break;
        if (type == "PLTE") {
            // Three bytes an entry and at most 256 entries; checked before the table is read.
            if (length % 3 != 0 || length > 3 * 256) in.corrupt("palette size");
            const auto table = in.read(at + 8, length);
            for (std::size_t i = 0; i + 2 < table.size(); i += 3)
                info.palette.push_back({table[i + 2], table[i + 1], table[i], 0});
        } else if (type == "tRNS") {
            // The presence of the chunk is enough; its contents are not read.
            info.hasAlpha = true;
        } else if (type == "pHYs" && length == 9) {
            const auto phys = in.read(at + 8, 9);
            // Unit 1 means pixels per metre. Otherwise the numbers give only the pixels' aspect
            // ratio, and the resolution stays 0.
            if (phys[8] == 1) {
                info.dpiX = detail::dpiFromPixelsPerMetre(be32(&phys[0]));
                info.dpiY = detail::dpiFromPixelsPerMetre(be32(&phys[4]));
            }
        }
        // Length, type and checksum add 12 bytes to the data. The sum is made in 64 bits, so even
        // the largest length moves forward and the loop ends.
        at += std::uint64_t{12} + length;
    }
    return info;
}

// GIF stores no resolution. The colour table is the first picture's own, else the file's global one.
ImageInfo gifInfo(const std::filesystem::path& file)
{
    HeaderFile in(file, "GIF");
    const auto screen = in.read(0, 13);
    ImageInfo info;
    info.format = ImageFormat::Gif;
    // The logical screen's size stands only until the first image descriptor replaces it.
    info.width = le16(&screen[6]);
    info.height = le16(&screen[8]);
    info.bitsPerSample = 8;
    info.samplesPerPixel = 1;
    info.colour = ColourModel::Palette;
    std::uint64_t at = 13;
    // Reads the colour table at the current position and moves past it. The low three bits of
    // flags give the size: 0 means 2 entries, 7 means 256, or 768 bytes. Clearing first lets the
    // picture's own table replace the global one.
    auto readTable = [&](std::uint8_t flags) {
        const std::uint64_t entries = std::uint64_t{2} << (flags & 7);
        const auto table = in.read(at, 3 * entries);
        at += 3 * entries;
        info.palette.clear();
        for (std::size_t i = 0; i + 2 < table.size(); i += 3) info.palette.push_back({table[i + 2], table[i + 1], table[i], 0});
    };
    if (screen[10] & 0x80) readTable(screen[10]);
    // Extensions up to the first image descriptor; a graphic control extension may name a transparent colour.
    while (at < in.size()) {
        const std::uint8_t introducer = in.read(at, 1)[0];
        if (introducer == 0x2C) {
            const auto descriptor = in.read(at, 10);
            info.width = le16(&descriptor[5]);
            info.height = le16(&descriptor[7]);
            at += 10;
            if (descriptor[9] & 0x80) readTable(descriptor[9]);
            break;
        }
        // The file's trailer byte ends up here too, so a GIF that closes without a picture is
        // refused.
        if (introducer != 0x21) in.corrupt("unexpected block before the first picture");
        const std::uint8_t label = in.read(at + 1, 1)[0];
        at += 2;
        // An extension's data comes in sub-blocks, each led by its size, up to one of size 0. They
        // must be stepped through even when the label is of no interest, as no total length is
        // stored.
        for (std::uint8_t size = in.read(at, 1)[0]; size != 0; size = in.read(at, 1)[0]) {
            if (label == 0xF9 && size >= 4 && (in.read(at + 1, 1)[0] & 1)) info.hasAlpha = true;
            at += std::uint64_t{1} + size;
        }
        // Steps over the closing zero size to the next block.
        ++at;
    }
    if (info.width < 1 || info.height < 1) in.corrupt("bad size");
    return info;
}

double tiffDpi(TIFF* tiff, ttag_t tag)
{
    float value = 0;
    // Written as !(value > 0) so that NaN fails as well as zero and negative values.
    if (!TIFFGetField(tiff, tag, &value) || !(value > 0) || !std::isfinite(value)) return 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Rounds to hundredths to undo the loss in the conversion: 118.11 dots a centimetre times 254
    // is 29999.94, rounded to 30000, which gives 300 dpi.
    if (unit == RESUNIT_CENTIMETER) return std::round(value * 254.0) / 100.0;
    // With no absolute unit the values are only a ratio, so the resolution counts as unknown.
    return unit == RESUNIT_INCH ? value : 0;
}

ImageInfo tiffInfo(const std::filesystem::path& file)
{
    auto handle = detail::TiffHandle::openFile(file);
    TIFF* tiff = handle->get();
    ImageInfo info;
    info.format = ImageFormat::Tiff;
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        detail::throwCorrupt(handle->name(), "TIFF", "no picture size");
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    info.dpiX = tiffDpi(tiff, TIFFTAG_XRESOLUTION);
    info.dpiY = tiffDpi(tiff, TIFFTAG_YRESOLUTION);
    // libtiff writes through untyped variable arguments, so these must keep exactly the 16-bit
    // type it stores for the tags; width and height above are 32-bit for the same reason.
    std::uint16_t bps = 1, spp = 1, compression = COMPRESSION_NONE, fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fill);
    // A guess from the sample layout for files without the tag; TIFFGetField leaves it as it is
    // when the tag is absent.
    std::uint16_t photometric = spp >= 3 ? PHOTOMETRIC_RGB : bps == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0) info.hasAlpha = true;
    info.bitsPerSample = bps;
    info.samplesPerPixel = spp;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        info.colour = ColourModel::Grey;
        if (bps <= 8) {
            info.palette = Bitmap::greyRamp(bps);
            // With white as zero, index 0 must look up white, so the ramp is turned round.
            if (photometric == PHOTOMETRIC_MINISWHITE) std::reverse(info.palette.begin(), info.palette.end());
        }
        break;
    case PHOTOMETRIC_PALETTE: {
        info.colour = ColourModel::Palette;
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (bps <= 8 && TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
            const int entries = 1 << bps;
            // TIFF colour maps hold 16-bit values, but some files store 8-bit ones. If no value
            // exceeds 255 they are taken as they are; otherwise the high byte is kept, so 65535
            // becomes 255. Shifting an 8-bit map would turn every colour black.
            bool eightBit = true;
            for (int i = 0; i < entries; ++i)
                if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
            const int shift = eightBit ? 0 : 8;
            for (int i = 0; i < entries; ++i)
                info.palette.push_back({static_cast<std::uint8_t>(blue[i] >> shift), static_cast<std::uint8_t>(green[i] >> shift),
                                        static_cast<std::uint8_t>(red[i] >> shift), 0});
        }
        break;
    }
    case PHOTOMETRIC_RGB: info.colour = ColourModel::Rgb; break;
    case PHOTOMETRIC_SEPARATED: info.colour = ColourModel::Cmyk; break;
    case PHOTOMETRIC_YCBCR:
        // JPEG-coded colour pages store YCbCr and decode to RGB as the reader reads them.
        info.colour = compression == COMPRESSION_JPEG ? ColourModel::Rgb : ColourModel::Other;
        break;
    default: info.colour = ColourModel::Other; break;
    }
    if (info.colour == ColourModel::Grey || info.colour == ColourModel::Palette || info.colour == ColourModel::Rgb) {
        const int colourSamples = info.colour == ColourModel::Rgb ? 3 : 1;
        // Catches extra samples the file does not declare, such as a fourth one beside RGB. CMYK
        // and other layouts are left out, as their own sample count is neither 1 nor 3.
        if (spp > colourSamples) info.hasAlpha = true;
    }
    info.tiff.isLittleEndian = !TIFFIsBigEndian(tiff);
    info.tiff.isGroup4 = compression == COMPRESSION_CCITTFAX4;
    info.tiff.isWhiteZero = photometric == PHOTOMETRIC_MINISWHITE;
    info.tiff.isMsbFirst = fill == FILLORDER_MSB2LSB;
    info.tiff.isTiled = TIFFIsTiled(tiff) != 0;
    if (info.tiff.isGroup4) {
        std::uint32_t options = 0;
        if (TIFFGetField(tiff, TIFFTAG_GROUP4OPTIONS, &options)) info.tiff.hasUncompressedMode = (options & GROUP4OPT_UNCOMPRESSED) != 0;
    }
    // Checked after the last tag read, so that an error recorded during any of them fails the
    // call.
    if (handle->hasError()) handle->failRead("headers");
    return info;
}

// What the BMP file a held page is written to would say: the page's own size, resolution and samples.
ImageInfo heldPageInfo(const Bitmap& page)
{
    ImageInfo info;
    info.format = ImageFormat::Bmp;
    info.width = page.width();
    info.height = page.height();
    info.dpiX = page.dpiX();
    info.dpiY = page.dpiY();
    if (page.isIndexed()) {
        info.bitsPerSample = page.bitsPerPixel();
        info.samplesPerPixel = 1;
        info.colour = ColourModel::Palette;
        // An indexed page without a palette is described with the grey ramp for its depth.
        info.palette = page.palette().empty() ? Bitmap::greyRamp(page.bitsPerPixel()) : page.palette();
    } else {
        // The BMP writer stores 32-bit pages as 24-bit ones: the fourth byte is padding.
        info.bitsPerSample = 8;
        info.samplesPerPixel = 3;
        info.colour = ColourModel::Rgb;
    }
    return info;
}

} // namespace

ImageInfo readImageInfo(const std::filesystem::path& file)
{
    // A page this process holds in memory is described from there, as readImage reads it from there.
    if (const auto held = heldPage(file)) return heldPageInfo(*held);
    const ImageFormat format = detectImageFormat(file);
    switch (format) {
    case ImageFormat::Bmp: return bmpInfo(file);
    case ImageFormat::Png: return pngInfo(file);
    case ImageFormat::Gif: return gifInfo(file);
    case ImageFormat::Tiff: return tiffInfo(file);
    case ImageFormat::Jpeg:
    case ImageFormat::Jpeg2000: {
        // Both libraries parse their headers from memory; the coded files are small beside their pixels.
        const std::string bytes = kf::core::readFile(file);
        // Only a view: bytes must stay alive until the codec has returned.
        const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        return format == ImageFormat::Jpeg ? detail::jpegInfo(data, file.string())
                                           : detail::jpeg2000Info(data, file.string());
    }
    case ImageFormat::Unknown: break;
    }
    throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), file.string() + " is no picture of a known format");
}

} // namespace kf::image
