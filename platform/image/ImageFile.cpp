/*
 * Chooses the codec for an image file and hands the work to it. Reading goes by content: the first
 * bytes are matched against a table of signatures, and the format found selects the reader.
 * Writing goes by the format in the options or, where that is Unknown, by the file name's
 * extension. A first page held in memory is answered before its file is opened. No state is kept
 * here between calls, so the format is detected afresh for each read.
 */
#include "platform/image/ImageFile.h"

#include "platform/core/HResult.h"
#include "platform/image/Bmp.h"
#include "platform/image/CodecSupport.h"
#include "platform/image/Gif.h"
#include "platform/image/Jpeg.h"
#include "platform/image/PageMemory.h"
#include "platform/image/Png.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kf::image {

namespace {

struct Signature {
    ImageFormat format;
    std::string_view bytes;
};

// Signatures with a zero byte give their length, because a string_view made from a plain literal
// ends at the first zero: "MM\0*" would shrink to "MM", and the 12-byte Jpeg2000 entry would be
// empty and match every file. The longest entry sets the size of head in detectImageFormat.
constexpr Signature kSignatures[] = {
    {ImageFormat::Bmp, "BM"},
    {ImageFormat::Jpeg, "\xFF\xD8\xFF"},
    {ImageFormat::Png, "\x89PNG\r\n\x1A\n"},
    {ImageFormat::Tiff, {"II*\0", 4}},
    {ImageFormat::Tiff, {"MM\0*", 4}},
    {ImageFormat::Tiff, {"II+\0", 4}},
    {ImageFormat::Tiff, {"MM\0+", 4}},
    {ImageFormat::Gif, "GIF87a"},
    {ImageFormat::Gif, "GIF89a"},
    {ImageFormat::Jpeg2000, {"\0\0\0\x0CjP  \r\n\x87\n", 12}},
    {ImageFormat::Jpeg2000, "\xFF\x4F\xFF\x51"},
};

} // namespace

ImageFormat detectImageFormat(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) kf::core::throwErrno(errno, "open " + file.string());
    char head[12] = {};
    ssize_t n;
    do {
        n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (n < 0) kf::core::throwErrno(error, "read " + file.string());
    // Holds only the bytes really read: a file shorter than a signature cannot match it, and an
    // empty file comes out as Unknown.
    const std::string_view start(head, static_cast<std::size_t>(n));
    for (const auto& s : kSignatures)
        if (start.substr(0, s.bytes.size()) == s.bytes) return s.format;
    return ImageFormat::Unknown;
}

ImageFormat imageFormatForExtension(const std::filesystem::path& file)
{
    std::string ext = file.extension().string();
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".bmp") return ImageFormat::Bmp;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".tif" || ext == ".tiff") return ImageFormat::Tiff;
    if (ext == ".gif") return ImageFormat::Gif;
    if (ext == ".jp2" || ext == ".j2k") return ImageFormat::Jpeg2000;
    return ImageFormat::Unknown;
}

std::string_view extensionFor(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Bmp: return ".bmp";
    case ImageFormat::Jpeg: return ".jpg";
    case ImageFormat::Png: return ".png";
    case ImageFormat::Tiff: return ".tif";
    case ImageFormat::Gif: return ".gif";
    case ImageFormat::Jpeg2000: return ".jp2";
    case ImageFormat::Unknown: break;
    }
    return {};
}

int imagePageCount(const std::filesystem::path& file)
{
    // A file of no known format counts as one page too; only a failure to read it throws.
    return detectImageFormat(file) == ImageFormat::Tiff ? tiffPageCount(file) : 1;
}

Bitmap readImage(const std::filesystem::path& file, int page)
{
    // A page this process holds in memory is read from there: its file is only a claimed name.
    if (page == 0)
        if (const auto held = heldPage(file)) return *held;
    const ImageFormat format = detectImageFormat(file);
    // Checked before the switch, as only the TIFF reader is given the page number. Page 1 of a
    // file of unknown format therefore fails with E_INVALIDARG, not as corrupt.
    if (page != 0 && format != ImageFormat::Tiff)
        throw kf::core::HResultError(E_INVALIDARG, file.string() + " has no page " + std::to_string(page));
    switch (format) {
    case ImageFormat::Bmp: return readBmp(file);
    case ImageFormat::Jpeg: return readJpeg(file);
    case ImageFormat::Png: return readPng(file);
    case ImageFormat::Tiff: return readTiff(file, page);
    case ImageFormat::Gif: return readGif(file);
    case ImageFormat::Jpeg2000: return readJpeg2000(file);
    case ImageFormat::Unknown: break;
    }
    detail::throwCorrupt(file.string(), "image", "no known image format");
}

void writeImage(const std::filesystem::path& file, const Bitmap& bitmap, const WriteOptions& options)
{
    // The option wins over the name: "a.png" with format Jpeg is written as JPEG.
    const ImageFormat format =
        options.format != ImageFormat::Unknown ? options.format : imageFormatForExtension(file);
    switch (format) {
    case ImageFormat::Bmp: return writeBmp(file, bitmap);
    case ImageFormat::Jpeg: return writeJpeg(file, bitmap, options.jpegQuality);
    case ImageFormat::Png: return writePng(file, bitmap);
    case ImageFormat::Tiff: return writeTiff(file, bitmap, options.tiff);
    case ImageFormat::Gif: return writeGif(file, bitmap);
    case ImageFormat::Jpeg2000: return writeJpeg2000(file, bitmap, options.jpeg2000);
    case ImageFormat::Unknown: break;
    }
    throw kf::core::HResultError(E_INVALIDARG, "no image format for " + file.string());
}

} // namespace kf::image
