// The session's setup: the server's address and folder as the transfer library takes them, and the
// library's options for FTP, FTPS and SFTP (peer verification, the account, the bounds of every wait).
#include "platform/net/detail/FileTransferSession.h"

#include "platform/core/Text.h"
#include "platform/net/detail/TrustStore.h"
#include "platform/shell/Launch.h"

#include <cstdlib>
#include <filesystem>

namespace kf::net {
namespace {

constexpr long kUploadBufferBytes = 512 * 1024;

// The ASCII ranges are spelled out, so neither the locale nor a negative char value changes the
// result. Characters that have a meaning in an address, such as '/', '@', ':' and '%', are outside
// the set.
bool isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool isIpv6Character(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

} // namespace

namespace detail {

// Gives the host in the form an address takes, or nullopt. A colon decides for IPv6: "fe80::1"
// becomes "[fe80::1]", and "example.org" comes back unchanged. "example.org:21" is refused, since
// its colon selects the IPv6 set and 'x' is not in it; text already in brackets is refused too.
std::optional<std::string> hostPart(std::string_view host)
{
    // 253 characters is the longest a DNS name can be in text form.
    if (host.empty() || host.size() > 253) return std::nullopt;
    if (host.find(':') != std::string_view::npos) {
        for (const char c : host)
            if (!isIpv6Character(c)) return std::nullopt;
        return "[" + std::string(host) + "]";
    }
    for (const char c : host)
        if (!isHostCharacter(c)) return std::nullopt;
    return std::string(host);
}

// Takes what stands between "SHA256:" and the next white space, so a whole ssh-keygen line works
// as well: "256 SHA256:abc host (ED25519)" gives "abc". The result is empty when the marker is
// missing or nothing follows it.
std::string pinnedHostKey(std::string_view text)
{
    const auto at = text.find("SHA256:");
    if (at == std::string_view::npos) return {};
    auto rest = text.substr(at + 7);
    const auto end = rest.find_first_of(" \t\r\n");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    return std::string(rest);
}

} // namespace detail

// Builds two forms of endpoint.folder, both ending in '/': folderUrl, percent-encoded for libcurl,
// and folderPath in plain text. It needs baseUrl. For "/pub//in" the path is "pub/in/", so SFTP
// gets baseUrl + "/pub/in/" and FTP gets baseUrl + "/%2Fpub/in/".
void FileTransfer::Impl::setFolderUrl()
{
    std::string path;
    for (const auto& segment : kf::core::split(endpoint.folder, '/')) {
        // A leading, trailing or doubled slash yields an empty segment, which would otherwise put
        // "//" into the address.
        if (segment.empty()) continue;
        path += kf::shell::percentEncode(segment, "") + "/";
    }
    const bool absolute = endpoint.folder.starts_with("/");
    folderPath = absolute ? "/" : "/~/";
    for (const auto& segment : kf::core::split(endpoint.folder, '/'))
        if (!segment.empty()) folderPath += segment + "/";
    if (endpoint.protocol == TransferProtocol::Sftp) {
        // "~" is the login folder: a relative folder stays below it.
        folderUrl = baseUrl + (absolute ? "/" : "/~/") + path;
    } else {
        // "%2F" makes the first change of folder start at the root; one CWD enters the whole path.
        folderUrl = baseUrl + (absolute ? "/%2F" : "/") + path;
    }
}

// Address, port and fingerprint are checked before the handles are created, so those refusals
// leave curl and multi untouched. Adding 10000 to libcurl's codes keeps them apart from the
// server's own reply codes, which perform() passes on when they lie between 400 and 999.
HRESULT FileTransfer::Impl::prepare()
{
    const auto host = detail::hostPart(endpoint.host);
    if (!host) return fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "\"" + endpoint.host + "\" is not a host name or address.");
    if (endpoint.port == 0) return fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "The port 0 is not a server port.");
    const bool sftp = endpoint.protocol == TransferProtocol::Sftp;
    baseUrl = std::string(sftp ? "sftp://" : "ftp://") + *host + ":" + std::to_string(endpoint.port);
    setFolderUrl();
    if (endpoint.knownHosts.empty()) {
        // An unset or empty HOME leads to an absolute path under /nonexistent; joining an empty
        // home would give a path relative to the working directory.
        const char* home = std::getenv("HOME");
        endpoint.knownHosts = std::filesystem::path(home && *home ? home : "/nonexistent") / ".ssh" / "known_hosts";
    }

    const std::string pin = detail::pinnedHostKey(endpoint.hostKeyFingerprint);
    // A fingerprint that cannot be read stops the setup here; otherwise the empty pin would
    // quietly select known_hosts below.
    if (sftp && !endpoint.hostKeyFingerprint.empty() && pin.empty())
        return fail(E_INVALIDARG, 10000 + CURLE_BAD_FUNCTION_ARGUMENT,
                    "The host key fingerprint \"" + endpoint.hostKeyFingerprint + "\" is not of the form SHA256:<base64>.");

    curl = curl_easy_init();
    multi = curl ? curl_multi_init() : nullptr;
    if (!curl || !multi) return fail(E_OUTOFMEMORY, 10000 + CURLE_OUT_OF_MEMORY, "The transfer session could not be created.");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl calls the debug function only in verbose mode, just as it calls the progress
    // function only while CURLOPT_NOPROGRESS is 0.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Impl::debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Impl::readFile);
    curl_easy_setopt(curl, CURLOPT_READDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, sftp ? "sftp" : "ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(endpoint.connectTimeout.count()));
    // Together with the next option: less than 1 byte/s on average for stallTimeout seconds ends
    // the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(endpoint.stallTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(endpoint.stallTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    // The account travels in options of its own: the library echoes addresses in its texts.
    curl_easy_setopt(curl, CURLOPT_USERNAME, endpoint.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, endpoint.password.c_str());

    if (sftp) {
        // The configured password is the only way in: no key of the user's, no prompts answered.
        curl_easy_setopt(curl, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD));
        // Either the pin or known_hosts decides, never both. With a pin libcurl compares the hash
        // itself, and checkHostKey is not installed.
        if (!pin.empty()) {
            curl_easy_setopt(curl, CURLOPT_SSH_HOST_PUBLIC_KEY_SHA256, pin.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_SSH_KNOWNHOSTS, endpoint.knownHosts.c_str());
            curl_easy_setopt(curl, CURLOPT_SSH_KEYFUNCTION, &Impl::checkHostKey);
            curl_easy_setopt(curl, CURLOPT_SSH_KEYDATA, this);
        }
    } else {
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        // A missing folder makes the request fail instead of being created on the way.
        curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
        // A passive reply may name any address; the data connection goes to the server already talked to.
        curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
        // "-" selects active mode with the local address that libcurl picks by itself.
        if (!endpoint.passive) curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        if (endpoint.protocol == TransferProtocol::Ftps) {
            // CURLUSESSL_ALL fails the transfer unless control and data connections both use TLS;
            // CURLUSESSL_CONTROL demands it for the control connection only.
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(endpoint.allowClearData ? CURLUSESSL_CONTROL : CURLUSESSL_ALL));
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            // Without this option libcurl collects no certificate fields, and reportCertificate()
            // would find no chain.
            curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
            if (const std::string refusal = detail::trustSystemStoreAnd(curl, endpoint.caFile); !refusal.empty())
                return fail(E_INVALIDARG, 10000 + CURLE_SSL_CACERT_BADFILE, refusal);
            if (!endpoint.pinnedKey.empty()) {
                const std::string pin = endpoint.pinnedKey.starts_with("sha256//") ? endpoint.pinnedKey : "sha256//" + endpoint.pinnedKey;
                curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
            }
        }
    }
    return S_OK;
}

} // namespace kf::net
