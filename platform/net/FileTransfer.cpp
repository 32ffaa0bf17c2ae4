#include "platform/net/FileTransfer.h"

#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Digest.h"
#include "platform/net/detail/Curl.h"
#include "platform/net/detail/SshKeys.h"
#include "platform/net/detail/TrustStore.h"
#include "platform/shell/Launch.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kf::net {
namespace {

using detail::keyAlgorithm;
using detail::keyFingerprint;

constexpr std::size_t kMaxLineBytes = 999;
constexpr long kUploadBufferBytes = 512 * 1024;
// A folder listing longer than this is refused rather than held in memory.
constexpr std::size_t kMaxListingBytes = 64u << 20;
// Names tried for one file before the folder counts as full of them.
constexpr int kNameAttempts = 10000;
// The longest wait for another upload's choice of an FTP name (a listing and the start of a store).
constexpr std::chrono::milliseconds kNameClaimWait{120000};
// Renames of one SFTP companion file that may meet a name taken since the listing.
constexpr int kRenameAttempts = 20;
// The longest single wait for the session's sockets. The library can lose sight of an FTP data connection
// it is about to open (when the passive reply comes in with the command's own read) and would then wait a
// whole second for nothing, once per listing or file; a short wait lets it go on at once. Idle waits end
// sooner than the library asks only then, never during a transfer, whose socket wakes the wait first.
constexpr int kLongestWaitMs = 10;

bool isOneFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A path as a quoted argument of the transfer library's SFTP commands: in double quotes, with '"' and '\\'
// escaped, so blanks and quotes in names stay part of them.
std::string quotedPath(std::string_view path)
{
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The names of a folder listing (one a line; a line holding a path gives its last element).
std::set<std::string> listedNames(std::string_view listing)
{
    std::set<std::string> names;
    for (auto line : kf::core::split(listing, '\n')) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const auto slash = line.rfind('/');
        if (slash != std::string::npos) line = line.substr(slash + 1);
        if (!line.empty()) names.insert(line);
    }
    return names;
}

// FTP has no store that refuses to replace a file: the choice of a free name and the start of its store
// (when the server creates the file) are one step for this user's agents, under a lock of the user's
// private temporary folder. The wait for it is bounded.
class NameClaimLock {
public:
    NameClaimLock() = default;
    NameClaimLock(const NameClaimLock&) = delete;
    NameClaimLock& operator=(const NameClaimLock&) = delete;
    ~NameClaimLock() { release(); }

    // Empty when the lock is had; else why not: the lock file cannot be opened, or another upload holds the
    // lock longer than timeout.
    std::string acquire(std::chrono::milliseconds timeout)
    {
        std::filesystem::path file;
        try {
            file = kf::core::ensureFolder(kf::core::Folder::Temp) / "ftp-names.lock";
        } catch (const kf::core::HResultError& error) {
            return std::string("The lock of the upload names cannot be made: ") + error.what();
        }
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) return "The lock of the upload names " + file.string() + " cannot be opened: " + std::strerror(errno);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK && error != EINTR) {
                release();
                return "The lock of the upload names " + file.string() + " cannot be taken: " + std::strerror(error);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                release();
                return "Another upload held the choice of names for longer than " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s.";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    void release() noexcept
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

std::string companionName()
{
    std::random_device device;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string name = ".kf-";
    for (int i = 0; i < 16; ++i) name += "0123456789abcdef"[digit(device)];
    return name + ".part";
}

// A trail or information text: without its line end, its control characters escaped (it comes from the
// server), cut to the bound.
std::string lineText(const char* data, std::size_t size)
{
    std::string_view text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return cutUtf8(kf::core::escapeForLog(text), kMaxLineBytes);
}

bool isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool isIpv6Character(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// The host as an address part: a name or IPv4 address as it stands, an IPv6 address in brackets. Any
// other text (a user, port, path or scheme hidden in it) is refused.
std::optional<std::string> hostPart(std::string_view host)
{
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

// The base64 part of a fingerprint text "… SHA256:<base64> …"; empty when there is none.
std::string pinnedHostKey(std::string_view text)
{
    const auto at = text.find("SHA256:");
    if (at == std::string_view::npos) return {};
    auto rest = text.substr(at + 7);
    const auto end = rest.find_first_of(" \t\r\n");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    return std::string(rest);
}

} // namespace

std::string numberedName(std::string_view name, int n)
{
    if (n <= 1) return std::string(name);
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
    const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
    return std::string(stem) + "_" + std::to_string(n) + std::string(extension);
}

std::string cutUtf8(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t end = maxBytes;
    // Back off over continuation bytes so the cut never splits a sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string maskTrailLine(std::string_view line)
{
    struct MaskRow {
        std::string_view marker; // a line holding this text carries a secret
        std::string_view masked; // and is shown as this
        bool anyCase;            // HTTP header names match in any letter case
    };
    // A row whose marker holds another's comes first ("Proxy-Authorization:" before "Authorization:").
    static constexpr MaskRow kRows[] = {
        {"PASS ", "PASS ******", false},
        {"proxy-authorization:", "Proxy-Authorization: ******", true},
        {"authorization:", "Authorization: ******", true},
        {"set-cookie:", "Set-Cookie: ******", true},
        {"cookie:", "Cookie: ******", true},
    };
    const std::string lower = kf::core::toLower(line);
    for (const auto& row : kRows) {
        const std::string_view searched = row.anyCase ? std::string_view(lower) : line;
        if (searched.find(row.marker) != std::string_view::npos) return std::string(row.masked);
    }
    // A client's "AUTH <mechanism> <initial response>" carries credentials after the mechanism.
    if (kf::core::startsWithNoCase(line, "AUTH ")) {
        const std::string_view rest = line.substr(5);
        const auto blank = rest.find(' ');
        if (blank != std::string_view::npos) return "AUTH " + std::string(rest.substr(0, blank)) + " ******";
    }
    return std::string(line);
}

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
    bool folderFailure = false;
    // The host key the server offered and why it was refused; empty when it was not refused.
    std::string hostKeyRefusal;
    // The upload's source.
    int fd = -1;
    bool readFailed = false;
    // Held from the choice of an FTP name until the server asks for the file's first bytes (it has created
    // the file by then).
    NameClaimLock* nameClaim = nullptr;

    static_assert(std::atomic<bool>::is_always_lock_free, "abort() must be async-signal-safe");

    void reportCertificate();

    HRESULT fail(HRESULT hr, int code, std::string text)
    {
        lastCode = code;
        lastText = cutUtf8(text, kMaxLineBytes);
        return hr;
    }

    std::string peer() const { return endpoint.host + ":" + std::to_string(endpoint.port); }

    HRESULT prepare();
    HRESULT perform();
    CURLcode performOnce();
    void setFolderUrl();
    HRESULT listNames(std::set<std::string>& names);
    HRESULT runSftpCommand(const std::string& command);
    std::optional<std::string> freeName(std::string_view name, const std::set<std::string>& taken) const;

    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow);
    static size_t readFile(char* buffer, size_t size, size_t count, void* self);
    static size_t receive(char* data, size_t size, size_t count, void* self);
    static int checkHostKey(CURL*, const curl_khkey* known, const curl_khkey* found, curl_khmatch match, void* self);
};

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
    if (impl.listing.size() + bytes > kMaxListingBytes) {
        impl.listingTooLong = true;
        return 0;
    }
    impl.listing.append(data, bytes);
    return bytes;
}

HRESULT FileTransfer::Impl::listNames(std::set<std::string>& names)
{
    curl_easy_setopt(curl, CURLOPT_URL, folderUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    listing.clear();
    listingTooLong = false;
    collecting = true;
    const HRESULT hr = perform();
    collecting = false;
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
    if (listingTooLong) return fail(E_OUTOFMEMORY, 10000 + CURLE_WRITE_ERROR, "The listing of the folder " + folderUrl + " is too long.");
    if (FAILED(hr)) return hr;
    names = listedNames(listing);
    listing.clear();
    return S_OK;
}

HRESULT FileTransfer::Impl::runSftpCommand(const std::string& command)
{
    // The command runs before a listing of the folder, which moves no file.
    curl_slist* commands = curl_slist_append(nullptr, command.c_str());
    if (!commands) return fail(E_OUTOFMEMORY, 10000 + CURLE_OUT_OF_MEMORY, "The command could not be prepared.");
    curl_easy_setopt(curl, CURLOPT_QUOTE, commands);
    curl_easy_setopt(curl, CURLOPT_URL, folderUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    const HRESULT hr = perform();
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
    curl_slist_free_all(commands);
    return hr;
}

std::optional<std::string> FileTransfer::Impl::freeName(std::string_view name, const std::set<std::string>& taken) const
{
    for (int n = 1; n <= kNameAttempts; ++n) {
        std::string candidate = numberedName(name, n);
        if (!taken.contains(candidate)) return candidate;
    }
    return std::nullopt;
}

int FileTransfer::Impl::checkHostKey(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    // The offered key comes raw with its length; a zero length means base64 text.
    std::string key;
    if (found && found->key) key = found->len ? kf::crypto::base64Encode(std::string_view(found->key, found->len)) : std::string(found->key);
    const std::string fingerprint = keyFingerprint(key);
    const std::string algorithm = found ? keyAlgorithm(found->keytype) : "unknown";
    if (match == CURLKHMATCH_OK) {
        if (impl.hooks.hostKeyAccepted) impl.hooks.hostKeyAccepted(key, fingerprint, algorithm);
        return CURLKHSTAT_FINE;
    }
    const std::string knownHosts = impl.endpoint.knownHosts.string();
    impl.hostKeyRefusal = match == CURLKHMATCH_MISMATCH
                              ? "The host key of " + impl.peer() + " has changed: it offered " + algorithm + " " + fingerprint +
                                    ", which is not the key known_hosts holds for it (" + knownHosts + ")."
                              : "The host key of " + impl.peer() + " is unknown: it offered " + algorithm + " " + fingerprint +
                                    ", which known_hosts does not hold (" + knownHosts + ").";
    // The file is never written: a key becomes trusted only by the user's own choice.
    return CURLKHSTAT_REJECT;
}

void FileTransfer::Impl::setFolderUrl()
{
    std::string path;
    for (const auto& segment : kf::core::split(endpoint.folder, '/')) {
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

HRESULT FileTransfer::Impl::prepare()
{
    const auto host = hostPart(endpoint.host);
    if (!host) return fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "\"" + endpoint.host + "\" is not a host name or address.");
    if (endpoint.port == 0) return fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "The port 0 is not a server port.");
    const bool sftp = endpoint.protocol == TransferProtocol::Sftp;
    baseUrl = std::string(sftp ? "sftp://" : "ftp://") + *host + ":" + std::to_string(endpoint.port);
    setFolderUrl();
    if (endpoint.knownHosts.empty()) {
        const char* home = std::getenv("HOME");
        endpoint.knownHosts = std::filesystem::path(home && *home ? home : "/nonexistent") / ".ssh" / "known_hosts";
    }

    const std::string pin = pinnedHostKey(endpoint.hostKeyFingerprint);
    if (sftp && !endpoint.hostKeyFingerprint.empty() && pin.empty())
        return fail(E_INVALIDARG, 10000 + CURLE_BAD_FUNCTION_ARGUMENT,
                    "The host key fingerprint \"" + endpoint.hostKeyFingerprint + "\" is not of the form SHA256:<base64>.");

    curl = curl_easy_init();
    multi = curl ? curl_multi_init() : nullptr;
    if (!curl || !multi) return fail(E_OUTOFMEMORY, 10000 + CURLE_OUT_OF_MEMORY, "The transfer session could not be created.");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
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
        if (!pin.empty()) {
            curl_easy_setopt(curl, CURLOPT_SSH_HOST_PUBLIC_KEY_SHA256, pin.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_SSH_KNOWNHOSTS, endpoint.knownHosts.c_str());
            curl_easy_setopt(curl, CURLOPT_SSH_KEYFUNCTION, &Impl::checkHostKey);
            curl_easy_setopt(curl, CURLOPT_SSH_KEYDATA, this);
        }
    } else {
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
        // A passive reply may name any address; the data connection goes to the server already talked to.
        curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
        if (!endpoint.passive) curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        if (endpoint.protocol == TransferProtocol::Ftps) {
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(endpoint.allowClearData ? CURLUSESSL_CONTROL : CURLUSESSL_ALL));
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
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

HRESULT FileTransfer::Impl::perform()
{
    if (aborted.load()) return fail(E_ABORT, 10000 + CURLE_ABORTED_BY_CALLBACK, "The transfer was aborted.");
    errorBuffer[0] = '\0';
    hostKeyRefusal.clear();
    readFailed = false;
    const CURLcode code = performOnce();
    folderFailure = code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_REMOTE_FILE_NOT_FOUND;
    if (code == CURLE_OK) {
        lastCode = 0;
        lastText.clear();
        return S_OK;
    }
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    const int errorCode = reply >= 400 && reply <= 999 ? static_cast<int>(reply) : 10000 + static_cast<int>(code);
    std::string text = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    if (!hostKeyRefusal.empty()) text = hostKeyRefusal;
    else if (code == CURLE_ABORTED_BY_CALLBACK) text = "The transfer was aborted.";
    else if (readFailed) text = "The local file could not be read: " + text;
    else if (detail::isVerificationFailure(code)) text = "The server " + peer() + " could not be verified: " + text;
    const HRESULT hr = !hostKeyRefusal.empty() ? E_ACCESSDENIED : detail::toHResult(code);
    return fail(hr, errorCode, text);
}

// One request, as curl_easy_perform would run it, with every wait for the sockets cut to kLongestWaitMs.
CURLcode FileTransfer::Impl::performOnce()
{
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool done = false;
    for (;;) {
        int running = 0;
        const CURLMcode performed = curl_multi_perform(multi, &running);
        if (performed != CURLM_OK) {
            result = performed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
                done = true;
            }
        if (done || running == 0) break;
        // Bounded by the library's own timeouts (connect, stall, server reply) besides kLongestWaitMs.
        if (const CURLMcode waited = curl_multi_poll(multi, nullptr, 0, kLongestWaitMs, nullptr); waited != CURLM_OK) {
            result = waited == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_RECV_ERROR;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return result;
}

void FileTransfer::Impl::reportCertificate()
{
    curl_certinfo* chain = nullptr;
    if (!hooks.certificateAccepted || curl_easy_getinfo(curl, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain || chain->num_of_certs < 1)
        return;
    std::string subject, issuer, pem;
    for (curl_slist* field = chain->certinfo[0]; field; field = field->next) {
        const std::string_view text(field->data);
        if (text.starts_with("Subject:")) subject = text.substr(8);
        else if (text.starts_with("Issuer:")) issuer = text.substr(7);
        else if (text.starts_with("Cert:")) pem = text.substr(5);
    }
    // The encoded size is that of the DER form inside the PEM text.
    std::string body;
    for (const auto& line : kf::core::split(pem, '\n'))
        if (!line.starts_with("-----")) body += line;
    const auto der = kf::crypto::base64Decode(body);
    hooks.certificateAccepted(der ? der->size() : pem.size(), subject, issuer);
}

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
        const std::string pin = pinnedHostKey(impl.endpoint.hostKeyFingerprint);
        if (!pin.empty()) impl.hooks.hostKeyAccepted("(pinned)", "SHA256:" + pin, "as pinned");
    }
    return hr;
}

HRESULT FileTransfer::upload(int fd, std::uint64_t size, std::string_view remoteName)
{
    Impl& impl = *m_impl;
    if (!isOneFileName(remoteName))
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

HRESULT FileTransfer::uploadAsNew(int fd, std::uint64_t size, std::string_view remoteName, std::string& usedName)
{
    Impl& impl = *m_impl;
    usedName.clear();
    if (!isOneFileName(remoteName))
        return impl.fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "\"" + std::string(remoteName) + "\" is not a file name.");
    if (!impl.curl) {
        const HRESULT connected = connect();
        if (FAILED(connected)) return connected;
    }
    const auto noFreeName = [&] {
        return impl.fail(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), 10000 + CURLE_REMOTE_FILE_EXISTS,
                         "No free name for \"" + std::string(remoteName) + "\" is left in " + impl.folderUrl + ".");
    };
    std::set<std::string> taken;
    HRESULT hr = S_OK;
    if (impl.endpoint.protocol != TransferProtocol::Sftp) {
        NameClaimLock claim;
        if (const std::string refusal = claim.acquire(kNameClaimWait); !refusal.empty())
            return impl.fail(HRESULT_FROM_WIN32(ERROR_TIMEOUT), 10000 + CURLE_OPERATION_TIMEDOUT, refusal);
        hr = impl.listNames(taken);
        if (FAILED(hr)) return hr;
        const auto name = impl.freeName(remoteName, taken);
        if (!name) return noFreeName();
        impl.nameClaim = &claim;
        hr = upload(fd, size, *name);
        impl.nameClaim = nullptr;
        if (SUCCEEDED(hr)) usedName = *name;
        return hr;
    }
    hr = impl.listNames(taken);
    if (FAILED(hr)) return hr;

    // The file appears under its name only whole, and the rename that puts it there fails on a taken name.
    const std::string companion = companionName();
    const auto removeCompanion = [&] {
        const int code = impl.lastCode;
        const std::string text = impl.lastText;
        impl.runSftpCommand("rm " + quotedPath(impl.folderPath + companion));
        impl.lastCode = code;
        impl.lastText = text;
    };
    hr = upload(fd, size, companion);
    if (FAILED(hr)) {
        if (hr != E_ABORT) removeCompanion();
        return hr;
    }
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        const auto name = impl.freeName(remoteName, taken);
        if (!name) break;
        hr = impl.runSftpCommand("rename " + quotedPath(impl.folderPath + companion) + " " + quotedPath(impl.folderPath + *name));
        if (SUCCEEDED(hr)) {
            usedName = *name;
            return S_OK;
        }
        // Only a name taken since the listing is worth another try; any other refusal stands.
        const int code = impl.lastCode;
        const std::string text = impl.lastText;
        std::set<std::string> now;
        if (hr == E_ABORT || FAILED(impl.listNames(now)) || !now.contains(*name)) {
            impl.fail(hr, code, text);
            if (hr != E_ABORT) removeCompanion();
            return hr;
        }
        taken = std::move(now);
    }
    const HRESULT full = noFreeName();
    removeCompanion();
    return full;
}

void FileTransfer::abort() noexcept { m_impl->aborted.store(true); }
bool FileTransfer::lastFailureIsFolder() const { return m_impl->folderFailure; }
int FileTransfer::lastErrorCode() const { return m_impl->lastCode; }
const std::string& FileTransfer::lastErrorText() const { return m_impl->lastText; }
std::string FileTransfer::folderUrl() const
{
    if (m_impl->folderUrl.empty() && !m_impl->curl) {
        // Not connected yet: the address as connect() would build it.
        const auto host = hostPart(m_impl->endpoint.host);
        if (!host) return {};
        m_impl->baseUrl = std::string(m_impl->endpoint.protocol == TransferProtocol::Sftp ? "sftp://" : "ftp://") + *host + ":" +
                          std::to_string(m_impl->endpoint.port);
        m_impl->setFolderUrl();
    }
    return m_impl->folderUrl;
}

} // namespace kf::net
