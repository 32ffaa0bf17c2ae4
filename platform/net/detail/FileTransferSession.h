#pragma once
// The state of one FileTransfer session, shared by the files that make up the class: the transfer
// library's handles, the folder's addresses, the listing being collected, the last failure and the upload's
// source; the steps every request shares are members, the library's callbacks static members.
#include "platform/net/FileTransfer.h"
#include "platform/net/detail/Curl.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kf::net {
namespace detail {

class NameClaimLock;

// The longest error, trail or information text kept from the server or the library.
inline constexpr std::size_t kMaxTransferTextBytes = 999;
// A folder listing longer than this is refused rather than held in memory.
inline constexpr std::size_t kMaxListingBytes = 64u << 20;

// Whether name names one entry of a folder: not empty, not "." or "..", without '/' or NUL.
bool isOneFileName(std::string_view name);
// The host as an address part: a name or IPv4 address as it stands, an IPv6 address in brackets; nothing
// for any other text (a user, port, path or scheme hidden in it).
std::optional<std::string> hostPart(std::string_view host);
// The base64 part of a fingerprint text "… SHA256:<base64> …"; empty when there is none.
std::string pinnedHostKey(std::string_view text);

} // namespace detail

struct FileTransfer::Impl {
    detail::CurlLibrary library;
    TransferEndpoint endpoint;
    TransferHooks hooks;
    CURL* curl = nullptr;
    // Drives every request of the session; its connection cache keeps the logged-on connection between them.
    CURLM* multi = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::atomic<bool> aborted{false};
    std::string baseUrl;   // scheme, host and port
    std::string folderUrl; // baseUrl and the folder, ending with "/"
    std::string folderPath; // the folder as the SFTP commands name it, ending with "/"
    // The body of a listing while one is asked for; other bodies are dropped.
    bool collecting = false;
    bool listingTooLong = false;
    std::string listing;
    int lastCode = 0;
    std::string lastText;
    // The transfer library's outcome of the last request.
    CURLcode lastResult = CURLE_OK;
    // The names taken in the folder as uploads without replacing see them: listed once a session, then
    // kept with the names this session stored. Nothing before the first such upload.
    std::optional<std::set<std::string>> takenNames;
    bool folderFailure = false;
    // The host key the server offered and why it was refused; empty when it was not refused.
    std::string hostKeyRefusal;
    // The upload's source.
    int fd = -1;
    bool readFailed = false;
    // Held from the choice of an FTP name until the server asks for the file's first bytes (it has created
    // the file by then).
    detail::NameClaimLock* nameClaim = nullptr;

    static_assert(std::atomic<bool>::is_always_lock_free, "abort() must be async-signal-safe");

    void reportCertificate();

    HRESULT fail(HRESULT hr, int code, std::string text)
    {
        lastCode = code;
        lastText = cutUtf8(text, detail::kMaxTransferTextBytes);
        return hr;
    }

    std::string peer() const { return endpoint.host + ":" + std::to_string(endpoint.port); }

    HRESULT prepare();
    HRESULT perform();
    CURLcode performOnce();
    void setFolderUrl();
    HRESULT listNames(std::set<std::string>& names);
    HRESULT runSftpCommand(const std::string& command);
    // Whether the folder holds a file of this name, asked on the control connection (no listing): the FTP
    // size command. S_FALSE when the server cannot tell (it has no size command).
    HRESULT probeName(const std::string& name, bool& taken);
    // The names taken in the folder: the session's kept listing, taken on first use.
    HRESULT knownNames(std::set<std::string>*& names);
    std::optional<std::string> freeName(std::string_view name, const std::set<std::string>& taken) const;

    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow);
    static size_t readFile(char* buffer, size_t size, size_t count, void* self);
    static size_t receive(char* data, size_t size, size_t count, void* self);
    static int checkHostKey(CURL*, const curl_khkey* known, const curl_khkey* found, curl_khmatch match, void* self);
};

} // namespace kf::net
