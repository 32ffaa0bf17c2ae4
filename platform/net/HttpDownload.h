#pragma once
// HttpDownload: fetches one https address with GET, handing the body to a sink as it arrives.
//
// Only https is spoken, redirects included: a redirect to any other scheme fails the transfer. The peer
// is verified against the system store (plus an optional CA file) with TLS 1.2 or newer. Every wait is
// bounded by the options' time-outs.
//
// Not thread-safe, except abort(), which any thread (and a signal handler) may call.
#include "platform/core/HResult.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kf::net {

struct HttpDownloadOptions {
    // A CA file (PEM) trusted besides the system store.
    std::filesystem::path caFile;
    // A body longer than this fails the transfer (ERROR_FILE_TOO_LARGE) as soon as the surplus arrives;
    // 0: no limit.
    std::uint64_t maxBytes = 0;
    std::chrono::seconds connectTimeout{30};
    // A transfer slower than 1 byte/s for this long fails.
    std::chrono::seconds stallTimeout{60};
    // The whole transfer, connection and redirects included, must end within this, however steadily the
    // server sends (HRESULT_FROM_WIN32(ERROR_TIMEOUT) otherwise); 0: no overall limit, the stall limit alone.
    std::chrono::milliseconds deadline{0};
};

// The sinks of a transfer, called on the calling thread during get(). Each may be empty.
struct HttpDownloadHooks {
    std::function<void()> connecting;   // once, before the first connection
    std::function<void()> firstByte;    // once, when the first body byte arrives
    // After each piece of body: bytes received so far and the announced length (0 when unknown).
    std::function<void(std::uint64_t received, std::uint64_t total)> progress;
    // Each piece of body; answering false (a write failure) ends the transfer with the sink's error.
    std::function<bool(std::string_view bytes)> data;
};

class HttpDownload {
public:
    HttpDownload(HttpDownloadOptions options, HttpDownloadHooks hooks);
    ~HttpDownload();
    HttpDownload(const HttpDownload&) = delete;
    HttpDownload& operator=(const HttpDownload&) = delete;

    // GETs url. S_OK once the whole body arrived with a 2xx status. Failures: E_ABORT after abort(),
    // ERROR_TIMEOUT (as an HRESULT) past the deadline, ERROR_FILE_TOO_LARGE for a body beyond maxBytes, ERROR_WRITE_FAULT when the data
    // sink refused, E_ACCESSDENIED for an unverifiable peer, E_INVALIDARG for an address that is not https, the
    // transfer library's error otherwise; lastErrorText says why.
    HRESULT get(std::string_view url);
    // Makes the running or next get() fail with E_ABORT. Async-signal-safe.
    void abort() noexcept;

    // The status of a refused reply (404 ...), else 10000 + the transfer library's code; 0 after a success.
    int lastErrorCode() const;
    const std::string& lastErrorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Fetches a whole body of at most maxBytes into *body with the same rules (a convenience for small files).
HRESULT fetchHttps(std::string_view url, const HttpDownloadOptions& options, std::string* body, std::string* errorText = nullptr);

} // namespace kf::net
