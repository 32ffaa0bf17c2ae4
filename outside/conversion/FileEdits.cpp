/*
 * Edits single-page picture files for the conversion class: cropping, straightening and converting
 * for the screen. Each edit first checks the format and page count, and cropping and converting
 * then load the picture into memory. Files are rewritten only when something changes. A change of
 * format goes through a work file, and the original is deleted only after the new file has its
 * final name.
 */
#include "outside/conversion/FileEdits.h"

#include "imaging/FilterBox/StraightenFile.h"
#include "outside/conversion/OutputFiles.h"
#include "outside/conversion/PageImage.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/ImageFile.h"
#include "platform/image/Resample.h"

#include <algorithm>
#include <cstdint>

namespace kf::conversion {

namespace {

using kf::image::Bitmap;
using kf::image::ImageFormat;

// The format of a single-page picture file; the file system's error for a missing file.
ImageFormat singlePageFormat(const std::filesystem::path& file)
{
    const ImageFormat format = kf::image::detectImageFormat(file);
    if (format == ImageFormat::Unknown)
        throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), file.string() + " is no picture");
    // Rewriting one page of a multi-page file would lose the others.
    if (kf::image::imagePageCount(file) > 1)
        throw kf::core::HResultError(E_INVALIDARG, file.string() + " holds several pages");
    return format;
}

} // namespace

void cropFile(const std::filesystem::path& file, const KFAREA& area, int jpegQuality)
{
    const ImageFormat format = singlePageFormat(file);
    const Bitmap page = kf::image::readImage(file);
    // The area is clipped to the picture: on a page 100 wide, left -10 and right 150 become 0 and
    // 100. An area wholly outside ends with right <= left or bottom <= top and is refused.
    const auto left = std::max<std::int64_t>(area.left, 0);
    const auto top = std::max<std::int64_t>(area.top, 0);
    const auto right = std::min<std::int64_t>(area.right, page.width());
    const auto bottom = std::min<std::int64_t>(area.bottom, page.height());
    if (right <= left || bottom <= top)
        throw kf::core::HResultError(E_INVALIDARG, "the crop area holds no pixel of " + file.string());
    // An area covering the whole page leaves the file alone, which also spares a JPEG another
    // lossy compression.
    if (left == 0 && top == 0 && right == page.width() && bottom == page.height()) return;
    const Bitmap cropped = cropBitmap(page, static_cast<int>(left), static_cast<int>(top),
                                      static_cast<int>(right - left), static_cast<int>(bottom - top));
    kf::image::writeImage(file, cropped, writeOptionsFor(format, cropped, jpegQuality));
}

HRESULT straightenFile(const std::filesystem::path& file, bool crop)
{
    if (singlePageFormat(file) != ImageFormat::Bmp)
        throw kf::core::HResultError(E_INVALIDARG, file.string() + " is no BMP page");
    // A failure is thrown with the file's name; success codes are returned, so S_FALSE for an
    // unchanged page reaches the caller.
    return kf::core::throwIfFailed(kf::filterbox::StraightenFile(file, crop), "straightening " + file.string());
}

std::filesystem::path convertForViewing(const std::filesystem::path& file, DWORD flags, int jpegQuality)
{
    // Unknown flags are refused before the file is opened.
    if (flags & ~(KFCONVERT_JPEG | KFCONVERT_SCREENDPI))
        throw kf::core::HResultError(E_INVALIDARG, "unknown conversion flags");
    const ImageFormat source = singlePageFormat(file);
    const ImageFormat target = (flags & KFCONVERT_JPEG) ? ImageFormat::Jpeg : source;
    Bitmap picture = kf::image::readImage(file);
    const int width = picture.width();
    const int height = picture.height();
    if (flags & KFCONVERT_SCREENDPI) picture = kf::image::reduceToResolution(picture, kScreenDpi);
    // The size before and after tells whether the reduction did anything; without a change there
    // is no need to rewrite a file that keeps its format.
    const bool reduced = picture.width() != width || picture.height() != height;
    const auto options = writeOptionsFor(target, picture, jpegQuality);
    // Also taken by a JPEG asked to become JPEG: it keeps its path and is rewritten only if it was
    // reduced.
    if (target == source) {
        if (reduced) kf::image::writeImage(file, picture, options);
        return file;
    }
    const std::string_view extension = kf::image::extensionFor(target);
    // The JPEG is written under a temporary path first, so a failed write leaves no half-finished
    // file under the final name and the original is still there.
    WorkFile work(file, extension);
    kf::image::writeImage(work.path(), picture, options);
    const std::filesystem::path converted = work.publish(withExtension(file, extension));
    // The new file is complete and named; an original that cannot be removed is only left over.
    if (const DWORD error = kf::core::deleteFile(file); error != ERROR_SUCCESS)
        kf::core::logWarning("kept " + file.string() + " after converting it: " + kf::core::messageForWin32(error));
    return converted;
}

} // namespace kf::conversion
