#pragma once
// Image files of any format this layer reads and writes, chosen by content (reading) or by name or
// option (writing).
#include "platform/image/Bitmap.h"
#include "platform/image/Jpeg2000.h"
#include "platform/image/Tiff.h"

#include <filesystem>
#include <string_view>

namespace kf::image {

enum class ImageFormat { Unknown, Bmp, Jpeg, Png, Tiff, Gif, Jpeg2000 };

// The format of a file by its first bytes; Unknown when none matches. Throws HResultError when the file
// cannot be read.
ImageFormat detectImageFormat(const std::filesystem::path& file);
// The format a file name's extension stands for (".bmp", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".gif",
// ".jp2", ".j2k", any case); Unknown for others.
ImageFormat imageFormatForExtension(const std::filesystem::path& file);
// The usual extension of a format with its dot (".jpg", ".tif" ...); empty for Unknown.
std::string_view extensionFor(ImageFormat format);

// Pages in the file: those of a TIFF, 1 for the other formats. A TIFF whose chain of pages cannot be
// read to its end throws HResultError(ERROR_INVALID_DATA).
int imagePageCount(const std::filesystem::path& file);
// Reads page (from 0) of any file this layer reads; see the format's own reader for what it gives. A page
// held in memory under the file's name (PageMemory.h) is answered from there.
// Throws HResultError: ERROR_INVALID_DATA for a file of no known format, as well as the reader's errors.
Bitmap readImage(const std::filesystem::path& file, int page = 0);

struct WriteOptions {
    ImageFormat format = ImageFormat::Unknown;   // Unknown: by the file name's extension
    int jpegQuality = 75;
    TiffOptions tiff;
    Jpeg2000Options jpeg2000;
};
// Writes bitmap in the chosen format through the format's own writer. Throws HResultError:
// E_INVALIDARG when no format is given or known from the name, as well as the writer's errors.
void writeImage(const std::filesystem::path& file, const Bitmap& bitmap, const WriteOptions& options = {});

} // namespace kf::image
