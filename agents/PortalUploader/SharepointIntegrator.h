#pragma once
// SharepointIntegrator: the upload class of the SharePoint agent. It takes the job's settings and files,
// checks them, names every document by the configured scheme and sends the documents one after the other
// through its SPDocuments kit, stopping at the first failure.
//
// Every file is opened once, before it is sent (no link, a regular file of this user's); the opened files
// of the documents sent stay with the object, so that only they are deleted, and only while their names
// still lead to them.
#include "agents/PortalUploader/SPDocuments.h"
#include "shared/LinkLog.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kf::core {
class OwnedInputFile;
}

namespace kf::agents {

// The scheme texts of sp_FType 0 to 4.
extern const char* const kNamingSchemes[5];

class SharepointIntegrator {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // windowsUserName: the current user's name (at most 258 characters are kept); clock: the time of the
    // date schemes.
    SharepointIntegrator(std::string windowsUserName, Clock clock);
    SharepointIntegrator();
    ~SharepointIntegrator();

    // Empties every field but the kit and the user's name.
    void Reset();
    // The server address: "http://" or "https://" (any case) and then leading "/" removed, "/" appended.
    // An address that said https is never sent over http. Empty: error 10 and false.
    bool SplitUrl(std::string_view address);
    // The library and host folder: one leading "/" removed; the text before the first "/" is the
    // library, the rest (ending with "/") the host folder. Empty: error 10 and false.
    bool SplitFolder(std::string_view folder);
    // Appends a file to send; an empty path: error 1 and false.
    bool AddFile(std::string path);
    void AttachLog(LinkLog* log, std::string jobLogName);
    // Writes the text to the attached log; nothing without one.
    void Log(std::string_view text);
    // Logs the parameters (verbose) and checks them; logs the first failing check and answers false.
    bool Validate();
    // Sends every file in order; false with the error code and text of the upload that stopped the loop.
    bool Send(bool verbose);
    // The document name of a local file by the scheme (advancing the sequence for schemes 0 and 3),
    // without the host folder; a name already used in this job gets " (2)", " (3)" … before its
    // extension. Empty for an unknown scheme.
    std::string MakeDocumentName(std::string_view localPath);
    // 0 to 4 for the scheme texts, else -1.
    static int FormatKind(std::string_view scheme);
    // The number after sequence: one more, and a number above 99999 wraps into 1 to 99999.
    static std::uint64_t NextSequence(std::uint64_t sequence);
    // The file's name (after its last "/") with each of \ / : ; & % * ~ ` $ " replaced by "-".
    static std::string FilterName(std::string_view localPath);
    // The text after the last "." of the file's name (after its last "/"); empty when it has none.
    static std::string Extension(std::string_view localPath);
    int GetErrorCode() const { return m_errorCode; }
    std::string GetErrorText() const { return m_errorCode ? m_errorText : std::string(); }

    // The job's settings.
    void SetSecure(bool secure) { m_secure = secure; }
    void SetUseWia(bool useWia) { m_useWia = useWia; }
    void SetFormat(std::string scheme) { m_format = std::move(scheme); }
    void SetSequence(std::uint64_t sequence) { m_sequence = sequence; }
    void SetPrefix(std::string prefix) { m_prefix = std::move(prefix); }
    void SetAccount(std::string account) { m_account = std::move(account); }
    void SetPassword(std::string password) { m_password = std::move(password); }
    void SetCAFile(std::string file) { m_documents.SetCAFile(std::move(file)); }
    void SetPinnedKey(std::string pin) { m_documents.SetPinnedKey(std::move(pin)); }
    // While unique names are checked (the default), a name taken at the server gives way to the next
    // free one; otherwise the document replaces the one of its name.
    void SetChecksUniqueNames(bool checks) { m_checksUniqueNames = checks; }
    bool IsVerbose() const { return m_verbose; }

    const std::string& ServerAddress() const { return m_serverAddress; }
    const std::string& Library() const { return m_library; }
    const std::string& HostFolder() const { return m_hostFolder; }
    // The scheme the documents go over: https when asked for, or when the address said so.
    bool UsesHttps() const { return m_secure || m_addressSaidHttps; }
    // The address a document of that name goes to with the current settings.
    std::string DocumentUrl(std::string_view name);
    // The opened files of the documents sent, in order.
    const std::vector<std::unique_ptr<kf::core::OwnedInputFile>>& SentFiles() const { return m_sent; }

private:
    void applyToKit();
    bool fail(int code, std::string text);
    std::string userForNames() const;

    SPDocuments m_documents;
    bool m_secure = false;
    bool m_useWia = false;
    bool m_checksUniqueNames = true;
    bool m_addressSaidHttps = false;
    std::string m_format;
    std::uint64_t m_sequence = 0;
    std::string m_prefix;
    std::vector<std::string> m_files;
    int m_errorCode = 0;
    std::string m_errorText;
    std::string m_library;
    std::string m_hostFolder;
    std::string m_serverAddress;
    std::string m_account;
    std::string m_password;
    LinkLog* m_log = nullptr;
    std::string m_jobLogName;
    bool m_verbose = false;
    std::string m_windowsUserName;
    Clock m_clock;
    std::set<std::string> m_usedNames;
    std::vector<std::unique_ptr<kf::core::OwnedInputFile>> m_sent;
};

} // namespace kf::agents
