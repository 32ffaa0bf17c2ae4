/*
 * Sends the files listed in a job file to an FTP, FTPS or SFTP server and deletes them locally
 * once the whole job has gone through. run() drives it: read the job file, load the settings, open
 * one session, upload file by file, then delete or keep. Failures are written to the agent log,
 * and the log's error state, not a local flag, decides at the end whether anything is deleted.
 * terminate() may come in from outside while run() works; the two meet only in the atomics
 * m_terminated and m_active.
 */
#include "agents/TransferAgent/TransferJob.h"

#include "interfaces/JobFile.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/net/FileTransfer.h"
#include "shared/FileNameTemplate.h"
#include "shared/JobFolder.h"

#include <vector>

namespace kf::agents {
namespace {

using kf::net::TransferProtocol;

// Every value other than 2 and 3 reads as FTP. SetUpSession() lets only 1 to 3 through, so in
// messages about a session FTP stands for 1.
const char* subsystemName(DWORD protocol)
{
    return protocol == 2 ? "SFTP" : protocol == 3 ? "FTPS" : "FTP";
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

} // namespace

TransferJob::TransferJob(AgentLog& log) : m_log(log) {}
// Defined here because destroying the session needs the complete FileTransfer type, which this
// file includes.
TransferJob::~TransferJob() = default;

void TransferJob::terminate() noexcept
{
    // The flag is set before the pointer is read, the mirror image of SetUpSession(), which stores
    // the pointer and then reads the flag. Whichever side comes first, one of them sees the other
    // and aborts the session.
    m_terminated.store(true);
    if (kf::net::FileTransfer* session = m_active.load()) session->abort();
}

// Each return of run() goes through here, so the log gets its final count and the session is
// closed on every path. The exit code is only handed through.
int TransferJob::finish(int count, int exitCode)
{
    m_log.AgentLogFinish(count, true);
    AbortSessions();
    return exitCode;
}

void TransferJob::reportCallFailure(std::string_view call)
{
    // The error is read from the session, so this must run before AbortSessions() releases it.
    // Without a session the message shows code 0 and an empty text.
    const int code = m_session ? m_session->lastErrorCode() : 0;
    const std::string text = m_session ? m_session->lastErrorText() : std::string();
    m_log.AgentMessage(std::string("The ") + subsystemName(m_settings.protocol) + " subsystem (function call " + std::string(call) +
                           ") returned the following error (" + std::to_string(code) + "): " + inQuotes(text) + ".",
                       kAgentError, false);
}

int TransferJob::run(const std::filesystem::path& jobFile)
{
    kf::links::JobFileContent content;
    std::unique_ptr<kf::core::OwnedInputFile> jobHandle;
    try {
        content = kf::links::JobFile::read(jobFile, kf::links::JobFileLayout::CountedUpload);
        jobHandle = std::make_unique<kf::core::OwnedInputFile>(jobFile);
    } catch (const kf::core::HResultError& error) {
        // ERROR_INVALID_DATA is reported as a file with unusable content, any other failure as one
        // that could not be opened. Both end the job before a session exists.
        if (error.hresult() == HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) {
            m_log.AgentMessage("Unable to retrieve scanned document. Please try your scan again.", kAgentError, false);
            m_log.AgentMessage("(Bad initial line in job file.)", kAgentError, false);
        } else {
            m_log.AgentMessage("Unable to open the job file", kAgentError, false);
        }
        return finish(0, kExitEndedEarly);
    }
    // The count the job file declares, not the length of its list; it only feeds the "n of m"
    // messages.
    m_fileCount = content.declaredCount;
    const kf::shared::HandOverFolders handOverFolders(content.files);

    // What is not delivered moves out of the temporary folder into a kept folder of the user's, which the
    // log names.
    auto keep = [&](const std::vector<std::string>& files) {
        if (const std::string text = kf::shared::keepUndeliveredAndSay(files); !text.empty())
            m_log.AgentMessage(text, kAgentInformation, false);
    };
    if (!LoadFtpSettings(content.key, m_settings, m_log)) {
        keep(content.files);
        return finish(0, kExitEndedEarly);
    }
    m_checksUniqueNames = kf::shared::checksUniqueFileNames();
    // A session the server refused (peer not verified, log-on or folder refused) is a reported error
    // like any other; only settings that name no protocol end the job before it.
    if (!SetUpSession()) {
        keep(content.files);
        return finish(0, m_session ? kExitKept : kExitEndedEarly);
    }

    // Each file is opened once; the descriptor is what gets sent and what decides the deletion.
    std::vector<std::unique_ptr<kf::core::OwnedInputFile>> sent;
    std::vector<std::string> notSent;
    int uploaded = 0;
    for (const auto& path : content.files) {
        // Checked between files; an upload already under way is stopped by the abort() in
        // terminate(). A request that arrives after the last file has gone up no longer changes
        // the outcome here.
        if (m_terminated.load()) {
            m_log.AgentMessage("The job was ended before all files were sent.", kAgentError, false);
            // Each earlier file is in exactly one of the two lists, so their sizes add up to the
            // index of the current file. With five files, two sent and one failed, the offset is
            // 3, and the fourth and fifth are added as not sent.
            notSent.insert(notSent.end(), content.files.begin() + static_cast<std::ptrdiff_t>(sent.size() + notSent.size()), content.files.end());
            break;
        }
        std::unique_ptr<kf::core::OwnedInputFile> file;
        try {
            file = std::make_unique<kf::core::OwnedInputFile>(path);
        } catch (const kf::core::HResultError& error) {
            // The low 16 bits of an HRESULT made from a Win32 error are that error: 0x80070002 is
            // logged as 2. The loop then goes on, so one unreadable file does not hold back the
            // others.
            m_log.AgentMessage(std::string("The ") + subsystemName(m_settings.protocol) +
                                   " subsystem (function call SetLocalFile(localFileName)) returned the following error (" +
                                   std::to_string(error.hresult() & 0xFFFF) + "): " + inQuotes(error.what()) + ".",
                               kAgentError, false);
            notSent.push_back(path);
            continue;
        }
        if (!UploadFile(path, *file)) {
            notSent.push_back(path);
            continue;
        }
        m_log.AgentMessage("Succeeded in sending the image to the remote server.", kAgentMilestone, false);
        ++uploaded;
        // The open file is held until the whole job is decided, because deletion below works
        // through this object and not through the path alone.
        sent.push_back(std::move(file));
    }

    // Files leave only when the whole job went through: after any reported error they all stay, so the
    // job can be sent again.
    if (m_log.hasError()) {
        m_log.AgentMessage("The job's files and the job file are kept because an error was reported.", kAgentInformation, false);
        // Only the undelivered files are moved; those already uploaded are left out of the list.
        keep(notSent);
        return finish(uploaded, kExitKept);
    }
    // Index i fits both lists only because no file was skipped: each skip logs an error, and with
    // an error the function has returned above. A new way to skip a file must log an error too, or
    // the messages would name the wrong path.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string& path = content.files[i];
        if (sent[i]->removeIfSame())
            m_log.AgentMessage("Successfully deleted image file " + inQuotes(path) + ".", kAgentInformation, false);
        else
            m_log.AgentMessage("Could not delete image file " + inQuotes(path) + ".", kAgentError, false);
    }
    // The job file goes last, after the files it lists.
    if (jobHandle->removeIfSame())
        m_log.AgentMessage("Successfully deleted job file " + inQuotes(jobFile.string()) + ".", kAgentInformation, false);
    else
        m_log.AgentMessage("Could not delete job file " + inQuotes(jobFile.string()) + ".", kAgentError, false);
    // The error state is read again because a failed deletion above logs an error, which turns the
    // result into kExitKept although all files were uploaded.
    return finish(uploaded, m_log.hasError() ? kExitKept : kExitDone);
}

bool TransferJob::SetUpSession()
{
    const DWORD protocol = m_settings.protocol;
    // Returning before m_session is set is what lets run() tell this case from a refused
    // connection and choose kExitEndedEarly.
    if (protocol < 1 || protocol > 3) {
        m_log.AgentReport("Unable to set up the file transfer session with the given parameters.", kAgentError);
        return false;
    }
    kf::net::TransferEndpoint endpoint;
    endpoint.protocol = protocol == 2 ? TransferProtocol::Sftp : protocol == 3 ? TransferProtocol::Ftps : TransferProtocol::Ftp;
    endpoint.host = m_settings.host;
    endpoint.port = m_settings.port;
    endpoint.user = m_settings.user;
    endpoint.password = m_settings.password;
    endpoint.folder = m_settings.folder;
    endpoint.passive = m_settings.passive;
    endpoint.caFile = m_settings.caFile;
    endpoint.pinnedKey = m_settings.pinnedKey;
    endpoint.allowClearData = m_settings.allowClearData;
    endpoint.hostKeyFingerprint = m_settings.hostKey;
    // Only FTPS gives this warning; the setting is passed to the endpoint for the other protocols
    // without comment.
    if (protocol == 3 && m_settings.allowClearData) {
        const std::string warning = "Warning: the data connections of this job are not encrypted (ftpAllowClearData is 1).";
        kf::core::logWarning(warning);
        m_log.AgentMessage(warning, kAgentInformation, false);
    }
    kf::net::TransferHooks hooks;
    // The hooks capture this, so the session must not outlive the job; m_session owns it and
    // AbortSessions() ends it.
    hooks.trail = [this](std::string_view line) { m_log.AgentMessage(line, kAgentInformation, false); };
    hooks.information = [this](std::string_view text) { m_log.AgentMessage(text, kAgentInformation, false); };
    hooks.hostKeyAccepted = [this](std::string_view key, std::string_view fingerprint, std::string_view algorithm) {
        m_log.AgentMessage("We are accepting host key " + inQuotes(key) + ", with fingerprint " + inQuotes(fingerprint) +
                               " (using key algorithm " + inQuotes(algorithm) + ").",
                           kAgentInformation, false);
    };
    hooks.certificateAccepted = [this](std::size_t size, std::string_view subject, std::string_view issuer) {
        m_log.AgentMessage("We are accepting an encoded certificate of size " + std::to_string(size) + ", with subject " +
                               inQuotes(subject) + " and issuer " + inQuotes(issuer) + ".",
                           kAgentInformation, false);
    };
    m_session = std::make_unique<kf::net::FileTransfer>(std::move(endpoint), std::move(hooks));
    m_active.store(m_session.get());
    // A terminate() that came before the pointer was stored found no session to abort, so its flag
    // is honoured here, before connecting.
    if (m_terminated.load()) m_session->abort();

    if (FAILED(m_session->connect())) {
        // connect() covers both log-on and the change to the target folder, so the session is
        // asked which one failed. The call names are fixed log text, not functions called here.
        // m_session stays set for finish() to close.
        if (m_session->lastFailureIsFolder()) {
            reportCallFailure("SetRemotePath(m_ftpDestFolder)");
        } else if (protocol == 2) {
            reportCallFailure("SSHLogon(m_pSFTP->GetSSHHost(), m_ftpPort)");
            m_log.AgentMessage("Ths SFTP connection attempt has failed; the error returned is " + inQuotes(m_session->lastErrorText()) + ".",
                               kAgentInformation, false);
        } else {
            reportCallFailure("Logon()");
        }
        return false;
    }
    if (protocol == 2) m_log.AgentMessage("The SFTP connection has been successfully completed.", kAgentInformation, false);
    m_log.AgentMessage("Succeeded in setting up the file transfer session.", kAgentMilestone, false);
    return true;
}

bool TransferJob::UploadFile(const std::string& localPath, const kf::core::OwnedInputFile& file)
{
    // The remote name is the part after the last slash: "/tmp/job/scan.pdf" becomes "scan.pdf". A
    // path without a slash is used whole.
    const auto slash = localPath.find_last_of('/');
    const std::string remoteName = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    OnTransferStart(remoteName);
    // While unique names are checked, a name taken at the server is taken as it is in a folder: the file
    // goes under the next free name. Otherwise it replaces the file of its name.
    std::string storedName = remoteName;
    // Only uploadAsNew() is given storedName. After a plain upload() it still equals remoteName,
    // so the message about a taken name does not appear.
    const HRESULT hr = m_checksUniqueNames ? m_session->uploadAsNew(file.descriptor(), file.size(), remoteName, storedName)
                                          : m_session->upload(file.descriptor(), file.size(), remoteName);
    if (FAILED(hr)) {
        reportCallFailure("Upload()");
        return false;
    }
    if (storedName != remoteName)
        m_log.AgentMessage("The name " + inQuotes(remoteName) + " is taken at the server: file " + std::to_string(m_position) +
                               " was stored as " + inQuotes(storedName) + ".",
                           kAgentInformation, false);
    OnTransferEnd();
    return true;
}

void TransferJob::OnTransferStart(const std::string& fileName)
{
    // Counts uploads begun, not places in the list: a file that could not be opened does not
    // advance it. The number stays valid for the messages that follow in UploadFile() and
    // OnTransferEnd().
    ++m_position;
    m_log.AgentMessage("Beginning to transfer file " + inQuotes(fileName) + " to " + inQuotes(fileName) + " (" + std::to_string(m_position) +
                           " of " + std::to_string(m_fileCount) + ").",
                       kAgentInformation, false);
}

void TransferJob::OnTransferEnd()
{
    m_log.AgentMessage("Completed transferring file " + std::to_string(m_position) + " (of " + std::to_string(m_fileCount) + ").",
                       kAgentInformation, false);
}

void TransferJob::AbortSessions()
{
    // Nothing to close when the job ended before a session was made, for example on a bad job file
    // or bad settings.
    if (!m_session) return;
    // Cleared before the session is destroyed, so that a later terminate() finds null instead of a
    // dangling pointer.
    m_active.store(nullptr);
    if (m_settings.protocol == 2) m_log.AgentMessage("The SFTP connection has been successfully terminated.", kAgentInformation, false);
    m_session.reset();
}

} // namespace kf::agents
