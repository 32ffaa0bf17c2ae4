// The transfer library's callbacks of a session: its protocol lines and status texts to the hooks, the
// upload's progress and abort, the file's bytes read for it, and the listing's bytes collected.
#include "platform/net/detail/FileTransferSession.h"

#include "platform/core/Text.h"
#include "platform/net/detail/NameClaimLock.h"

#include <cerrno>
#include <unistd.h>

namespace kf::net {
namespace {

// A trail or information text: without its line end, its control characters escaped (it comes from the
// server), cut to the bound.
std::string lineText(const char* data, std::size_t size)
{
    std::string_view text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return cutUtf8(kf::core::escapeForLog(text), detail::kMaxTransferTextBytes);
}

} // namespace

int FileTransfer::Impl::debug(CURL*, curl_infotype type, char* data, size_t size, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    switch (type) {
    case CURLINFO_TEXT:
        if (impl.hooks.information) impl.hooks.information(lineText(data, size));
        break;
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
        if (impl.hooks.trail) impl.hooks.trail(maskTrailLine(lineText(data, size)));
        break;
    default: break; // file data and TLS records stay out of the trail
    }
    return 0;
}

int FileTransfer::Impl::progress(void* self, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
{
    auto& impl = *static_cast<Impl*>(self);
    if (impl.aborted.load()) return 1;
    if (impl.hooks.progress && ultotal > 0)
        impl.hooks.progress(static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal));
    return 0;
}

size_t FileTransfer::Impl::readFile(char* buffer, size_t size, size_t count, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    if (impl.nameClaim) {
        impl.nameClaim->release();
        impl.nameClaim = nullptr;
    }
    for (;;) {
        const ssize_t got = ::read(impl.fd, buffer, size * count);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR) {
            if (impl.aborted.load()) return CURL_READFUNC_ABORT;
            continue;
        }
        impl.readFailed = true;
        return CURL_READFUNC_ABORT;
    }
}

size_t FileTransfer::Impl::receive(char* data, size_t size, size_t count, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    const size_t bytes = size * count;
    if (!impl.collecting) return bytes;
    if (impl.listing.size() + bytes > detail::kMaxListingBytes) {
        impl.listingTooLong = true;
        return 0;
    }
    impl.listing.append(data, bytes);
    return bytes;
}

} // namespace kf::net
