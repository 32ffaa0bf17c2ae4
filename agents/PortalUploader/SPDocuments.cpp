/*
 * Turns an address, a library, a folder and a name into one HTTP PUT per document and answers with
 * a code, leaving the matching text in m_lastErrorText. Upload and UploadAsNew both go through
 * put, which makes the HTTP session for the first document and reuses it for later ones. The
 * session's hooks pass TLS and certificate messages to the owner attached by LogKitVersion, so
 * that call has to come before the first upload for them to be logged. Server, account and
 * certificate settings are read when the session is made, while the path is built anew for each
 * document.
 */
#include "agents/PortalUploader/SPDocuments.h"

#include "agents/PortalUploader/SharepointIntegrator.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/net/FileTransfer.h"

#include <unistd.h>

namespace kf::agents {
namespace {

struct SplitAddress {
    bool secure = false;
    std::string server;                // "<host>[:<port>]"
    std::vector<std::string> sitePath; // the segments after the server
};

SplitAddress splitAddress(std::string_view url)
{
    SplitAddress split;
    if (url.starts_with("https://")) {
        split.secure = true;
        url.remove_prefix(8);
    } else if (url.starts_with("http://")) {
        url.remove_prefix(7);
    }
    const auto slash = url.find('/');
    // Without a slash find answers npos, and substr then takes the whole rest as the server.
    split.server = std::string(url.substr(0, slash));
    if (slash != std::string_view::npos)
        for (const auto& segment : kf::core::split(url.substr(slash + 1), '/'))
            if (!segment.empty()) split.sitePath.push_back(segment);
    return split;
}

// Whether a status text of the session is about its TLS connection (the handshake, the protocol, the
// server's certificate and its verification); the per-request texts stay out of the job log.
bool isTlsStatus(std::string_view text)
{
    static constexpr std::string_view kMarkers[] = {"SSL", "TLS", "ALPN", "certificate", "subject:", "issuer:", "start date:",
                                                    "expire date:", "subjectAltName:", "CAfile:", "CApath:", "verify locations"};
    // The search is case-sensitive and accepts a marker anywhere in the text, so a new marker must
    // be spelled as the session writes it.
    for (const auto marker : kMarkers)
        if (text.find(marker) != std::string_view::npos) return true;
    return false;
}

} // namespace

SPDocuments::SPDocuments() = default;
SPDocuments::~SPDocuments() = default;

std::string SPDocuments::Version() { return "4.0 (HTTP PUT over libcurl)"; }

bool SPDocuments::HasValidServer() const { return kf::net::parseHttpServer(splitAddress(m_url).server).has_value(); }

// Empty pieces are dropped, so the "/" that ends a host folder adds no segment: site path
// "sites/a", library "Docs", folder "in/2024/" and name "x.pdf" give sites, a, Docs, in, 2024,
// x.pdf. Library and name are added unsplit.
std::vector<std::string> SPDocuments::segments(std::string_view hostFolder, std::string_view name) const
{
    std::vector<std::string> all = splitAddress(m_url).sitePath;
    all.push_back(m_library);
    for (const auto& segment : kf::core::split(hostFolder, '/'))
        if (!segment.empty()) all.push_back(segment);
    all.emplace_back(name);
    return all;
}

kf::net::HttpEndpoint SPDocuments::endpoint() const
{
    const SplitAddress split = splitAddress(m_url);
    kf::net::HttpEndpoint e;
    e.secure = split.secure;
    // A server part that does not parse becomes a default HttpServer here, so the check has to
    // come earlier: DocumentUrl makes it itself, and the upload class makes it in Validate before
    // sending.
    e.server = kf::net::parseHttpServer(split.server).value_or(kf::net::HttpServer{});
    e.user = m_user;
    e.password = m_password;
    e.authentication = m_authScheme == kAuthIntegrated ? kf::net::HttpAuthentication::Integrated : kf::net::HttpAuthentication::Basic;
    e.caFile = m_caFile;
    e.pinnedKey = m_pinnedKey;
    return e;
}

std::string SPDocuments::DocumentUrl(std::string_view hostFolder, std::string_view name) const
{
    if (!HasValidServer()) return {};
    // A temporary session without hooks builds the address; m_session is neither used nor created.
    return kf::net::HttpUpload(endpoint(), {}).url(segments(hostFolder, name));
}

int SPDocuments::Upload(int fd, std::uint64_t size, std::string_view hostFolder, std::string_view name)
{
    return put(fd, size, hostFolder, name, false);
}

int SPDocuments::UploadAsNew(int fd, std::uint64_t size, std::string_view hostFolder, std::string_view name, std::string& usedName)
{
    usedName.clear();
    for (int n = 1; n <= kNameAttempts; ++n) {
        const std::string candidate = kf::net::numberedName(name, n);
        const int result = put(fd, size, hostFolder, candidate, true);
        if (result == 0) usedName = candidate;
        // A success leaves m_nameTaken false too, so it returns here with usedName set. With
        // "scan.pdf" and "scan_2.pdf" taken, the third try stores "scan_3.pdf".
        if (!m_nameTaken) return result;
    }
    m_lastErrorText = "No free name for \"" + std::string(name) + "\" is left among its first " + std::to_string(kNameAttempts) +
                      " numbered names at the server.";
    // HTTP's "Precondition Failed", the status of a conditional request whose condition does not
    // hold.
    return 412;
}

int SPDocuments::put(int fd, std::uint64_t size, std::string_view hostFolder, std::string_view name, bool onlyIfAbsent)
{
    // Every try sends the document from its start.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        m_lastErrorText = "The local file cannot be read from its start.";
        return 10026; // the transfer library's "read error"
    }
    m_nameTaken = false;
    // The endpoint is captured once, here, so URL, account, CA file and pinned key must be set
    // before the first document. The hooks capture this, which is one reason the class must not be
    // copied.
    if (!m_session) {
        kf::net::HttpHooks hooks;
        // The header trail goes to the debug log only; credentials in it are masked by the layer.
        hooks.trail = [](std::string_view line) { kf::core::logDebug(line); };
        if (splitAddress(m_url).secure)
            hooks.information = [this](std::string_view text) {
                if (isTlsStatus(text)) LogSslStatus(text);
            };
        hooks.certificateAccepted = [this](std::string_view encoded, std::size_t length, std::string_view subject, std::string_view issuer) {
            FireSSLServerAuthentication(encoded, length, subject, issuer);
        };
        m_session = std::make_unique<kf::net::HttpUpload>(endpoint(), std::move(hooks));
    }
    const HRESULT hr = m_session->put(fd, size, segments(hostFolder, name), onlyIfAbsent);
    if (SUCCEEDED(hr)) {
        m_lastErrorText.clear();
        return 0;
    }
    m_lastErrorText = m_session->lastErrorText();
    // Tells a taken name from other refusals so that UploadAsNew can go on to the next number. The
    // caller gets the session's own error code, not hr.
    m_nameTaken = hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    return m_session->lastErrorCode();
}

void SPDocuments::LogKitVersion(SharepointIntegrator* owner)
{
    // The owner is kept even without verbose logging, because LogSslStatus writes its lines in
    // either mode; only the version line and the certificate block depend on it.
    m_owner = owner;
    if (m_owner && m_owner->IsVerbose()) m_owner->Log("* * * Using SPDocuments VERSION: " + Version() + " * * *");
}

void SPDocuments::FireSSLServerAuthentication(std::string_view encoded, std::size_t size, std::string_view subject, std::string_view issuer)
{
    if (!m_owner || !m_owner->IsVerbose()) return;
    m_owner->Log("CSP_Documents::FireSSLServerAuthentication");
    // Accept and Status are fixed texts: this runs only from the session's certificateAccepted
    // hook, so there is no decision left to report.
    m_owner->Log("SPDocumentsSSLServerAuthenticationEventParams follow:\r\n"
                 "\t\t\t==> e->Accept: 1\r\n"
                 "\t\t\t==> e->CertEncoded: <" + std::string(encoded) + ">\r\n"
                 "\t\t\t==> e->CertIssuer: <" + std::string(issuer) + ">\r\n"
                 "\t\t\t==> e->CertSubject: <" + std::string(subject) + ">\r\n"
                 "\t\t\t==> e->lenCertEncoded: <" + std::to_string(size) + ">\r\n"
                 "\t\t\t==> e->Status: <verified>");
}

void SPDocuments::LogSslStatus(std::string_view message)
{
    if (m_owner) m_owner->Log("SSL Status: " + std::string(message));
}

} // namespace kf::agents
