// The peer as the session verified it: the SSH host key checked against known_hosts (refused with the
// reason when it is unknown or changed), and the FTPS server's accepted certificate reported to the hooks.
#include "platform/net/detail/FileTransferSession.h"

#include "platform/core/Text.h"
#include "platform/crypto/Base64.h"
#include "platform/net/detail/SshKeys.h"

namespace kf::net {

int FileTransfer::Impl::checkHostKey(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* self)
{
    auto& impl = *static_cast<Impl*>(self);
    // The offered key comes raw with its length; a zero length means base64 text.
    std::string key;
    if (found && found->key) key = found->len ? kf::crypto::base64Encode(std::string_view(found->key, found->len)) : std::string(found->key);
    const std::string fingerprint = detail::keyFingerprint(key);
    const std::string algorithm = found ? detail::keyAlgorithm(found->keytype) : "unknown";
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

} // namespace kf::net
