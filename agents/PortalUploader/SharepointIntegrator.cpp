/*
 * Collects the settings and files of one upload job, checks them, names the documents and hands
 * each opened file to the kit. The setters and Split methods only store values; Send then runs
 * Validate, copies the settings into the kit with applyToKit, and for each file makes the name,
 * opens the file and uploads it. Failures end up in m_errorCode and m_errorText, and m_sent keeps
 * the open files of the documents that arrived. Reset also detaches the log, so AttachLog has to
 * follow it.
 */
#include "agents/PortalUploader/SharepointIntegrator.h"

#include "agents/PortalUploader/PortalText.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "platform/core/Time.h"
#include "platform/net/FileTransfer.h"

#include <cstdio>

namespace kf::agents {

// The position is the scheme number: FormatKind answers the index, and Validate and
// MakeDocumentName branch on it, so the order must not change. The texts are compared whole and
// never expanded as templates.
const char* const kNamingSchemes[5] = {"{USER}, {seq}.{ext}", "{USER}, Y.M.D H.M.S.{ext}", "Y.M.D H.M.S.{ext}",
                                       "{prefix}, {seq}.{ext}", "CUSTOM"};

namespace {

// The largest number that fits the five digits sequenceText pads to.
constexpr std::uint64_t kMaxSequence = 99999;
constexpr std::size_t kMaxWindowsUserName = 258;
// The kit's code for a local file that cannot be opened or read: 10000 + the transfer library's read error.
constexpr int kLocalFileError = 10026;

std::string fileNameOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Pads to five digits, 42 becoming "00042"; a larger starting number is written in full, and the
// buffer holds any 64-bit value.
std::string sequenceText(std::uint64_t sequence)
{
    char text[32];
    std::snprintf(text, sizeof text, "%05llu", static_cast<unsigned long long>(sequence));
    return text;
}

// Parts are not padded: 5 March 2024, 09:07:02 gives "2024.3.5 9.7.2". Two documents named within
// one second get the same stamp, which MakeDocumentName then tells apart by a number.
std::string stampText(const kf::core::LocalTime& t)
{
    return std::to_string(t.year) + "." + std::to_string(t.month) + "." + std::to_string(t.day) + " " + std::to_string(t.hour) + "." +
           std::to_string(t.minute) + "." + std::to_string(t.second);
}

} // namespace

SharepointIntegrator::SharepointIntegrator(std::string windowsUserName, Clock clock)
    : m_windowsUserName(kf::net::cutUtf8(windowsUserName, kMaxWindowsUserName)), m_clock(std::move(clock))
{
}

SharepointIntegrator::SharepointIntegrator() : SharepointIntegrator(kf::core::userName(), [] { return std::chrono::system_clock::now(); }) {}

SharepointIntegrator::~SharepointIntegrator() = default;

// Starts a new job: without it a second Send would go through the old m_files again. The clock,
// the unique-name setting and the kit's CA file and pinned key stay as they are. Clearing m_sent
// drops the opened files, so whoever still needs SentFiles has to use them first.
void SharepointIntegrator::Reset()
{
    m_secure = m_useWia = m_addressSaidHttps = false;
    m_format.clear();
    m_sequence = 0;
    m_prefix.clear();
    m_files.clear();
    m_errorCode = 0;
    m_errorText.clear();
    m_library.clear();
    m_hostFolder.clear();
    m_serverAddress.clear();
    m_account.clear();
    m_password.clear();
    m_log = nullptr;
    m_jobLogName.clear();
    m_verbose = false;
    m_usedNames.clear();
    m_sent.clear();
}

// Answers false in every case, so a check can record its error and leave in one return statement.
bool SharepointIntegrator::fail(int code, std::string text)
{
    m_errorCode = code;
    m_errorText = std::move(text);
    return false;
}

bool SharepointIntegrator::SplitUrl(std::string_view address)
{
    if (address.empty()) return fail(10, portalText(1045));
    m_addressSaidHttps = kf::core::startsWithNoCase(address, "https://");
    if (m_addressSaidHttps) address.remove_prefix(8);
    else if (kf::core::startsWithNoCase(address, "http://")) address.remove_prefix(7);
    while (address.starts_with("/")) address.remove_prefix(1);
    m_serverAddress = std::string(address);
    if (!m_serverAddress.empty() && !m_serverAddress.ends_with("/")) m_serverAddress += '/';
    return true;
}

// "/Docs/in/2024" gives the library "Docs" and the host folder "in/2024/"; "Docs/" gives the
// library alone. A lone "/" is accepted here but leaves the library empty, which Validate refuses.
bool SharepointIntegrator::SplitFolder(std::string_view folder)
{
    if (folder.empty()) return fail(10, portalText(1044));
    if (folder.starts_with("/")) folder.remove_prefix(1);
    const auto slash = folder.find('/');
    m_hostFolder.clear();
    if (slash == std::string_view::npos) {
        m_library = std::string(folder);
    } else if (slash + 1 == folder.size()) {
        m_library = std::string(folder.substr(0, slash));
    } else {
        m_library = std::string(folder.substr(0, slash));
        m_hostFolder = std::string(folder.substr(slash + 1));
        // Send and the log put the document name directly behind the folder, so the separator has
        // to be part of it.
        if (!m_hostFolder.ends_with("/")) m_hostFolder += '/';
    }
    return true;
}

// Only an empty path is refused here; whether the file exists and can be read shows when Send
// opens it.
bool SharepointIntegrator::AddFile(std::string path)
{
    if (path.empty()) return fail(1, portalText(108));
    m_files.push_back(std::move(path));
    return true;
}

// The log is not owned and has to outlive every later call that logs, including the kit's events
// during an upload.
void SharepointIntegrator::AttachLog(LinkLog* log, std::string jobLogName)
{
    m_log = log;
    m_jobLogName = std::move(jobLogName);
}

void SharepointIntegrator::Log(std::string_view text)
{
    if (m_log) m_log->WriteLine(m_jobLogName, text);
}

// The comparison is exact, including case and blanks; an empty scheme gives -1 as well.
int SharepointIntegrator::FormatKind(std::string_view scheme)
{
    for (int i = 0; i < 5; ++i)
        if (scheme == kNamingSchemes[i]) return i;
    return -1;
}

std::uint64_t SharepointIntegrator::NextSequence(std::uint64_t sequence)
{
    const std::uint64_t next = sequence + 1;
    // After 99999, next is 100000 and 99999 % 99999 + 1 gives 1; after 100000 the result is 2.
    // Zero is thus skipped when the numbers wrap.
    return next > kMaxSequence ? (next - 1) % kMaxSequence + 1 : next;
}

std::string SharepointIntegrator::FilterName(std::string_view localPath)
{
    std::string name = fileNameOf(localPath);
    for (char& c : name)
        if (std::string_view("\\/:;&%*~`$\"").find(c) != std::string_view::npos) c = '-';
    return name;
}

// Only the last dot counts: "a.tar.gz" gives "gz", and ".profile" gives "profile".
std::string SharepointIntegrator::Extension(std::string_view localPath)
{
    const std::string name = fileNameOf(localPath);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string SharepointIntegrator::userForNames() const
{
    // The job's account comes before the user's own name. The placeholder is not reached through
    // Send, because Validate refuses schemes 0 and 1 when both names are empty.
    std::string user = !m_account.empty() ? m_account : !m_windowsUserName.empty() ? m_windowsUserName : "-no-user-name-";
    for (char& c : user)
        if (c == '\\') c = '-';
    return user;
}

// Each call has lasting effects: it uses up a sequence number in schemes 0 and 3 and records the
// name in m_usedNames. Call it once per document, not to preview a name.
std::string SharepointIntegrator::MakeDocumentName(std::string_view localPath)
{
    const std::string ext = Extension(localPath);
    // The clock is read only when a date scheme calls this, at the moment the document is named,
    // and is cut to whole seconds.
    const auto stamp = [&] {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_clock().time_since_epoch()).count();
        return stampText(kf::core::localTimeFromUnix(seconds));
    };
    std::string name;
    switch (FormatKind(m_format)) {
    case 0:
        name = userForNames() + ", " + sequenceText(m_sequence) + "." + ext;
        m_sequence = NextSequence(m_sequence);
        break;
    case 1: name = userForNames() + ", " + stamp() + "." + ext; break;
    case 2: name = stamp() + "." + ext; break;
    case 3:
        name = m_prefix + ", " + sequenceText(m_sequence) + "." + ext;
        m_sequence = NextSequence(m_sequence);
        break;
    case 4: name = FilterName(localPath); break;
    default: return {};
    }
    // A second document of one name would replace the first: a repeat gets a number before its extension.
    if (!m_usedNames.insert(name).second) {
        // Splitting at the last dot keeps the dots of a date stamp in the stem: "2024.3.5
        // 9.7.2.pdf" becomes "2024.3.5 9.7.2 (2).pdf".
        const auto dot = name.rfind('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string tail = dot == std::string::npos ? std::string() : name.substr(dot);
        std::string repeat;
        // The insert both tests and reserves the candidate. If " (2)" is already in the set it
        // fails and the loop tries " (3)", ending at the first unused number.
        for (int n = 2; !m_usedNames.insert(repeat = stem + " (" + std::to_string(n) + ")" + tail).second; ++n) {}
        Log("==> Document name <" + name + "> is already used in this job; sending as <" + repeat + ">");
        name = repeat;
    }
    if (m_verbose) Log("Host File Name is <" + name + ">");
    return name;
}

// The parameters are logged before any check, so a refused verbose job still shows what it was
// given. Send sets m_verbose before calling this.
bool SharepointIntegrator::Validate()
{
    if (m_verbose) {
        Log(portalText(1046));
        Log("==>m_SharePointServerURL: <" + m_serverAddress + ">");
        Log("==>m_HostLibraryName: <" + m_library + ">");
        Log("==>FormatString: <" + m_format + ">");
        Log("==>m_FilesToSend.GetSize(): <" + std::to_string(m_files.size()) + ">");
        Log("==>FilePrefix: <" + m_prefix + ">");
        Log(portalText(1047));
        Log("==>UserName: <" + m_account + ">");
        // Nothing of the password is ever logged, not even its length.
        Log(portalText(1048, {std::string(m_password.empty() ? "empty" : "set")}));
        Log(portalText(1049, {portalText(UsesHttps() ? 1051 : 1052)}));
        Log(portalText(1050, {portalText(m_useWia ? 1051 : 1052)}));
        Log("==>m_HostFolder: <" + m_hostFolder + ">");
    }
    const auto check = [&](bool failed, unsigned text) {
        if (failed) Log(portalText(text));
        return !failed;
    };
    if (!check(m_serverAddress.empty(), 1053)) return false;
    // HasValidServer looks at the kit's URL, so the URL has to be set before the check, ahead of
    // applyToKit.
    m_documents.SetURL(std::string(UsesHttps() ? "https://" : "http://") + m_serverAddress);
    if (!m_documents.HasValidServer()) {
        Log("Invalid URL");
        return false;
    }
    const int kind = FormatKind(m_format);
    // The && chain stops at the first failure, so one reason is logged. The empty scheme is tested
    // before the unknown one because both have kind -1. Scheme 3 needs a prefix, schemes 0 and 1
    // need some user name, and only Basic authentication needs both account and password.
    return check(m_library.empty(), 1054) && check(m_format.empty(), 1055) && check(m_files.empty(), 1056) &&
           check(kind == -1, 1057) && check(kind == 3 && m_prefix.empty(), 1058) &&
           check((kind == 0 || kind == 1) && m_account.empty() && m_windowsUserName.empty(), 1059) &&
           check(!m_useWia && (m_account.empty() || m_password.empty()), 1060);
}

// The CA file and pinned key are missing here because their setters write straight into the kit.
void SharepointIntegrator::applyToKit()
{
    m_documents.SetURL(std::string(UsesHttps() ? "https://" : "http://") + m_serverAddress);
    m_documents.SetAuthScheme(m_useWia ? SPDocuments::kAuthIntegrated : SPDocuments::kAuthBasic);
    m_documents.SetUser(m_account);
    m_documents.SetPassword(m_password);
    m_documents.SetDocumentLibrary(m_library);
}

// Copies the settings into the kit first, so the answer follows setters called since the last use.
// It does not run Validate; a bad server part gives an empty text.
std::string SharepointIntegrator::DocumentUrl(std::string_view name)
{
    applyToKit();
    return m_documents.DocumentUrl(m_hostFolder, name);
}

bool SharepointIntegrator::Send(bool verbose)
{
    m_errorCode = 0;
    m_verbose = verbose;
    if (!Validate()) return fail(2, portalText(1043));
    applyToKit();
    if (m_verbose) Log(portalText(1029));
    Log(portalText(UsesHttps() ? 1030 : 1031));
    if (m_verbose) Log(portalText(1032, {m_documents.URL()}));
    Log(portalText(m_useWia ? 1033 : 1034));
    // Logged without verbose logging too, since Basic authentication only encodes the credentials
    // and plain HTTP does not hide them.
    if (!UsesHttps() && !m_useWia)
        Log("Warning: the account and password of this job go to the server unencrypted (HTTP with Basic authentication).");
    if (m_verbose) Log(m_documents.User().empty() ? portalText(1036) : portalText(1035, {m_documents.User()}));
    if (m_verbose) Log(portalText(m_documents.HasPassword() ? 1037 : 1038));
    if (m_verbose) Log(portalText(1039, {m_documents.DocumentLibrary()}));
    // Attaches this object as the kit's owner; it must precede the first upload, or the TLS lines
    // of the connection would have no log to go to.
    m_documents.LogKitVersion(this);

    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const std::string& path = m_files[i];
        // The name is made before the file is opened, so a file that cannot be read has already
        // used its sequence number.
        const std::string name = MakeDocumentName(path);
        std::string documentName = m_hostFolder + name;
        if (m_verbose) Log(portalText(1041, {path, documentName}));
        std::unique_ptr<kf::core::OwnedInputFile> file;
        int result = 0;
        std::string text;
        try {
            file = std::make_unique<kf::core::OwnedInputFile>(path);
            // Upload does not report a name, so the wanted one is preset; the comparison below
            // then holds only if UploadAsNew stored under another. UploadAsNew empties it on
            // failure, hence the test of result first.
            std::string storedName = name;
            result = m_checksUniqueNames ? m_documents.UploadAsNew(file->descriptor(), file->size(), m_hostFolder, name, storedName)
                                         : m_documents.Upload(file->descriptor(), file->size(), m_hostFolder, name);
            text = m_documents.LastErrorText();
            if (result == 0 && storedName != name) {
                Log("The name \"" + name + "\" is taken at the server: file " + std::to_string(i + 1) + " was stored as \"" +
                    storedName + "\".");
                // The success line below then shows the name the document really has at the
                // server.
                documentName = m_hostFolder + storedName;
            }
        } catch (const kf::core::HResultError& error) {
            result = kLocalFileError;
            text = "The local file " + path + " cannot be read: " + error.what();
        }
        if (result == 0) {
            Log(portalText(1042, {static_cast<std::int64_t>(i + 1), documentName}));
            // The open file moves into m_sent only after its upload succeeded; a failed one is
            // closed with its pointer at the end of the pass.
            m_sent.push_back(std::move(file));
            continue;
        }
        m_errorCode = result;
        if (!text.empty()) {
            m_errorText = text;
            break;
        }
    }
    // The code is cleared only at the start of Send, so one failed file makes the whole call
    // answer false, while the files sent before it stay in m_sent.
    return m_errorCode == 0;
}

} // namespace kf::agents
