/*
 * Sends documents to an HTTP server with PUT, each read from a file descriptor, and judges the
 * server's answer. put() calls prepare() while there is no libcurl handle; the handle then stays
 * for later calls, and each call sets its own address, header, size and request state. During
 * curl_easy_perform() libcurl pulls the file through readFile() and hands the answer to header()
 * and reply(), which keep the status line and count bytes, while debug() feeds the hooks. put()
 * then weighs status, libcurl code and bytes sent, in that order. The text and address helpers
 * work without a session.
 */
#include "platform/net/HttpUpload.h"

#include "platform/core/Text.h"
#include "platform/crypto/Base64.h"
#include "platform/net/FileTransfer.h"
#include "platform/net/detail/Curl.h"
#include "platform/net/detail/TrustStore.h"
#include "platform/shell/Launch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <unistd.h>

namespace kf::net {
namespace {

constexpr std::size_t kMaxTextBytes = 999;
constexpr long kUploadBufferBytes = 512 * 1024;

bool isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool isIpv6Character(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Length of the UTF-8 sequence starting at text[i], or 0 when none starts there.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    // Plain char may be signed, so bytes from 0x80 up would compare as negative numbers without
    // this cast.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters,
    // and 0xF5 and above because they would lie beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    // A sequence cut off by the end of the text counts as invalid; this check also keeps the reads
    // below in bounds.
    if (i + length > text.size()) return 0;
    // Each following byte must have the form 10xxxxxx.
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Four lead bytes allow only part of the range for their second byte. E0 80 80, for example,
    // would spell U+0000 in three bytes.
    const unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0; // overlong
    if (lead == 0xED && second > 0x9F) return 0; // surrogate
    if (lead == 0xF0 && second < 0x90) return 0; // overlong
    if (lead == 0xF4 && second > 0x8F) return 0; // beyond U+10FFFF
    return length;
}

// The header lines of one trail call, each masked.
void trailLines(const std::function<void(std::string_view)>& sink, std::string_view data)
{
    // One call from libcurl may carry several header lines, which reach the sink one by one.
    for (const auto& line : kf::core::split(data, '\n')) {
        std::string_view text = line;
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // Drops the blank line that ends a header block and the empty rest after the last newline.
        if (text.empty()) continue;
        sink(maskTrailLine(cleanServerText(text, kMaxTextBytes)));
    }
}

std::string reasonOf(std::string_view statusLine)
{
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    const auto first = statusLine.find(' ');
    // Without a first or second space there is no reason phrase, and the caller then shows the
    // bare status number.
    if (first == std::string_view::npos) return {};
    const auto second = statusLine.find(' ', first + 1);
    if (second == std::string_view::npos) return {};
    std::string_view reason = statusLine.substr(second + 1);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.remove_suffix(1);
    return std::string(reason);
}

} // namespace

// Makes foreign text fit for one line of valid UTF-8: control characters become spaces, and each
// byte that starts no valid sequence becomes "?". The result has at most maxBytes bytes.
std::string cleanServerText(std::string_view text, std::size_t maxBytes)
{
    std::string clean;
    clean.reserve(std::min(text.size(), maxBytes));
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        std::string_view piece = length ? text.substr(i, length) : std::string_view("?");
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (length == 1 && (c < 0x20 || c == 0x7F)) piece = " ";
        // Stops before a piece that does not fit, so a character is never cut in half. With
        // maxBytes 4, "abc" followed by a two-byte character gives "abc".
        if (clean.size() + piece.size() > maxBytes) break;
        clean += piece;
        // After an invalid byte the scan moves on by just one, so valid text right behind it is
        // kept.
        i += length ? length : 1;
    }
    return clean;
}

// Basic, which sends the password merely base64-encoded, is offered only when it was chosen, and
// then alone. Otherwise Negotiate is offered in any case, and NTLM only when both account and
// password are there.
HttpAuthOffer httpAuthOffer(HttpAuthentication authentication, bool hasAccountAndPassword)
{
    if (authentication == HttpAuthentication::Basic) return {.basic = true, .negotiate = false, .ntlm = false};
    return {.basic = false, .negotiate = true, .ntlm = hasAccountAndPassword};
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; all else gives nullopt. "[::1]:8080" yields
// the host "::1" and port 8080. The brackets are dropped here and put back by baseUrl(). Without a
// port, server.port keeps its default.
std::optional<HttpServer> parseHttpServer(std::string_view text)
{
    HttpServer server;
    std::string_view portText;
    if (text.starts_with("[")) {
        const auto close = text.find(']');
        // A closing bracket at index 1 means "[]", an address without content.
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        const std::string_view address = text.substr(1, close - 1);
        for (const char c : address)
            if (!isIpv6Character(c)) return std::nullopt;
        server.host = std::string(address);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":")) return std::nullopt;
        if (!rest.empty()) portText = rest.substr(1);
        // A colon with nothing after it is refused rather than read as no port; the branch below
        // does the same.
        if (!rest.empty() && portText.empty()) return std::nullopt;
    } else {
        // Without brackets the first colon ends the host. A bare "::1" therefore has an empty
        // host, and "fe80::1" leaves ":1" as its port; both are refused. When there is no colon,
        // substr() takes the whole text.
        const auto colon = text.find(':');
        const std::string_view host = text.substr(0, colon);
        if (host.empty() || host.size() > 253) return std::nullopt;
        for (const char c : host)
            if (!isHostCharacter(c)) return std::nullopt;
        server.host = std::string(host);
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
            if (portText.empty()) return std::nullopt;
        }
    }
    if (!portText.empty()) {
        unsigned port = 0;
        for (const char c : portText)
            if (c < '0' || c > '9') return std::nullopt;
        // A number too large for unsigned comes back as an error, and the range test refuses 0 and
        // anything above 65535. Leading zeros do no harm: "0080" gives 80.
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (error != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) return std::nullopt;
        server.port = static_cast<std::uint16_t>(port);
    }
    return server;
}

// Holds the session that lasts across calls and, further down, the state put() resets before each
// request. libcurl keeps this object's address as callback data, so it must stay in place as long
// as the handle.
struct HttpUpload::Impl {
    detail::CurlLibrary library;
    HttpEndpoint endpoint;
    HttpHooks hooks;
    CURL* curl = nullptr;
    // Owned here, built by the first put() that asks for it and reused afterwards. libcurl does
    // not copy header lists, so it has to outlive its use by the handle.
    curl_slist* onlyIfAbsentHeader = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::atomic<bool> aborted{false};
    std::string pin;
    int lastCode = 0;
    std::string lastText;
    // Keeps certificateAccepted to one call per object, however many documents are sent.
    bool certificateReported = false;
    // One request's state.
    int fd = -1;
    bool readFailed = false;
    bool replyTooLong = false;
    std::size_t replyBytes = 0;
    // Sum over all header lines of a request, interim replies included.
    std::size_t headerBytes = 0;
    std::string statusLine;

    static_assert(std::atomic<bool>::is_always_lock_free, "abort() must be async-signal-safe");

    HRESULT fail(HRESULT hr, int code, std::string_view text)
    {
        lastCode = code;
        lastText = cleanServerText(text, kMaxTextBytes);
        if (lastText.empty()) lastText = "The upload failed.";
        return hr;
    }

    std::string baseUrl() const
    {
        const HttpServer& s = endpoint.server;
        std::string url = endpoint.secure ? "https://" : "http://";
        url += s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
        if (s.port) url += ":" + std::to_string(s.port);
        return url;
    }

    HRESULT prepare();
    void reportCertificate();

    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static size_t readFile(char* buffer, size_t size, size_t count, void* self);
    static size_t reply(char*, size_t size, size_t count, void* self);
    static size_t header(char* data, size_t size, size_t count, void* self);
};

// Called because CURLOPT_VERBOSE is on. libcurl's own remarks go to the information hook, headers
// in both directions to the trail hook.
int HttpUpload::Impl::debug(CURL*, curl_infotype type, char* data, size_t size, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    const std::string_view text(data, size);
    switch (type) {
    case CURLINFO_TEXT:
        if (impl.hooks.information) {
            std::string_view line = text;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
            impl.hooks.information(cleanServerText(line, kMaxTextBytes));
        }
        break;
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
        if (impl.hooks.trail) trailLines(impl.hooks.trail, text);
        break;
    default: break; // file data and TLS records stay out of the trail
    }
    return 0;
}

// Any value but 0 ends the request, which is how abort() takes effect while no file data is being
// read.
int HttpUpload::Impl::progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Impl*>(self)->aborted.load() ? 1 : 0;
}

// Reads on from the descriptor's current position, as put() does not seek. A return of 0 at the
// end of the file tells libcurl that the body is complete.
size_t HttpUpload::Impl::readFile(char* buffer, size_t size, size_t count, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    for (;;) {
        const ssize_t got = ::read(impl.fd, buffer, size * count);
        if (got >= 0) return static_cast<size_t>(got);
        // A signal that arrives before any byte was read is no error, so the read is repeated,
        // unless the signal's handler called abort().
        if (errno == EINTR) {
            if (impl.aborted.load()) return CURL_READFUNC_ABORT;
            continue;
        }
        impl.readFailed = true;
        return CURL_READFUNC_ABORT;
    }
}

// The body itself is dropped, since the outcome rests on the status line; only its length is
// watched.
size_t HttpUpload::Impl::reply(char*, size_t size, size_t count, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    impl.replyBytes += size * count;
    if (impl.replyBytes > kMaxReplyBytes) {
        impl.replyTooLong = true;
        return 0; // ends the request: an endless body never holds the job
    }
    return size * count;
}

size_t HttpUpload::Impl::header(char* data, size_t size, size_t count, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    const std::string_view line(data, size * count);
    impl.headerBytes += line.size();
    if (impl.headerBytes > kMaxReplyBytes) {
        impl.replyTooLong = true;
        return 0;
    }
    // The last status line wins: an interim "100 Continue" is followed by the final one.
    if (line.starts_with("HTTP/")) impl.statusLine = std::string(line);
    return line.size();
}

// Creates the handle and sets the options that do not depend on the document. The server check and
// the pin come first and need no handle.
HRESULT HttpUpload::Impl::prepare()
{
    if (endpoint.server.host.empty()) return fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "No server is given.");
    if (!endpoint.pinnedKey.empty())
        pin = endpoint.pinnedKey.starts_with("sha256//") ? endpoint.pinnedKey : "sha256//" + endpoint.pinnedKey;

    curl = curl_easy_init();
    if (!curl) return fail(E_OUTOFMEMORY, 10000 + CURLE_OUT_OF_MEMORY, "The transfer session could not be created.");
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
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::reply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    // The text that named https never goes over http, and nothing is followed elsewhere.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, endpoint.secure ? "https" : "http");
    // A redirect therefore comes back to put() as a 3xx status and is reported as a failure.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(endpoint.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(endpoint.stallTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    // For an http address this option makes the request a PUT.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);

    const HttpAuthOffer offer = httpAuthOffer(endpoint.authentication, !endpoint.user.empty() && !endpoint.password.empty());
    long methods = 0;
    if (offer.basic) methods |= CURLAUTH_BASIC;
    if (offer.negotiate) methods |= CURLAUTH_NEGOTIATE;
    if (offer.ntlm) methods |= CURLAUTH_NTLM;
    // With more than one bit set, libcurl chooses among the methods the server offers.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, methods);
    // The account travels in options of its own: the library echoes addresses in its texts.
    curl_easy_setopt(curl, CURLOPT_USERNAME, endpoint.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, endpoint.password.c_str());

    if (endpoint.secure) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
        if (const std::string refusal = detail::trustSystemStoreAnd(curl, endpoint.caFile); !refusal.empty())
            return fail(E_INVALIDARG, 10000 + CURLE_SSL_CACERT_BADFILE, refusal);
        if (!pin.empty()) curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
    }
    return S_OK;
}

// Passes the server's own certificate to the hook: its base64 text without line breaks, the DER
// size, subject and issuer.
void HttpUpload::Impl::reportCertificate()
{
    if (certificateReported || !hooks.certificateAccepted) return;
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain || chain->num_of_certs < 1) return;
    // Set only once a chain is there, so a request that yielded none leaves the report to a later
    // one.
    certificateReported = true;
    std::string subject, issuer, pem;
    // Entry 0 is the server's certificate. Its fields are "Name:value" strings, so "Subject:CN=x"
    // gives "CN=x".
    for (curl_slist* field = chain->certinfo[0]; field; field = field->next) {
        const std::string_view text(field->data);
        if (text.starts_with("Subject:")) subject = text.substr(8);
        else if (text.starts_with("Issuer:")) issuer = text.substr(7);
        else if (text.starts_with("Cert:")) pem = text.substr(5);
    }
    std::string body;
    for (const auto& line : kf::core::split(pem, '\n'))
        if (!line.starts_with("-----")) body += kf::core::trim(line);
    // The size handed on is that of the decoded bytes, or 0 when the text does not decode.
    const auto der = kf::crypto::base64Decode(body);
    hooks.certificateAccepted(body, der ? der->size() : 0, cleanServerText(subject, kMaxTextBytes), cleanServerText(issuer, kMaxTextBytes));
}

HttpUpload::HttpUpload(HttpEndpoint endpoint, HttpHooks hooks) : m_impl(std::make_unique<Impl>())
{
    m_impl->endpoint = std::move(endpoint);
    m_impl->hooks = std::move(hooks);
}

HttpUpload::~HttpUpload()
{
    // The handle goes first because it may still refer to the header list freed next.
    if (m_impl->curl) curl_easy_cleanup(m_impl->curl);
    curl_slist_free_all(m_impl->onlyIfAbsentHeader);
}

std::string HttpUpload::url(const std::vector<std::string>& segments) const
{
    if (m_impl->endpoint.server.host.empty()) return {};
    std::string url = m_impl->baseUrl();
    for (const auto& segment : segments) url += "/" + kf::shell::percentEncode(segment, "");
    if (segments.empty()) url += "/";
    return url;
}

// Sends size bytes from fd to the address built from segments. The descriptor is only borrowed: it
// is neither closed nor used after the call. size must match what fd yields, as it is announced to
// the server and compared with the bytes sent at the end.
HRESULT HttpUpload::put(int fd, std::uint64_t size, const std::vector<std::string>& segments, bool onlyIfAbsent)
{
    Impl& impl = *m_impl;
    // An empty last segment would make the address end in '/', which names no document.
    if (segments.empty() || segments.back().empty())
        return impl.fail(E_INVALIDARG, 10000 + CURLE_URL_MALFORMAT, "No document name is given.");
    if (!impl.curl) {
        const HRESULT prepared = impl.prepare();
        if (FAILED(prepared)) return prepared;
    }
    if (impl.aborted.load()) return impl.fail(E_ABORT, 10000 + CURLE_ABORTED_BY_CALLBACK, "The upload was aborted.");
    if (onlyIfAbsent && !impl.onlyIfAbsentHeader) {
        // With this header the server is to refuse with 412 when any document already exists at
        // the address, so check and write are one step on its side.
        impl.onlyIfAbsentHeader = curl_slist_append(nullptr, "If-None-Match: *");
        if (!impl.onlyIfAbsentHeader) return impl.fail(E_OUTOFMEMORY, 10000 + CURLE_OUT_OF_MEMORY, "The request could not be built.");
    }
    const std::string address = url(segments);
    curl_easy_setopt(impl.curl, CURLOPT_URL, address.c_str());
    // Set on every call, null included, because the handle would otherwise keep the header from an
    // earlier onlyIfAbsent request.
    curl_easy_setopt(impl.curl, CURLOPT_HTTPHEADER, onlyIfAbsent ? impl.onlyIfAbsentHeader : nullptr);
    curl_easy_setopt(impl.curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    impl.fd = fd;
    // Cleared so that an earlier request's message cannot be taken for this one's when libcurl
    // writes none.
    impl.errorBuffer[0] = '\0';
    impl.readFailed = impl.replyTooLong = false;
    impl.replyBytes = impl.headerBytes = 0;
    impl.statusLine.clear();
    const CURLcode code = curl_easy_perform(impl.curl);
    impl.fd = -1;

    long status = 0;
    curl_easy_getinfo(impl.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t sent = 0;
    curl_easy_getinfo(impl.curl, CURLINFO_SIZE_UPLOAD_T, &sent);
    // Comes before the status is judged, so a reply such as 404 still reports the certificate it
    // came with.
    if (code == CURLE_OK && impl.endpoint.secure) impl.reportCertificate();

    // A status that refuses the document speaks first: the library may also have stopped the body.
    if (status >= 300 || (code == CURLE_OK && status != 200 && status != 201 && status != 204)) {
        std::string text = "HTTP " + std::to_string(status);
        const std::string reason = reasonOf(impl.statusLine);
        if (!reason.empty()) text += " " + reason;
        // 409 counts as a missing path because WebDAV servers answer so when the parent folder
        // does not exist. 412 means an existing file only if this call sent the condition;
        // otherwise it is a general failure.
        const HRESULT hr = status == 401 || status == 403             ? E_ACCESSDENIED
                           : status == 404 || status == 409           ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
                           : status == 412 && onlyIfAbsent            ? HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)
                                                                      : E_FAIL;
        // A reply without a usable status, such as 0, gets a code from libcurl's range, so
        // lastErrorCode() is never 0 after a failure.
        return impl.fail(hr, status >= 100 ? static_cast<int>(status) : 10000 + CURLE_WEIRD_SERVER_REPLY, text);
    }
    if (code != CURLE_OK) {
        std::string text = impl.errorBuffer[0] ? impl.errorBuffer : curl_easy_strerror(code);
        if (code == CURLE_ABORTED_BY_CALLBACK) text = "The upload was aborted.";
        else if (impl.replyTooLong) text = "The server's reply is longer than 64 KiB.";
        else if (impl.readFailed) text = "The local file could not be read: " + text;
        else if (detail::isVerificationFailure(code)) text = "The server " + impl.baseUrl() + " could not be verified: " + text;
        return impl.fail(detail::toHResult(code), 10000 + static_cast<int>(code), text);
    }
    // A success status alone is not enough, as a server may answer before it took the whole body:
    // 600 of 1000 bytes with a 201 is a failure. The sign is tested first because the cast would
    // turn a negative count into a huge one.
    if (sent < 0 || static_cast<std::uint64_t>(sent) != size)
        return impl.fail(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), 10000 + CURLE_PARTIAL_FILE,
                         "The server answered HTTP " + std::to_string(status) + " after " + std::to_string(sent) + " of " +
                             std::to_string(size) + " bytes.");
    impl.lastCode = 0;
    impl.lastText.clear();
    return S_OK;
}

void HttpUpload::abort() noexcept { m_impl->aborted.store(true); }
int HttpUpload::lastErrorCode() const { return m_impl->lastCode; }
const std::string& HttpUpload::lastErrorText() const { return m_impl->lastText; }

} // namespace kf::net
