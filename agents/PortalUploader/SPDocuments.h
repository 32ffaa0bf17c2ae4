#pragma once
// SPDocuments: the document library kit of the SharePoint agent: properties set by the upload class, one
// upload call per document, and the events it raises during an upload (the server's certificate, status
// texts). Underneath, one HTTP(S) session of platform/net for the whole job: each document is one PUT of
// its open file to "<URL><library>/<host folder><name>", nothing else is ever sent.
#include "platform/net/HttpUpload.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kf::agents {

class SharepointIntegrator;

class SPDocuments {
public:
    // The authentication scheme values of the scheme property.
    static constexpr int kAuthBasic = 0;
    static constexpr int kAuthIntegrated = 4;

    SPDocuments();
    ~SPDocuments();
    SPDocuments(const SPDocuments&) = delete;
    SPDocuments& operator=(const SPDocuments&) = delete;

    // Properties; a change takes effect at the next upload's session (one session per job in practice).
    void SetURL(std::string url) { m_url = std::move(url); }               // "http(s)://<server>/<site path>/"
    const std::string& URL() const { return m_url; }
    void SetAuthScheme(int scheme) { m_authScheme = scheme; }
    int AuthScheme() const { return m_authScheme; }
    void SetUser(std::string user) { m_user = std::move(user); }
    const std::string& User() const { return m_user; }
    void SetPassword(std::string password) { m_password = std::move(password); }
    bool HasPassword() const { return !m_password.empty(); }
    void SetDocumentLibrary(std::string library) { m_library = std::move(library); }
    const std::string& DocumentLibrary() const { return m_library; }
    void SetCAFile(std::string file) { m_caFile = std::move(file); }
    void SetPinnedKey(std::string pin) { m_pinnedKey = std::move(pin); }
    static std::string Version();

    // Whether the URL's server part is a host name or address with an optional port, and nothing else.
    bool HasValidServer() const;
    // The address a document goes to: the URL, the library, the host folder's segments and the name,
    // each segment percent-encoded (the name is one segment). Empty when the URL is not valid.
    std::string DocumentUrl(std::string_view hostFolder, std::string_view name) const;
    // Uploads the open file (size bytes from its start) as the document. 0, or the error code (never 1
    // to 3) with LastErrorText set.
    int Upload(int fd, std::uint64_t size, std::string_view hostFolder, std::string_view name);
    // Uploads the document under the first of name, "<stem>_2<ext>", "<stem>_3<ext>" … (at most
    // kNameAttempts names) that the server does not refuse as taken; each try asks the server to store
    // the document only where no document of that name exists. usedName: the name stored under. A server
    // that ignores the condition replaces a document of the name, as Upload does.
    int UploadAsNew(int fd, std::uint64_t size, std::string_view hostFolder, std::string_view name, std::string& usedName);
    static constexpr int kNameAttempts = 100;
    const std::string& LastErrorText() const { return m_lastErrorText; }

    // Attaches the upload class whose log the events write to; logs the kit version with verbose logging.
    void LogKitVersion(SharepointIntegrator* owner);

private:
    // The server's certificate passed verification (it is never accepted otherwise).
    void FireSSLServerAuthentication(std::string_view encoded, std::size_t size, std::string_view subject, std::string_view issuer);
    void LogSslStatus(std::string_view message);
    std::vector<std::string> segments(std::string_view hostFolder, std::string_view name) const;
    kf::net::HttpEndpoint endpoint() const;
    int put(int fd, std::uint64_t size, std::string_view hostFolder, std::string_view name, bool onlyIfAbsent);

    std::string m_url, m_user, m_password, m_library, m_caFile, m_pinnedKey;
    int m_authScheme = kAuthBasic;
    bool m_nameTaken = false; // the last put was refused because its name exists
    std::string m_lastErrorText;
    SharepointIntegrator* m_owner = nullptr;
    std::unique_ptr<kf::net::HttpUpload> m_session;
};

} // namespace kf::agents
