/*
 * Carries one mail job from its job file to the deletion of what was sent. run holds the whole
 * sequence and leaves at the first step that fails; each of its returns goes through finish, which
 * closes the log with the number of listed files. The files are opened once, and the same objects
 * are measured, attached and finally removed, so their order must stay that of the paths in the
 * job file. terminate can interrupt from a signal handler at any point and shares only two atomics
 * with the running job, the session pointer and the ended flag.
 */
#include "agents/RelayAgent/RelayJob.h"

#include "interfaces/JobFile.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/net/MailSend.h"
#include "shared/JobFolder.h"

#include <vector>

namespace kf::agents {
namespace {

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The part after the last slash, used as the attachment name: "/scans/a.pdf" gives "a.pdf", and a
// path without a slash is returned whole.
std::string fileName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

RelayJob::RelayJob(AgentLog& log) : m_log(log) {}
// Defined here because the header only declares MailSession, and the unique_ptr member needs the
// complete type to delete it.
RelayJob::~RelayJob() = default;

void RelayJob::terminate() noexcept
{
    // The flag is set before the pointer is read, while SendMailWithImages stores the pointer
    // before it reads the flag. Whichever side comes first, at least one of them sees the other
    // and aborts the session.
    m_terminated.store(true);
    if (kf::net::MailSession* session = m_active.load()) session->abort();
}

int RelayJob::finish(int count, int exitCode)
{
    // Already null on the paths that never reached a send.
    m_active.store(nullptr);
    m_log.AgentLogFinish(count, true);
    return exitCode;
}

int RelayJob::run(const std::filesystem::path& jobFile)
{
    kf::links::JobFileContent content;
    std::unique_ptr<kf::core::OwnedInputFile> jobHandle;
    try {
        // Reading comes first and yields the list; the second open holds the job file itself until
        // the end, where it is removed through that object.
        content = kf::links::JobFile::read(jobFile, kf::links::JobFileLayout::Upload);
        jobHandle = std::make_unique<kf::core::OwnedInputFile>(jobFile);
    } catch (const kf::core::HResultError& error) {
        // Invalid data means that the file was read but its content was refused, so the user gets
        // a message about the scan instead of one about opening.
        if (error.hresult() == HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) {
            m_log.AgentReport("Unable to retrieve scanned document. Please try your scan again.", kAgentError);
            m_log.AgentReport("Bad initial line in job file.", kAgentError);
        } else {
            m_log.AgentReport("Unable to open the job file", kAgentError);
        }
        // The list is not known yet, so the count is 0 and there is nothing for keep to move.
        return finish(0, kRelayExitEndedEarly);
    }
    const int count = static_cast<int>(content.files.size());
    // Declared before the vector of open files, so it is destroyed after they are.
    const kf::shared::HandOverFolders handOverFolders(content.files);
    // What is not sent moves out of the temporary folder into a kept folder of the user's, which the log
    // names.
    auto keep = [&] {
        if (const std::string text = kf::shared::keepUndeliveredAndSay(content.files); !text.empty())
            m_log.AgentReport(text, kAgentInformation);
    };
    if (!LoadSmtpSettings(content.key, m_settings, m_log)) {
        keep();
        return finish(count, kRelayExitEndedEarly);
    }
    m_log.AgentReport("Finished loading settings from the registry.", kAgentMilestone);

    // Each file is opened once; its descriptor gives the size, is what gets sent and decides the
    // deletion. One that does not open stops the job before anything is sent.
    std::vector<std::unique_ptr<kf::core::OwnedInputFile>> files;
    for (const auto& path : content.files) {
        try {
            files.push_back(std::make_unique<kf::core::OwnedInputFile>(path));
        } catch (const kf::core::HResultError& error) {
            m_log.AgentReport("Could not open image file " + inQuotes(path) + ": " + error.what(), kAgentError);
            // Releases the files opened so far before keep may move them.
            files.clear();
            keep();
            return finish(count, kRelayExitKept);
        }
    }

    // CheckBatchSize: a sum equal to the limit passes.
    std::uint64_t sum = 0;
    // Raw file sizes are added, not the size of the composed message. With a limit of 10485760
    // bytes, files of 10485755 and 6 bytes add up to 10485761 and are refused.
    for (const auto& file : files) sum += file->size();
    if (sum > m_settings.limitBytes) {
        m_log.AgentReport("Image batch size is [" + std::to_string(sum) + "] bytes which exceeds allowed size if [" +
                              std::to_string(m_settings.limitBytes) + "] bytes",
                          kAgentError);
        files.clear();
        keep();
        return finish(count, kRelayExitKept);
    }

    if (!SendMailWithImages(content.files, files)) {
        m_log.AgentReport("The job's files and the job file are kept because the Email was not sent.", kAgentInformation);
        files.clear();
        keep();
        return finish(count, kRelayExitKept);
    }
    if (m_terminated.load()) {
        // The server has the message: the files go as after any send.
        m_log.AgentReport("The job was ended after the Email was sent.", kAgentInformation);
    }
    // files[i] belongs to content.files[i], because one entry was pushed for each path and a
    // failed open has already returned. A failed deletion is reported and the loop goes on.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i]->removeIfSame())
            m_log.AgentReport("Successfully deleted image file " + inQuotes(content.files[i]) + ".", kAgentInformation);
        else
            m_log.AgentReport("Could not delete image file " + inQuotes(content.files[i]) + ".", kAgentError);
    }
    if (jobHandle->removeIfSame())
        m_log.AgentReport("Successfully deleted job file " + inQuotes(jobFile.string()) + ".", kAgentInformation);
    else
        m_log.AgentReport("Could not delete job file " + inQuotes(jobFile.string()) + ".", kAgentError);
    // A deletion that failed gives the exit code for an error although the message was sent.
    return finish(count, m_log.hasError() ? kRelayExitKept : kRelayExitSent);
}

// The two lists must match in length and order: paths gives only the attachment names, files gives
// the content. False means that the message does not count as sent, and the caller then keeps the
// job.
bool RelayJob::SendMailWithImages(const std::vector<std::string>& paths, const std::vector<std::unique_ptr<kf::core::OwnedInputFile>>& files)
{
    kf::net::MailServer server;
    server.host = m_settings.host;
    server.port = m_settings.port;
    // Port 465 speaks TLS from the first byte; any other port must switch to TLS with STARTTLS.
    server.security = !m_settings.smtps         ? kf::net::MailSecurity::Clear
                      : m_settings.port == 465 ? kf::net::MailSecurity::ImplicitTls
                                               : kf::net::MailSecurity::StartTls;
    server.user = m_settings.user;
    server.password = m_settings.password;
    server.useKerberos = m_settings.wia;
    server.caFile = m_settings.caFile;
    server.pinnedKey = m_settings.pinnedKey;
    server.replyTimeout = std::chrono::seconds(m_settings.timeoutSeconds);
    if (!m_settings.smtps) {
        const std::string warning = "Warning: smtpSMTPS is 0, so the log-on and the documents of this job travel unencrypted.";
        kf::core::logWarning(warning);
        m_log.AgentReport(warning, kAgentInformation);
    }

    kf::net::MailHooks hooks;
    // The hooks capture this, which is sound because the session that holds them is a member of
    // this job.
    hooks.trail = [this](bool fromServer, std::string_view line) {
        m_log.AgentReport(std::string(fromServer ? "Server: " : "Client: ") + std::string(line), kAgentInformation);
    };
    hooks.information = [this](std::string_view text) { m_log.AgentReport(text, kAgentInformation); };
    hooks.connected = [this] { m_log.AgentReport("Succeeded in connecting to the server.", kAgentMilestone); };
    hooks.certificateAccepted = [this](std::size_t size, std::string_view subject, std::string_view issuer) {
        m_log.AgentReport("The server's certificate of size " + std::to_string(size) + ", with subject " + inQuotes(subject) +
                              " and issuer " + inQuotes(issuer) + ", was verified.",
                          kAgentInformation);
    };
    // The session is a member, not a local, so a pointer that terminate has just loaded stays
    // valid after this method returns.
    m_session = std::make_unique<kf::net::MailSession>(std::move(server), std::move(hooks));
    m_active.store(m_session.get());
    // Catches a termination that came before the pointer was published, when terminate found no
    // session to abort.
    if (m_terminated.load()) m_session->abort();

    kf::net::MailEnvelope envelope;
    envelope.from = m_settings.sender.address;
    for (const auto& recipient : m_settings.recipients) envelope.recipients.push_back(recipient.address);
    kf::net::MailMessage message;
    // The headers carry the address as it was written in the settings, the envelope above the
    // parsed one.
    message.fromHeader = m_settings.sender.written;
    for (const auto& recipient : m_settings.recipients) message.toHeader += (message.toHeader.empty() ? "" : ", ") + recipient.written;
    message.subject = m_settings.subject;
    message.text = m_settings.message;
    // The message borrows the descriptors, so the caller must keep the files open until sendMail
    // has returned.
    for (std::size_t i = 0; i < files.size(); ++i)
        message.attachments.push_back({.fd = files[i]->descriptor(), .size = files[i]->size(), .name = fileName(paths[i])});

    const HRESULT hr = kf::net::sendMail(*m_session, envelope, message);
    m_active.store(nullptr);
    if (FAILED(hr)) {
        // The code goes in brackets before the text, so a refused log-on can show as "[535] ...".
        m_log.AgentReport("[" + std::to_string(m_session->lastErrorCode()) + "] " + m_session->lastErrorText(), kAgentError);
        return false;
    }
    m_log.AgentReport("Succeeded in sending the Email.", kAgentMilestone);
    return true;
}

} // namespace kf::agents
