/*
 * Learns an SSH server's host key by starting an SFTP session with libcurl and stopping it at the
 * key check. probeSshHostKey validates the host and port, sets up the session and runs it; during
 * the run keptAndRefused stores the key in a Probe and rejects it. The transfer is thus expected
 * to fail, and a key in the Probe, not libcurl's result, means success.
 */
#include "platform/net/SshHostKeyProbe.h"

#include "platform/crypto/Base64.h"
#include "platform/net/detail/Curl.h"
#include "platform/net/detail/SshKeys.h"

#include <cstdlib>
#include <memory>
#include <optional>

namespace kf::net {

namespace {

// The host is pasted into a URL, so characters with a meaning there, such as "/", "@" and ":",
// must not pass. This also excludes IPv6 literals.
bool isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Links the callbacks to probeSshHostKey; key stays empty until the server has offered one.
struct Probe {
    std::optional<SshHostKey> key;
    const std::atomic<bool>* abort = nullptr;
    std::string error;
};

int keptAndRefused(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* data)
{
    auto& probe = *static_cast<Probe*>(data);
    if (found && found->key) {
        // A length of 0 means that libcurl passes the key as null-terminated base64 text;
        // otherwise it is raw bytes, encoded here so that keyFingerprint gets the same form in
        // both cases.
        const std::string key = found->len ? kf::crypto::base64Encode(std::string_view(found->key, found->len)) : std::string(found->key);
        SshHostKey offered;
        offered.type = detail::keyAlgorithm(found->keytype);
        offered.fingerprint = detail::keyFingerprint(key);
        // Any result other than a match or a mismatch counts as NotListed.
        offered.knownHosts = match == CURLKHMATCH_OK         ? KnownHostStatus::Listed
                             : match == CURLKHMATCH_MISMATCH ? KnownHostStatus::Differs
                                                             : KnownHostStatus::NotListed;
        probe.key = std::move(offered);
    }
    // Every key is refused: the session ends here, before authentication.
    return CURLKHSTAT_REJECT;
}

int progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& probe = *static_cast<Probe*>(data);
    return probe.abort && probe.abort->load() ? 1 : 0;
}

} // namespace

SshHostKey probeSshHostKey(std::string_view host, std::uint16_t port, const SshProbeOptions& options)
{
    if (host.empty() || host.size() > 253)
        throw kf::core::HResultError(E_INVALIDARG, "\"" + std::string(host) + "\" is not a host name.");
    for (char c : host)
        if (!isHostCharacter(c)) throw kf::core::HResultError(E_INVALIDARG, "\"" + std::string(host) + "\" is not a host name.");
    if (port == 0) throw kf::core::HResultError(E_INVALIDARG, "The port 0 is not a server port.");

    std::filesystem::path knownHosts = options.knownHosts;
    // Without a usable HOME the path leads below /nonexistent, so that no relative path is
    // searched by accident.
    if (knownHosts.empty()) {
        const char* home = std::getenv("HOME");
        knownHosts = std::filesystem::path(home && *home ? home : "/nonexistent") / ".ssh" / "known_hosts";
    }

    // Declared before the handle and so destroyed after it: the library must outlast its sessions.
    const detail::CurlLibrary library;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw kf::core::HResultError(E_OUTOFMEMORY, "The transfer library could not start a session.");
    Probe probe;
    probe.abort = options.abort;
    char errorText[CURL_ERROR_SIZE] = {};
    const std::string url = "sftp://" + std::string(host) + ":" + std::to_string(port) + "/";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "sftp");
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // No key pair, and password only: nothing is offered from the user's own keys or agent either.
    curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD));
    // libcurl calls the key function only when a known_hosts path is set, so this is needed even
    // if the file is missing.
    curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, knownHosts.c_str());
    curl_easy_setopt(c, CURLOPT_SSH_KEYFUNCTION, &keptAndRefused);
    curl_easy_setopt(c, CURLOPT_SSH_KEYDATA, &probe);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &probe);
    const CURLcode result = curl_easy_perform(c);
    // Must come before the result is looked at, because refusing the key makes the transfer report
    // an error even when the probe succeeded.
    if (probe.key) return *probe.key;
    if (result == CURLE_ABORTED_BY_CALLBACK) throw kf::core::HResultError(E_ABORT, "The check was cancelled.");
    std::string cause = *errorText ? errorText : curl_easy_strerror(result);
    throw kf::core::HResultError(detail::toHResult(result), "No host key from " + std::string(host) + ":" +
                                                                std::to_string(port) + ": " + cause);
}

} // namespace kf::net
