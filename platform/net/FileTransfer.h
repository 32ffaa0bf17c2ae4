#pragma once
// FileTransfer: one upload session to an FTP, FTPS (explicit TLS) or SFTP server, for one job: the
// connection is opened and verified once, then every file goes over it.
//
// Peers are always verified: a TLS certificate against the system store (plus an optional CA file), an
// SSH host key against ~/.ssh/known_hosts; an optional pin is checked as well (TLS) or instead (SSH).
// Addresses never hold the account or the password; the protocol trail masks the password.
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

enum class TransferProtocol { Ftp, Sftp, Ftps };

struct TransferEndpoint {
    TransferProtocol protocol = TransferProtocol::Ftp;
    std::string host;         // a host name or address; nothing else (no user, port or path)
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    // The destination folder: absolute from the server's root when it starts with "/", else relative to
    // the account's login folder. It must exist; it is never created.
    std::string folder;
    bool passive = true;      // FTP and FTPS data connections
    // FTPS: a CA file trusted besides the system store; a pin of the server's public key
    // ("sha256//<base64>"), checked on top of the certificate's verification.
    std::filesystem::path caFile;
    std::string pinnedKey;
    // FTPS: keep the data connections in the clear (only the control connection is protected).
    bool allowClearData = false;
    // SFTP: the host key's fingerprint as `ssh-keygen -lf` prints it ("SHA256:<base64>", the rest of
    // such a line is ignored). When given, it alone decides; otherwise known_hosts does.
    std::string hostKeyFingerprint;
    // SFTP: the known hosts file; empty for ~/.ssh/known_hosts. A missing file knows no host. It is
    // never written.
    std::filesystem::path knownHosts;
    // Connecting must end within connectTimeout; a transfer slower than 1 byte/s for stallTimeout, or
    // a server that does not finish a reply within stallTimeout, fails.
    std::chrono::seconds connectTimeout{30};
    std::chrono::seconds stallTimeout{60};
};

// The sinks of a session. Each may be empty; they are called on the calling thread during the calls.
struct TransferHooks {
    std::function<void(std::string_view line)> trail;       // protocol lines, both directions, masked
    std::function<void(std::string_view text)> information; // connection, TLS and SSH status texts
    // SFTP: the host key was verified against known_hosts or the pin.
    std::function<void(std::string_view key, std::string_view fingerprint, std::string_view algorithm)> hostKeyAccepted;
    std::function<void(std::uint64_t sent, std::uint64_t total)> progress;
    // FTPS: the server's certificate passed verification (its encoded size, subject and issuer).
    std::function<void(std::size_t size, std::string_view subject, std::string_view issuer)> certificateAccepted;
};

class FileTransfer {
public:
    FileTransfer(TransferEndpoint endpoint, TransferHooks hooks);
    ~FileTransfer();
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    // Connects, verifies the peer, logs on and enters the folder, moving no file. On failure the
    // lastErrorCode/lastErrorText describe it.
    HRESULT connect();
    // Uploads the open file descriptor's content (from its current offset to its end, size bytes) as
    // remoteName in the folder, replacing a file of that name. Success means the server confirmed the
    // transfer and every byte was sent. remoteName must be one name: no "/", not "." or "..".
    HRESULT upload(int fd, std::uint64_t size, std::string_view remoteName);
    // Uploads like upload() without replacing anything: a name taken in the folder (by a file, folder or
    // link) gives way to the next free one, "<stem>_2<ext>", "<stem>_3<ext>" ...; usedName is the name the
    // file was stored under. SFTP stores under a companion name and renames it into place (a rename never
    // replaces there), so a name taken meanwhile is never overwritten. The folder is listed once a
    // session; the session keeps the names it stored. FTP has no store that refuses to replace: the name is
    // chosen from those names and asked of the server (its size) just before the store (a server that
    // cannot tell lists the folder again), and this user's uploads choose their names one at a time
    // (waiting at most two minutes for another); another client's file that appears between that question
    // and the store is replaced.
    HRESULT uploadAsNew(int fd, std::uint64_t size, std::string_view remoteName, std::string& usedName);
    // Makes the running or next call fail with E_ABORT. Async-signal-safe.
    void abort() noexcept;

    // The server's last error reply code (530, 550 ...), else 10000 + the transfer library's code; 0
    // after a success.
    int lastErrorCode() const;
    // The library's error text naming the cause; empty after a success.
    const std::string& lastErrorText() const;
    // Whether the last failure was the folder's: missing, or not to be entered.
    bool lastFailureIsFolder() const;

    // The address of the folder as this session uses it (never holds the account or password).
    std::string folderUrl() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The protocol trail's masking rule: a line holding a secret is replaced by its masked form ("PASS "
// anywhere in the line gives "PASS ******"; the HTTP headers Authorization, Proxy-Authorization, Cookie
// and Set-Cookie, in any letter case, give "<name>: ******"; "AUTH PLAIN <response>" gives "AUTH PLAIN
// ******"). Other lines come back as they are.
std::string maskTrailLine(std::string_view line);
// The n-th name tried for a file called name: name itself for 1, else "<stem>_<n><ext>" (the extension from
// the last dot; a leading dot starts no extension).
std::string numberedName(std::string_view name, int n);
// text cut to at most maxBytes bytes, never inside a UTF-8 sequence.
std::string cutUtf8(std::string_view text, std::size_t maxBytes);

} // namespace kf::net
