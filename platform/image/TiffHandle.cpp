/*
 * Runs libtiff over a file descriptor or a byte vector by giving it callbacks for reading,
 * writing, seeking and size. The open functions fill a handle's channel and pass it to the shared
 * open step, which hands libtiff the handle's own address as client data, so callbacks and message
 * handlers find their way back to it. Errors raised in libtiff are kept in the handle until
 * failRead or failWrite turns them into an exception. A writer calls close to learn whether the
 * last bytes went out, since the destructor reports nothing.
 */
#include "platform/image/TiffHandle.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/image/Bitmap.h"
#include "platform/image/CodecSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kf::image::detail {

namespace {

// The client data is the TiffHandle itself, so the object must stay at one address while libtiff
// has it open; moving the unique_ptr that owns it is fine.
TiffHandle::Channel& channelOf(thandle_t h) { return static_cast<TiffHandle*>(h)->channel(); }

std::string formatted(const char* module, const char* format, va_list args)
{
    // Longer messages are cut to 511 characters and the terminator.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return module && *module ? std::string(module) + ": " + text : std::string(text);
}

extern "C" int onTiffError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    // An exception must not unwind through libtiff's C frames, so a message that cannot be stored
    // is dropped.
    try {
        static_cast<TiffHandle*>(user)->recordError(formatted(module, format, args));
    } catch (...) {
    }
    // A nonzero result tells libtiff the message is dealt with, so the global handler does not
    // report it a second time.
    return 1;
}

extern "C" int onTiffWarning(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    // Counted before the text is formatted, so the warning counts even when logging it fails.
    static_cast<TiffHandle*>(user)->recordWarning();
    try {
        kf::core::logDebug("libtiff: " + formatted(module, format, args));
    } catch (...) {
    }
    return 1;
}

// Messages libtiff raises outside any handle go to the log as well.
extern "C" void onTiffGlobalError(const char* module, const char* format, va_list args)
{
    try {
        kf::core::logWarning("libtiff: " + formatted(module, format, args));
    } catch (...) {
    }
}

extern "C" void onTiffGlobalWarning(const char* module, const char* format, va_list args)
{
    try {
        kf::core::logDebug("libtiff: " + formatted(module, format, args));
    } catch (...) {
    }
}

extern "C" tmsize_t tiffReadProc(thandle_t h, void* into, tmsize_t size)
{
    auto& channel = channelOf(h);
    if (size < 0) return -1;
    if (channel.memory) {
        const auto& bytes = *channel.memory;
        // A seek may leave the position past the end; that reads as zero bytes instead of wrapping
        // the subtraction. With 10 bytes and position 8, a request for 4 copies 2 and returns 2.
        const std::uint64_t available = channel.position < bytes.size() ? bytes.size() - channel.position : 0;
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(available, static_cast<std::uint64_t>(size)));
        if (count) std::memcpy(into, bytes.data() + channel.position, count);
        channel.position += count;
        return static_cast<tmsize_t>(count);
    }
    auto* out = static_cast<char*>(into);
    tmsize_t done = 0;
    // read may deliver less than asked, so it repeats until the request is filled or the file
    // ends; a short count then means end of file.
    while (done < size) {
        const ssize_t n = ::read(channel.fd, out + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

extern "C" tmsize_t tiffWriteProc(thandle_t h, void* from, tmsize_t size)
{
    auto& channel = channelOf(h);
    if (size < 0) return -1;
    if (channel.memory) {
        auto& bytes = *channel.memory;
        const auto end = channel.position + static_cast<std::uint64_t>(size);
        try {
            // Writing past the end grows the vector and zero-fills any gap: 4 bytes at position 12
            // of a 10-byte vector make it 16 long, with bytes 10 and 11 zero. Overwriting inside
            // it keeps the size.
            if (end > bytes.size()) bytes.resize(static_cast<std::size_t>(end));
        } catch (...) {
            channel.writeErrno = ENOMEM;
            return -1;
        }
        std::memcpy(bytes.data() + channel.position, from, static_cast<std::size_t>(size));
        channel.position = end;
        return size;
    }
    const auto* in = static_cast<const char*>(from);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(channel.fd, in + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept in the channel because libtiff only sees -1; failWrite later throws this system
            // error.
            channel.writeErrno = errno;
            return -1;
        }
        done += n;
    }
    return done;
}

extern "C" toff_t tiffSeekProc(thandle_t h, toff_t offset, int whence)
{
    auto& channel = channelOf(h);
    if (!channel.memory) return static_cast<toff_t>(::lseek(channel.fd, static_cast<off_t>(offset), whence));
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = channel.position;
    if (whence == SEEK_END) base = channel.memory->size();
    // toff_t is unsigned, so a negative offset arrives as a huge value and the addition wraps
    // round to the intended position.
    channel.position = base + offset;
    return channel.position;
}

// Leaves the descriptor open when TIFFClose calls it; the handle's destructor closes it if the
// handle owns it.
extern "C" int tiffCloseProc(thandle_t) { return 0; }

extern "C" toff_t tiffSizeProc(thandle_t h)
{
    auto& channel = channelOf(h);
    if (channel.memory) return channel.memory->size();
    struct stat st{};
    return ::fstat(channel.fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// Returning 0 declines memory mapping, so libtiff goes through the read callback.
extern "C" int tiffMapProc(thandle_t, void**, toff_t*) { return 0; }
extern "C" void tiffUnmapProc(thandle_t, void*, toff_t) {}

} // namespace

std::unique_ptr<TiffHandle> TiffHandle::open(std::unique_ptr<TiffHandle> handle, const char* mode)
{
    // The global handlers are process-wide, so they are installed once, before the first open.
    static std::once_flag routed;
    std::call_once(routed, [] {
        TIFFSetErrorHandler(onTiffGlobalError);
        TIFFSetWarningHandler(onTiffGlobalWarning);
    });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw kf::core::HResultError(E_OUTOFMEMORY, "libtiff");
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, handle.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, handle.get());
    // Caps any single allocation, so sizes claimed by a damaged file make libtiff fail instead of
    // exhausting memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(Bitmap::kMaxBytes));
    handle->m_tiff = TIFFClientOpenExt(handle->m_name.c_str(), mode, handle.get(), tiffReadProc, tiffWriteProc, tiffSeekProc,
                                       tiffCloseProc, tiffSizeProc, tiffMapProc, tiffUnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!handle->m_tiff) {
        if (std::string_view(mode).front() == 'r') handle->failRead("open");
        handle->failWrite("open");
    }
    return handle;
}

std::unique_ptr<TiffHandle> TiffHandle::openFile(const std::filesystem::path& file)
{
    std::unique_ptr<TiffHandle> handle(new TiffHandle);
    handle->m_name = file.string();
    handle->m_channel.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle->m_channel.fd < 0) kf::core::throwErrno(errno, "open " + handle->m_name);
    handle->m_channel.ownsFd = true;
    return open(std::move(handle), "rm");
}

std::unique_ptr<TiffHandle> TiffHandle::openDescriptor(int fd, std::string name, const char* mode)
{
    std::unique_ptr<TiffHandle> handle(new TiffHandle);
    handle->m_name = std::move(name);
    // The descriptor stays the caller's: ownsFd is not set here, and it must remain open as long
    // as the handle uses it.
    handle->m_channel.fd = fd;
    return open(std::move(handle), mode);
}

std::unique_ptr<TiffHandle> TiffHandle::openMemory(std::vector<std::uint8_t>& bytes, std::string name,
                                                   const char* mode)
{
    std::unique_ptr<TiffHandle> handle(new TiffHandle);
    handle->m_name = std::move(name);
    // Only the address is kept, so the vector must outlive the handle.
    handle->m_channel.memory = &bytes;
    return open(std::move(handle), mode);
}

TiffHandle::~TiffHandle()
{
    // Must precede closing the descriptor, because TIFFClose can still write pending data through
    // it.
    if (m_tiff) TIFFClose(m_tiff);
    if (m_channel.ownsFd) ::close(m_channel.fd);
}

std::uint64_t TiffHandle::sourceSize() { return tiffSizeProc(this); }

void TiffHandle::recordError(std::string_view text)
{
    // The first error names the cause; later ones follow from it.
    if (m_error.empty()) m_error = text;
}

std::string TiffHandle::takeError()
{
    std::string text = m_error.empty() ? "unknown error" : std::move(m_error);
    // A moved-from string has unspecified content; clearing it lets recordError store the next
    // first error.
    m_error.clear();
    return text;
}

void TiffHandle::failRead(std::string_view step)
{
    throwCorrupt(m_name, "TIFF", std::string(step) + ": " + takeError());
}

void TiffHandle::failWrite(std::string_view step)
{
    const std::string text = m_name + ": " + std::string(step) + ": " + takeError();
    if (m_channel.writeErrno) kf::core::throwErrno(m_channel.writeErrno, text);
    throw kf::core::HResultError(E_FAIL, text);
}

void TiffHandle::close()
{
    // Emptying m_tiff first makes a second call do nothing and keeps the destructor from closing
    // the same TIFF again, even when failWrite throws.
    TIFF* tiff = std::exchange(m_tiff, nullptr);
    if (!tiff) return;
    const bool flushed = TIFFGetMode(tiff) == O_RDONLY || TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    // Checked after TIFFClose, which has no result of its own, so a write that failed during it is
    // still reported.
    if (!flushed || m_channel.writeErrno) failWrite("close");
}

} // namespace kf::image::detail
