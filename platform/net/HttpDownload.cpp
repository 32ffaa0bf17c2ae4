/*
 * Fetches an https address and streams its body to the caller's hooks, turning every outcome into
 * an HRESULT, a code and a cleaned text. get() resets the per-transfer fields, sets up a fresh
 * libcurl handle and blocks in curl_easy_perform(), which calls the header lambda, body() and
 * progress() on the same thread. These stop a transfer through their return value and leave a flag
 * saying why; get() reads the flags before libcurl's own code, which knows only a general abort or
 * write error. fetchHttps() wraps all this to collect a small body in a string.
 */
#include "platform/net/HttpDownload.h"

#include "platform/net/HttpUpload.h"
#include "platform/net/detail/Curl.h"
#include "platform/net/detail/TrustStore.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace kf::net {
namespace {

constexpr std::size_t kMaxTextBytes = 999;
constexpr long kMaxRedirects = 5;

// Whole seconds are shown as such: 30000 ms gives "30 s", 1500 ms gives "1500 ms".
std::string deadlineText(std::chrono::milliseconds deadline)
{
    if (deadline.count() % 1000 == 0) return std::to_string(deadline.count() / 1000) + " s";
    return std::to_string(deadline.count()) + " ms";
}

} // namespace

// Holds what the callbacks and get() share. The address of this object is the callbacks' data
// pointer, so it must not move while a transfer runs.
struct HttpDownload::Impl {
    detail::CurlLibrary library;
    HttpDownloadOptions options;
    HttpDownloadHooks hooks;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Set by abort() and not cleared by get(), so once aborted the object refuses every later
    // get() as well.
    std::atomic<bool> aborted{false};
    int lastCode = 0;
    std::string lastText;
    // One transfer's state.
    std::uint64_t received = 0;
    // The Content-Length of the current hop, 0 while none has been announced.
    std::uint64_t total = 0;
    bool sinkRefused = false;
    bool tooLong = false;
    bool badStatus = false;
    bool pastDeadline = false;
    std::chrono::steady_clock::time_point deadlineAt;

    static_assert(std::atomic<bool>::is_always_lock_free, "abort() must be async-signal-safe");

    // Records code and text and hands hr back, so that a caller can fail and return in one
    // statement. The fallback text makes sure a failure never leaves lastText empty.
    HRESULT fail(HRESULT hr, int code, std::string_view text)
    {
        lastCode = code;
        lastText = cleanServerText(text, kMaxTextBytes);
        if (lastText.empty()) lastText = "The download failed.";
        return hr;
    }

    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static size_t body(char* data, size_t size, size_t count, void* self);
};

// Called at least once a second while a transfer runs, whether or not bytes arrive.
int HttpDownload::Impl::progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& impl = *static_cast<Impl*>(self);
    // Any value but 0 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    if (impl.aborted.load()) return 1;
    if (impl.options.deadline.count() > 0 && std::chrono::steady_clock::now() >= impl.deadlineAt) {
        impl.pastDeadline = true;
        return 1;
    }
    return 0;
}

size_t HttpDownload::Impl::body(char* data, size_t size, size_t count, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    const std::size_t bytes = size * count;
    // Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR.
    if (impl.aborted.load()) return 0;
    // A refusing status's body (an error page) is never handed on as the file.
    if (impl.badStatus) return bytes;
    // The piece that crosses the limit is refused whole, before the sink sees it. With maxBytes
    // 1000 and 900 received, a piece of 100 passes and one of 101 does not.
    if (impl.options.maxBytes && impl.received + bytes > impl.options.maxBytes) {
        impl.tooLong = true;
        return 0;
    }
    if (impl.received == 0 && bytes > 0 && impl.hooks.firstByte) impl.hooks.firstByte();
    if (impl.hooks.data && !impl.hooks.data(std::string_view(data, bytes))) {
        impl.sinkRefused = true;
        return 0;
    }
    // Counted only after the sink took the piece, so progress never reports bytes that were
    // refused.
    impl.received += bytes;
    if (impl.hooks.progress) impl.hooks.progress(impl.received, impl.total);
    return bytes;
}

HttpDownload::HttpDownload(HttpDownloadOptions options, HttpDownloadHooks hooks) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    m_impl->hooks = std::move(hooks);
}

HttpDownload::~HttpDownload() = default;

// The handle lives for this call only, while the result stays in Impl for lastErrorCode() and
// lastErrorText().
HRESULT HttpDownload::get(std::string_view url)
{
    Impl& impl = *m_impl;
    if (!url.starts_with("https://")) return impl.fail(E_INVALIDARG, 10000 + CURLE_UNSUPPORTED_PROTOCOL, "Only https addresses are fetched.");
    if (impl.aborted.load()) return impl.fail(E_ABORT, 10000 + CURLE_ABORTED_BY_CALLBACK, "The download was aborted.");

    CURL* curl = curl_easy_init();
    if (!curl) return impl.fail(E_OUTOFMEMORY, 10000 + CURLE_OUT_OF_MEMORY, "The transfer session could not be created.");
    // Frees the handle on every return path below.
    struct Cleanup {
        CURL* curl;
        ~Cleanup() { curl_easy_cleanup(curl); }
    } cleanup{curl};

    if (const std::string refusal = detail::trustSystemStoreAnd(curl, impl.options.caFile); !refusal.empty())
        return impl.fail(E_INVALIDARG, 10000 + CURLE_SSL_CACERT_BADFILE, refusal);

    const std::string address(url);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, impl.errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &impl);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &impl);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // https, and only https, at every hop of a redirect chain.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // This value sets the lowest version, so TLS 1.3 is still negotiated where the server has it.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(impl.options.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(impl.options.stallTimeout.count()));
    // The announced length is known once the headers are in; a header callback reads it before the body.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* self) -> size_t {
        // libcurl passes one complete header line per call, for every reply of a redirect chain.
        auto& impl = *static_cast<Impl*>(self);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new status line starts each hop: only the final reply's body is the file.
            const auto space = line.find(' ');
            // For "HTTP/1.1 404 Not Found" the three characters after the first space give 404. A
            // line without a space gives 0, which counts as a bad status.
            const int status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
            impl.badStatus = status < 200 || status >= 300;
            impl.total = 0;
        } else if (line.size() > 15 && (line.starts_with("Content-Length:") || line.starts_with("content-length:"))) {
            // The name with its colon is 15 characters long. strtoull skips the blank after it and
            // stops at the line end, so "Content-Length: 1234" gives 1234.
            impl.total = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
        }
        return line.size();
    });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &impl);

    impl.errorBuffer[0] = '\0';
    impl.received = impl.total = 0;
    impl.sinkRefused = impl.tooLong = impl.badStatus = impl.pastDeadline = false;
    // Computed even when no deadline is set; each place that reads it first checks that the
    // deadline is above 0.
    impl.deadlineAt = std::chrono::steady_clock::now() + impl.options.deadline;
    if (impl.options.deadline.count() > 0)
        // A second guard in case the progress calls stop coming.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(impl.options.deadline.count()) + 1000L);
    if (impl.hooks.connecting) impl.hooks.connecting();
    const CURLcode code = curl_easy_perform(curl);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The order matters from here on: abort, deadline and the callbacks' refusals come before the
    // general code check, which would otherwise report them as plain libcurl errors.
    if (impl.aborted.load()) return impl.fail(E_ABORT, 10000 + CURLE_ABORTED_BY_CALLBACK, "The download was aborted.");
    // The second part catches the CURLOPT_TIMEOUT_MS guard. A connect or stall time-out has the
    // same code, but before deadlineAt it falls through to the general branch.
    if (impl.pastDeadline || (code == CURLE_OPERATION_TIMEDOUT && impl.options.deadline.count() > 0 &&
                              std::chrono::steady_clock::now() >= impl.deadlineAt))
        return impl.fail(HRESULT_FROM_WIN32(ERROR_TIMEOUT), 10000 + CURLE_OPERATION_TIMEDOUT,
                         "The server did not send the whole file within " + deadlineText(impl.options.deadline) + ".");
    if (impl.tooLong)
        return impl.fail(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), 10000 + CURLE_FILESIZE_EXCEEDED, "The server sent more than was expected.");
    if (impl.sinkRefused)
        return impl.fail(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), 10000 + CURLE_WRITE_ERROR, "The downloaded data could not be written.");
    // body() swallows an error page and lets the transfer finish, so a refusing status arrives
    // here with CURLE_OK.
    if (code == CURLE_OK && (status < 200 || status >= 300))
        return impl.fail(status == 404 ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL, static_cast<int>(status),
                         "HTTP " + std::to_string(status));
    if (code != CURLE_OK) {
        std::string text = impl.errorBuffer[0] ? impl.errorBuffer : curl_easy_strerror(code);
        if (detail::isVerificationFailure(code)) text = "The server could not be verified: " + text;
        return impl.fail(detail::toHResult(code), 10000 + static_cast<int>(code), text);
    }
    impl.lastCode = 0;
    impl.lastText.clear();
    return S_OK;
}

void HttpDownload::abort() noexcept { m_impl->aborted.store(true); }
int HttpDownload::lastErrorCode() const { return m_impl->lastCode; }
const std::string& HttpDownload::lastErrorText() const { return m_impl->lastText; }

// On failure *body is emptied, so a caller never sees part of a file. *errorText is written only
// on failure and keeps its old content after a success.
HRESULT fetchHttps(std::string_view url, const HttpDownloadOptions& options, std::string* body, std::string* errorText)
{
    if (!body) return E_POINTER;
    body->clear();
    HttpDownloadHooks hooks;
    hooks.data = [body](std::string_view bytes) {
        body->append(bytes);
        return true;
    };
    HttpDownload download(options, std::move(hooks));
    const HRESULT hr = download.get(url);
    if (FAILED(hr)) {
        body->clear();
        if (errorText) *errorText = download.lastErrorText();
    }
    return hr;
}

} // namespace kf::net
