#pragma once
// Mail through an SMTP server: one message, with attachments sent from open file descriptors, to one
// or more recipients, in one session.
//
// The server is always verified when the session is protected: its certificate against the system
// store (plus an optional CA file) and an optional public key pin on top. The account never appears
// in an address; the protocol trail masks every secret and never carries the message itself.
//
// Not thread-safe, except abort(), which any thread (and a signal handler) may call.
#include "platform/core/HResult.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kf::net {

enum class MailSecurity {
    Clear,       // no TLS: log-on and message travel in the clear
    StartTls,    // STARTTLS is required; a server that does not offer it fails before anything is sent
    ImplicitTls, // TLS from the first byte (port 465)
};

struct MailServer {
    std::string host;         // a DNS name or an IP literal; nothing else
    std::uint16_t port = 25;
    MailSecurity security = MailSecurity::StartTls;
    std::string user;
    std::string password;
    // Log on with the session's Kerberos ticket (SASL GSSAPI) instead of the password; never falls back.
    bool useKerberos = false;
    // Send the first log-on step with the AUTH command (RFC 4954) rather than after a 334 prompt.
    bool saslInitialResponse = true;
    std::filesystem::path caFile; // trusted besides the system store
    std::string pinnedKey;        // "sha256//<base64>" of the server's public key, checked on top
    // Connecting and each reply must come within replyTimeout; the message body fails when slower than
    // 1 byte/s for stallTimeout.
    std::chrono::seconds replyTimeout{15};
    std::chrono::seconds stallTimeout{60};
};

struct MailEnvelope {
    std::string from;                    // the sender's address only ("a@b"), for MAIL FROM
    std::vector<std::string> recipients; // addresses only, one RCPT each
};

struct MailAttachment {
    int fd = -1;             // read from its current offset
    std::uint64_t size = 0;  // exactly this many bytes; a file that ends sooner or goes on aborts the send
    std::string name;        // the file name shown to the recipient (UTF-8)
};

struct MailMessage {
    std::string fromHeader;  // the From header as the user wrote it ("Name <a@b>" or "a@b")
    std::string toHeader;    // the To header
    std::string subject;     // UTF-8; encoded when it is not ASCII
    std::string text;        // UTF-8 body text
    std::vector<MailAttachment> attachments;
};

// The sinks of a session; each may be empty. Called on the calling thread during sendMail.
struct MailHooks {
    // Protocol lines (fromServer: a reply, else a command), masked; never the message.
    std::function<void(bool fromServer, std::string_view line)> trail;
    std::function<void(std::string_view text)> information; // connection and TLS status texts
    // Greeting, TLS and log-on are done: the envelope is about to be sent.
    std::function<void()> connected;
    // The server's certificate passed verification (its encoded size, subject and issuer).
    std::function<void(std::size_t size, std::string_view subject, std::string_view issuer)> certificateAccepted;
};

class MailSession {
public:
    MailSession(MailServer server, MailHooks hooks);
    ~MailSession();
    MailSession(const MailSession&) = delete;
    MailSession& operator=(const MailSession&) = delete;

    // Makes the running or next send fail with E_ABORT. Async-signal-safe.
    void abort() noexcept;
    // The server's last error reply code (535, 550 ...), else 10000 + the transfer library's code; 0
    // after a success.
    int lastErrorCode() const;
    // The cause, naming the server; empty after a success.
    const std::string& lastErrorText() const;

    struct Impl;

private:
    friend HRESULT sendMail(MailSession& session, const MailEnvelope& envelope, const MailMessage& message);
    std::unique_ptr<Impl> m_impl;
};

// Sends one message. S_OK only when the server accepted the whole message (its reply to the final
// dot); a missing reply is a failure, so a resend may duplicate a message but never lose one.
HRESULT sendMail(MailSession& session, const MailEnvelope& envelope, const MailMessage& message);

// Whether text is a DNS host name or an IPv4 or IPv6 literal.
bool isMailHost(std::string_view text);

} // namespace kf::net
