#pragma once
// HttpUpload: one HTTP or HTTPS session for the uploads of one job. Every file goes up as one PUT of its
// open descriptor over the session's connection, which the next PUT reuses.
//
// A TLS peer is always verified against the system store (plus an optional CA file), and an optional pin
// of its public key is checked on top. Redirects are never followed, no other method is ever sent, and no
// folder is ever created. Addresses never hold the account or the password; the trail masks the headers
// that carry credentials. Every wait is bounded by the endpoint's time-outs.
//
// Not thread-safe, except abort(), which any thread (and a signal handler) may call.
#include "platform/core/HResult.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::net {

enum class HttpAuthentication {
    Basic,      // the account and password, Basic only
    Integrated, // Negotiate, plus NTLM when an account and a password are given
};

// The schemes a session offers the server for an authentication choice.
struct HttpAuthOffer {
    bool basic = false;
    bool negotiate = false;
    bool ntlm = false;
};
HttpAuthOffer httpAuthOffer(HttpAuthentication authentication, bool hasAccountAndPassword);

// The server part of an address: a host name, an IPv4 address or a bracketed IPv6 address, with an
// optional ":port". Nothing else is accepted ("@", blanks, controls, a scheme or a path).
struct HttpServer {
    std::string host;       // IPv6 without its brackets
    std::uint16_t port = 0; // 0: the scheme's default
};
std::optional<HttpServer> parseHttpServer(std::string_view text);

struct HttpEndpoint {
    bool secure = true; // https, else http
    HttpServer server;
    std::string user;
    std::string password;
    HttpAuthentication authentication = HttpAuthentication::Basic;
    // A CA file (PEM) trusted besides the system store; a pin of the server's public key
    // ("sha256//<base64>"), checked on top of the certificate's verification.
    std::filesystem::path caFile;
    std::string pinnedKey;
    // Connecting must end within connectTimeout; a transfer or a reply that moves less than 1 byte/s for
    // stallTimeout fails.
    std::chrono::seconds connectTimeout{30};
    std::chrono::seconds stallTimeout{60};
};

// The sinks of a session. Each may be empty; they are called on the calling thread during put().
struct HttpHooks {
    std::function<void(std::string_view line)> trail;       // header lines, both directions, masked
    std::function<void(std::string_view text)> information; // connection and TLS status texts
    // HTTPS: the server's certificate passed verification: its DER form in base64, the DER size, its
    // subject and issuer. Called once per session, after its first request.
    std::function<void(std::string_view encoded, std::size_t size, std::string_view subject, std::string_view issuer)> certificateAccepted;
};

class HttpUpload {
public:
    // The reply body kept at most; a longer body (or header block) fails the request.
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;

    HttpUpload(HttpEndpoint endpoint, HttpHooks hooks);
    ~HttpUpload();
    HttpUpload(const HttpUpload&) = delete;
    HttpUpload& operator=(const HttpUpload&) = delete;

    // "<scheme>://<server>/<segment>/…/<last segment>", each segment percent-encoded whole (a "/" inside
    // one stays inside it). Empty when the server is not valid.
    std::string url(const std::vector<std::string>& segments) const;
    // PUTs the descriptor's content (from its current offset, size bytes) to url(segments). Success is a
    // 200, 201 or 204 reply after every byte was sent. On failure lastErrorCode/lastErrorText say why.
    // With onlyIfAbsent the request carries "If-None-Match: *": a server that honours it refuses a name
    // that already exists with 412, which fails with HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) and code 412.
    HRESULT put(int fd, std::uint64_t size, const std::vector<std::string>& segments, bool onlyIfAbsent = false);
    // Makes the running or next call fail with E_ABORT. Async-signal-safe.
    void abort() noexcept;

    // The reply's status when it is 300 or more (or another status that is no success), else 10000 +
    // the transfer library's code; 0 after a success. Never 1 to 3.
    int lastErrorCode() const;
    // "HTTP <code> <reason>" for a status, else the library's text; never empty after a failure. Server
    // text in it is cut at 999 bytes and holds no control character.
    const std::string& lastErrorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Server text made safe for a log line: every control character becomes a blank, a byte that is not
// part of valid UTF-8 becomes "?", and the text is cut to at most maxBytes, never inside a character.
std::string cleanServerText(std::string_view text, std::size_t maxBytes);

} // namespace kf::net
