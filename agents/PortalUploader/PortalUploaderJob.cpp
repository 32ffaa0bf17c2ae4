/*
 * Carries out one upload job: reads the job file, sets up the integrator from the registry key
 * named there, reserves sequence numbers, sends the files and then deletes or keeps them. run is
 * the entry and leaves through end on every path, so each job gets one result line;
 * readSettingsAndSend and SendFiles only hand a status back. run must set m_key and m_files before
 * readSettingsAndSend, which needs the key to open and the file count to move the counter. Files
 * are only ever added to m_files, so one object serves one job.
 */
#include "agents/PortalUploader/PortalUploaderJob.h"

#include "agents/PortalUploader/PortalText.h"
#include "agents/SettingValues.h"
#include "interfaces/JobFile.h"
#include "platform/core/FileLock.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "shared/FileNameTemplate.h"
#include "shared/JobFolder.h"

#include <algorithm>
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/crypto/Digest.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <optional>

namespace kf::agents {
namespace {

using kf::registry::Key;

constexpr std::size_t kLongText = 4095;
constexpr std::size_t kShortText = 511;
constexpr std::uint64_t kMaxCount = 0xFFFFFFFFu;

// The decimal value of the text's leading digits (0 without any); nothing beyond 32 bits.
std::optional<std::uint64_t> countValue(std::string_view text)
{
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after every digit, so the 64-bit value cannot overflow however long the text is.
        // "12a7" gives 12, and "4294967296" gives no value.
        if (value > kMaxCount) return std::nullopt;
    }
    return value;
}

// The counter after count documents from first: the sequence step taken count times.
std::uint64_t counterAfter(std::uint64_t first, std::uint64_t count)
{
    const std::uint64_t sum = first + count;
    // Numbers run to 99999 and go on at 1. Three documents from 99998 take 99998, 99999 and 1; the
    // sum 100001 becomes 100000 % 99999 + 1 = 2, the next free number.
    return sum > 99999 ? (sum - 1) % 99999 + 1 : sum;
}

// One lock file per configuration key (letter case aside), in the user's private temporary folder.
std::filesystem::path counterLockFile(const std::string& keyPath)
{
    // A key path can be long and holds separators; its digest gives a short, valid file name.
    // Lower case first, so that two spellings of one key meet at the same lock.
    const std::string digest = kf::crypto::sha256(kf::core::toLower(keyPath));
    std::string hex;
    static constexpr char kDigits[] = "0123456789abcdef";
    // Twelve bytes of the digest make 24 hex digits.
    for (std::size_t i = 0; i < 12 && i < digest.size(); ++i) {
        // Without the cast a byte from 0x80 up could be negative and index before the digits.
        const auto byte = static_cast<unsigned char>(digest[i]);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return kf::core::ensureFolder(kf::core::Folder::Temp) / ("PortalUploader-" + hex + ".lock");
}

} // namespace

// Takes over the integrator, which lets a caller supply its own; the other constructor makes a
// default one.
PortalUploaderJob::PortalUploaderJob(LinkLog& log, std::unique_ptr<SharepointIntegrator> integrator)
    : m_log(log), m_integrator(std::move(integrator))
{
}

PortalUploaderJob::PortalUploaderJob(LinkLog& log) : PortalUploaderJob(log, std::make_unique<SharepointIntegrator>()) {}

PortalUploaderJob::~PortalUploaderJob() = default;

void PortalUploaderJob::LogLine(std::string_view text) { m_log.WriteLine(m_jobLogName, text); }

void PortalUploaderJob::LogResult(int status)
{
    // A job that ends early reports the values set so far, so the user may still be empty.
    m_log.WriteResult(m_jobLogName, status == kPortalDone, static_cast<int>(m_files.size()),
                      portalText(1008, {m_user, static_cast<std::int64_t>(m_firstSequence), static_cast<std::int64_t>(m_files.size()),
                                        m_extension, static_cast<std::int64_t>(status)}));
}

// Writes the result before starting the viewer and passes the status through, so that callers can
// return it directly.
int PortalUploaderJob::end(int status)
{
    LogResult(status);
    // Only a job that did not deliver brings up the log viewer.
    if (status != kPortalDone) LaunchLogBrowser("LogBrowser");
    return status;
}

int PortalUploaderJob::run(const std::string& jobFile)
{
    // Comes before the first LogLine, which writes under the name returned here.
    m_jobLogName = m_log.StartJob("Sharepoint Link", "Sharepoint Link Helper", jobFile, "");
    m_integrator->Reset();
    if (jobFile.empty()) return end(kPortalNoJobFile);

    kf::links::JobFileContent content;
    std::unique_ptr<kf::core::OwnedInputFile> jobHandle;
    // Reading the job file and opening the handle for its later removal count as one step: if
    // either throws, the job ends before a file is added.
    try {
        content = kf::links::JobFile::read(jobFile, kf::links::JobFileLayout::Upload);
        jobHandle = std::make_unique<kf::core::OwnedInputFile>(jobFile);
    } catch (const kf::core::HResultError& error) {
        LogLine(std::string("The job file cannot be used: ") + error.what());
        return end(kPortalNoJobFile);
    }

    m_key = content.key;
    const kf::shared::HandOverFolders handOverFolders(content.files);
    kf::core::logDebug("Registry Key is <" + m_key + ">\n");
    LogLine("Registry Key is <" + m_key + ">\n");
    for (const std::string& file : content.files) {
        kf::core::logDebug("Adding file: <" + file + ">\n");
        LogLine("Adding file: <" + file + ">\n");
        m_integrator->AddFile(file);
        m_files.push_back(file);
    }
    // The last file's extension stands for the whole job in the result line; the test keeps back()
    // off an empty vector.
    if (!m_files.empty()) m_extension = SharepointIntegrator::Extension(m_files.back());
    LogLine(portalText(1010, {static_cast<std::int64_t>(m_files.size()), portalText(1009)}));
    if (m_files.empty()) {
        LogLine(portalText(108));
        return end(kPortalBadSettings);
    }

    const int status = readSettingsAndSend();
    if (status != kPortalDone) {
        // What was not sent moves out of the temporary folder into a kept folder of the user's.
        std::vector<std::string> notSent;
        for (const auto& file : m_files) {
            const auto& sent = m_integrator->SentFiles();
            // A file counts as sent when the integrator lists its exact path. If the first of
            // three went out before the failure, the other two are kept.
            if (std::none_of(sent.begin(), sent.end(), [&](const auto& s) { return s->path() == file; })) notSent.push_back(file);
        }
        if (const std::string text = kf::shared::keepUndeliveredAndSay(notSent); !text.empty()) LogLine(text);
        return end(status);
    }

    // Only what was sent leaves, and only while its name still leads to the file that was sent.
    for (const auto& sent : m_integrator->SentFiles())
        if (!sent->removeIfSame()) kf::core::logWarning("a sent file of " + jobFile + " could not be deleted");
    // The job file goes last. The upload is already done by now, so a failed deletion is only a
    // warning and the status stays kPortalDone.
    if (!jobHandle->removeIfSame()) kf::core::logWarning("the job file " + jobFile + " could not be deleted");
    return end(kPortalDone);
}

// Reads the settings in a fixed order and stops at the first one missing. The counter moves before
// sp_FType, sp_Secure and sp_UseWia are read, so a job that fails on one of those has already used
// its numbers.
int PortalUploaderJob::readSettingsAndSend()
{
    if (m_key.empty()) {
        LogLine(portalText(1011));
        return kPortalBadSettings;
    }
    std::optional<Key> opened;
    try {
        // Write access is needed for advanceCounter, which stores the new count in this same key.
        // A key that throws on opening is treated like one that is absent.
        opened = Key::tryOpen(HKEY_CURRENT_USER, m_key, KEY_READ | KEY_WRITE);
    } catch (const kf::core::HResultError&) {
        opened.reset();
    }
    if (!opened) {
        LogLine(portalText(1023, {m_key}));
        return kPortalBadSettings;
    }
    Key& key = *opened;
    SharepointIntegrator& integrator = *m_integrator;

    if (const auto verbose = dwordValue(key, "sp_Verbose")) m_verbose = *verbose == 1;
    if (m_verbose) {
        LogLine(portalText(1012));
        LogLine(portalText(1013));
    }
    // The line naming the missing setting appears only in verbose mode; the status is the same
    // either way.
    const auto missing = [&](unsigned text) {
        if (m_verbose) LogLine(portalText(text));
        return kPortalBadSettings;
    };

    const auto url = textValue(key, "sp_URL", kLongText);
    if (!url) return missing(1014);
    integrator.SplitUrl(*url);
    const auto user = textValue(key, "sp_User", kLongText);
    if (!user) return missing(1015);
    integrator.SetAccount(*user);
    m_user = *user;
    const auto folder = textValue(key, "sp_Folder", kLongText);
    if (!folder) return missing(1016);
    integrator.SplitFolder(*folder);
    const auto stored = textValue(key, "sp_Password", kLongText);
    if (!stored) return missing(1017);
    try {
        integrator.SetPassword(DecipherPassword(*stored));
    } catch (const kf::core::HResultError&) {
        // A stored text that is not one of ours (or sealed under another key) is as good as none.
        LogLine("sp_Password cannot be deciphered; it counts as missing.");
        return missing(1017);
    }
    const auto prefix = textValue(key, "sp_FPrefix", kShortText);
    if (!prefix) return missing(1018);
    integrator.SetPrefix(*prefix);
    if (!advanceCounter(key)) return missing(1019);

    const auto type = dwordValue(key, "sp_FType");
    if (!type) return missing(1020);
    // Stops a value above 4 before it indexes kNamingSchemes, with a status of its own.
    if (*type > 4) return kPortalBadScheme;
    integrator.SetFormat(kNamingSchemes[*type]);
    const auto secure = dwordValue(key, "sp_Secure");
    if (!secure) return missing(1021);
    // Only the value 1 switches this on; any other number is off, while an absent value ends the
    // job.
    integrator.SetSecure(*secure == 1);
    const auto useWia = dwordValue(key, "sp_UseWia");
    if (!useWia) return missing(1022);
    integrator.SetUseWia(*useWia == 1);
    // Changes the name in the result line only; the integrator keeps the account from sp_User.
    if (*useWia == 1) m_user = kf::core::userName();
    // The peer checks added to the certificate's verification: absent means not used.
    integrator.SetCAFile(textValue(key, "sp_CAFile", kLongText).value_or(""));
    integrator.SetPinnedKey(textValue(key, "sp_PinnedKey", kLongText).value_or(""));
    integrator.SetChecksUniqueNames(kf::shared::checksUniqueFileNames());

    LogLine(portalText(1024));
    LogLine(portalText(119, {static_cast<std::int64_t>(m_files.size()), static_cast<std::int64_t>(m_firstSequence)}));
    const int status = SendFiles();
    if (status != kPortalDone && m_verbose) LogLine(portalText(1026, {static_cast<std::int64_t>(status), integrator.GetErrorText()}));
    return status;
}

bool PortalUploaderJob::advanceCounter(Key& key)
{
    // Two agents of one configuration must not take the same numbers: the counter is read and written
    // back under one lock, before any upload (a failed job still uses up its numbers).
    std::unique_ptr<kf::core::FileLock> lock;
    try {
        lock = std::make_unique<kf::core::FileLock>(counterLockFile(m_key));
    } catch (const kf::core::HResultError& error) {
        // The job goes on without the lock after this line.
        LogLine(std::string("The counter's lock cannot be taken: ") + error.what());
    }
    const auto text = textValue(key, "sp_FCount", kShortText);
    // An absent count and one beyond 32 bits both end the job as a missing setting, with the
    // stored value untouched.
    if (!text) return false;
    const auto first = countValue(*text);
    if (!first) return false;
    m_firstSequence = *first;
    m_integrator->SetSequence(*first);
    // The whole job's block is reserved at once: "00007" with three files starts at 7 and stores
    // "10", without the leading zeros.
    const std::string next = std::to_string(counterAfter(*first, m_files.size()));
    try {
        key.writeString("sp_FCount", next);
        LogLine("Updated counter in registry from value " + *text + " to value " + next);
    } catch (const kf::core::HResultError&) {
        // A failed write does not stop the job, which uses the numbers it read.
        LogLine("Could not update the counter in the registry to value " + next);
    }
    return true;
}

int PortalUploaderJob::SendFiles()
{
    SharepointIntegrator& integrator = *m_integrator;
    // Attached before Send, with the job's log name, so both are in place when the sending starts.
    integrator.AttachLog(&m_log, m_jobLogName);
    if (integrator.Send(m_verbose)) return kPortalDone;
    if (!integrator.GetErrorText().empty()) LogLine(portalText(1027, {integrator.GetErrorText()}));
    // The kit never fails without a code; a bare failure still must not read as success.
    return integrator.GetErrorCode() ? integrator.GetErrorCode() : kPortalBadSettings;
}

} // namespace kf::agents
