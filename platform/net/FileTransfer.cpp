// The session as its callers use it: connect once, upload files over the connection, abort, and the last
// failure. The session's state and its shared steps are in detail/FileTransferSession.h.
#include "platform/net/FileTransfer.h"

#include "platform/net/detail/FileTransferSession.h"
#include "platform/shell/Launch.h"

namespace kf::net {

namespace detail {

bool isOneFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace detail

FileTransfer::FileTransfer(TransferEndpoint endpoint, TransferHooks hooks) : m_impl(std::make_unique<Impl>())
{
    m_impl->endpoint = std::move(endpoint);
    m_impl->hooks = std::move(hooks);
}

FileTransfer::~FileTransfer()
{
    // The handle leaves the multi handle after each request; the multi handle closes the cached connection.
    if (m_impl->curl) curl_easy_cleanup(m_impl->curl);
    if (m_impl->multi) curl_multi_cleanup(m_impl->multi);
}

HRESULT FileTransfer::connect()
{
    Impl& impl = *m_impl;
    if (!impl.curl) {
        const HRESULT prepared = impl.prepare();
        if (FAILED(prepared)) return prepared;
    }
    curl_easy_setopt(impl.curl, CURLOPT_URL, impl.folderUrl.c_str());
    curl_easy_setopt(impl.curl, CURLOPT_UPLOAD, 0L);
    if (impl.endpoint.protocol == TransferProtocol::Sftp) {
        // Listing the folder proves that it exists and can be entered.
        curl_easy_setopt(impl.curl, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(impl.curl, CURLOPT_DIRLISTONLY, 1L);
    } else {
        // Log on and change into the folder, without a data connection.
        curl_easy_setopt(impl.curl, CURLOPT_NOBODY, 1L);
    }
    const HRESULT hr = impl.perform();
    if (SUCCEEDED(hr) && impl.endpoint.protocol == TransferProtocol::Ftps) impl.reportCertificate();
    if (SUCCEEDED(hr) && impl.endpoint.protocol == TransferProtocol::Sftp && impl.hooks.hostKeyAccepted) {
        const std::string pin = detail::pinnedHostKey(impl.endpoint.hostKeyFingerprint);
        if (!pin.empty()) impl.hooks.hostKeyAccepted("(pinned)", "SHA256:" + pin, "as pinned");
    }
    return hr;
}

HRESULT FileTransfer::upload(int fd, std::uint64_t size, std::string_view remoteName)
{
    Impl& impl = *m_impl;
    if (!detail::isOneFileName(remoteName))
        return impl.fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "\"" + std::string(remoteName) + "\" is not a file name.");
    if (!impl.curl) {
        const HRESULT connected = connect();
        if (FAILED(connected)) return connected;
    }
    const std::string url = impl.folderUrl + kf::shell::percentEncode(remoteName, "");
    impl.fd = fd;
    curl_easy_setopt(impl.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl.curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(impl.curl, CURLOPT_DIRLISTONLY, 0L);
    curl_easy_setopt(impl.curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(impl.curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    HRESULT hr = impl.perform();
    impl.fd = -1;
    curl_easy_setopt(impl.curl, CURLOPT_UPLOAD, 0L);
    if (FAILED(hr)) return hr;
    curl_off_t sent = 0;
    curl_easy_getinfo(impl.curl, CURLINFO_SIZE_UPLOAD_T, &sent);
    if (sent < 0 || static_cast<std::uint64_t>(sent) != size)
        return impl.fail(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), 10000 + CURLE_PARTIAL_FILE,
                         "Only " + std::to_string(sent) + " of " + std::to_string(size) + " bytes were sent.");
    return S_OK;
}

void FileTransfer::abort() noexcept { m_impl->aborted.store(true); }
bool FileTransfer::lastFailureIsFolder() const { return m_impl->folderFailure; }
int FileTransfer::lastErrorCode() const { return m_impl->lastCode; }
const std::string& FileTransfer::lastErrorText() const { return m_impl->lastText; }
std::string FileTransfer::folderUrl() const
{
    if (m_impl->folderUrl.empty() && !m_impl->curl) {
        // Not connected yet: the address as connect() would build it.
        const auto host = detail::hostPart(m_impl->endpoint.host);
        if (!host) return {};
        m_impl->baseUrl = std::string(m_impl->endpoint.protocol == TransferProtocol::Sftp ? "sftp://" : "ftp://") + *host + ":" +
                          std::to_string(m_impl->endpoint.port);
        m_impl->setFolderUrl();
    }
    return m_impl->folderUrl;
}

} // namespace kf::net
