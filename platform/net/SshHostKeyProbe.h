#pragma once
// probeSshHostKey: asks an SSH server for its host key without logging on. The connection goes as far as
// the key exchange; the key offered is kept and refused, so the session ends before any user name or
// credential could be sent. What the caller does with the key (show it to the user, store its
// fingerprint) is the caller's choice; known_hosts is read, never written.
#include "platform/core/HResult.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kf::net {

// How the offered key stands in known_hosts.
enum class KnownHostStatus { Listed, Differs, NotListed };

struct SshHostKey {
    std::string type;        // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2" ...
    std::string fingerprint; // "SHA256:<base64>", as ssh-keygen -lf prints it
    KnownHostStatus knownHosts = KnownHostStatus::NotListed;
};

struct SshProbeOptions {
    // Empty: ~/.ssh/known_hosts. A missing file lists no host.
    std::filesystem::path knownHosts;
    std::chrono::seconds timeout{20};
    // Set by another thread to end the probe early (E_ABORT).
    const std::atomic<bool>* abort = nullptr;
};

// The host key of the SSH server at host:port. Throws HResultError with a text naming the cause when no
// key was offered: the host cannot be found or reached, nothing answers, the peer is no SSH server, the
// time ran out, or the probe was aborted (E_ABORT).
SshHostKey probeSshHostKey(std::string_view host, std::uint16_t port, const SshProbeOptions& options = {});

} // namespace kf::net
