#include "platform/image/TiffWriter.h"

#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/image/TiffPages.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kf::image {

namespace {

// Copies the document's bytes as they are into the companion, which then continues them.
void copyInto(const std::filesystem::path& source, int to)
{
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) kf::core::throwErrno(errno, "open " + source.string());
    struct stat st{};
    int error = ::fstat(from, &st) == 0 ? 0 : errno;
    off_t offset = 0;
    while (!error && offset < st.st_size) {
        const ssize_t n = ::sendfile(to, from, &offset, static_cast<std::size_t>(st.st_size - offset));
        if (n < 0 && errno != EINTR) error = errno;
        if (n == 0) break;
    }
    ::close(from);
    if (error) kf::core::throwErrno(error, "copy " + source.string());
    // libtiff reads the header from where the descriptor stands.
    if (::lseek(to, 0, SEEK_SET) != 0) kf::core::throwErrno(errno, "seek");
}

} // namespace

struct TiffWriter::Impl {
    std::unique_ptr<kf::core::CompanionFile> file;
    std::unique_ptr<detail::TiffHandle> handle;
    int pages = 0;
    bool failed = false;

    // Runs one step on the open document. A step that fails leaves libtiff's state unknown, so the
    // document can then only be abandoned.
    template <typename Step> void run(Step&& step)
    {
        if (failed) throw kf::core::HResultError(E_UNEXPECTED, "TIFF document abandoned after an error");
        if (!handle) throw kf::core::HResultError(E_UNEXPECTED, "TIFF document already committed");
        try {
            step(*handle);
        } catch (...) {
            failed = true;
            throw;
        }
    }
};

TiffWriter::TiffWriter(const std::filesystem::path& target, Mode mode) : m_impl(std::make_unique<Impl>())
{
    std::error_code ec;
    const bool append = mode == Mode::Append && std::filesystem::exists(target, ec);
    if (append) m_impl->pages = tiffPageCount(target);
    m_impl->file = std::make_unique<kf::core::CompanionFile>(target);
    if (append) copyInto(target, m_impl->file->descriptor());
    m_impl->handle = detail::TiffHandle::openDescriptor(m_impl->file->descriptor(), target.string(), append ? "a" : "w");
}

TiffWriter::~TiffWriter()
{
    if (m_impl) m_impl->handle.reset();   // libtiff lets go of the companion before it is removed
}

TiffWriter::TiffWriter(TiffWriter&&) noexcept = default;
TiffWriter& TiffWriter::operator=(TiffWriter&&) noexcept = default;

void TiffWriter::addPage(const Bitmap& bitmap, const TiffOptions& options)
{
    detail::checkTiffPage(bitmap, options, "a TIFF page");
    m_impl->run([&](detail::TiffHandle& handle) { detail::writeTiffPage(handle, bitmap, options); });
    ++m_impl->pages;
}

void TiffWriter::addGroup4Page(std::span<const std::uint8_t> data, int width, int height, double dpiX, double dpiY)
{
    if (data.empty() || width < 1 || height < 1)
        throw kf::core::HResultError(E_INVALIDARG, "empty Group 4 page");
    m_impl->run([&](detail::TiffHandle& handle) { detail::writeGroup4Page(handle, data, width, height, dpiX, dpiY); });
    ++m_impl->pages;
}

void TiffWriter::addPagesOf(const std::filesystem::path& tiffFile)
{
    // A source that cannot be opened changes nothing; one that fails part-way abandons the document.
    auto source = detail::TiffHandle::openFile(tiffFile);
    m_impl->run([&](detail::TiffHandle& handle) { m_impl->pages += detail::copyTiffPages(handle, *source); });
}

int TiffWriter::pageCount() const { return m_impl->pages; }

void TiffWriter::commit()
{
    m_impl->run([](detail::TiffHandle& handle) { handle.close(); });
    m_impl->handle.reset();
    m_impl->file->commit();
}

} // namespace kf::image
