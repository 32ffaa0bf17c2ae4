#include "platform/image/Tiff.h"

#include "platform/core/HResult.h"
#include "platform/image/TiffPages.h"
#include "platform/image/TiffWriter.h"

#include <memory>
#include <string>

namespace kf::image {

int tiffPageCount(const std::filesystem::path& file)
{
    auto handle = detail::TiffHandle::openFile(file);
    const auto pages = TIFFNumberOfDirectories(handle->get());
    // A chain of directories that cannot be read to its end (a truncated file) must not pass for a
    // document of fewer pages: a caller looping over them would produce nothing and report success.
    if (pages == 0 || handle->hasError()) handle->failRead("page directories");
    return static_cast<int>(pages);
}

namespace {

// The file opened at page (from 0).
std::unique_ptr<detail::TiffHandle> openPage(const std::filesystem::path& file, int page)
{
    auto handle = detail::TiffHandle::openFile(file);
    if (page != 0 && (page < 0 || page >= static_cast<int>(TIFFNumberOfDirectories(handle->get()))))
        throw kf::core::HResultError(E_INVALIDARG, file.string() + " has no page " + std::to_string(page));
    if (page != 0 && !TIFFSetDirectory(handle->get(), static_cast<tdir_t>(page)))
        handle->failRead("page " + std::to_string(page));
    return handle;
}

} // namespace

Bitmap readTiff(const std::filesystem::path& file, int page)
{
    auto handle = openPage(file, page);
    return detail::readTiffPage(*handle);
}

TiffPageWithGroup4 readTiffWithGroup4(const std::filesystem::path& file, int page)
{
    auto handle = openPage(file, page);
    TiffPageWithGroup4 result;
    const int warnings = handle->warningCount();
    result.bitmap = detail::readTiffPage(*handle);
    // Where libtiff filled in for data it could not read, only the decoded pixels are known to be the page.
    if (handle->warningCount() == warnings && !handle->hasError())
        result.group4 = detail::storedGroup4(*handle, &result.whiteIsZero);
    return result;
}

void writeTiff(const std::filesystem::path& file, const Bitmap& bitmap, const TiffOptions& options)
{
    TiffWriter writer(file);
    writer.addPage(bitmap, options);
    writer.commit();
}

std::vector<std::uint8_t> encodeGroup4(const Bitmap& bitmap)
{
    std::vector<std::uint8_t> file;
    {
        auto out = detail::TiffHandle::openMemory(file, "Group 4 page", "w");
        detail::writeTiffPage(*out, bitmap, {TiffCompression::Group4, 0});
        out->close();
    }
    auto in = detail::TiffHandle::openMemory(file, "Group 4 page", "rm");
    int error = 0;
    const std::uint64_t size = TIFFGetStrileByteCountWithErr(in->get(), 0, &error);
    if (error) in->failRead("strip size");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (TIFFReadRawStrip(in->get(), 0, data.data(), static_cast<tmsize_t>(size)) != static_cast<tmsize_t>(size))
        in->failRead("strip");
    return data;
}

} // namespace kf::image
