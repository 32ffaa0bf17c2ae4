/*
 * Turns the registry values of one link profile into checked settings for a mail job.
 * LoadSmtpSettings reads them one after another and returns at the first required value that is
 * absent or invalid, so the order of the blocks decides which message the user sees. The small
 * readers above it report an absent value themselves, as an error or as information, and leave it
 * to the caller whether the job ends. Fields are filled as their values pass, so after a false
 * result the structure may be half filled and must not be used.
 */
#include "agents/RelayAgent/RelaySettings.h"

#include "agents/SettingValues.h"
#include "platform/core/HResult.h"
#include "platform/net/MailSend.h"
#include "platform/registry/Registry.h"
#include "shared/ResourceStrings.h"
#include "shared/StoredPassword.h"

#include <limits>

namespace kf::agents {
namespace {

using kf::registry::Key;

// A limit of "10" therefore means 10485760 bytes.
constexpr std::uint64_t kBytesPerMegabyte = 1048576;

// Finds bytes below 0x20, tab and line breaks included, and 0x7F. The cast matters where char is
// signed: the bytes of a UTF-8 letter would otherwise be negative and count as controls.
bool hasControl(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// The decimal value of text made of digits only; nullopt for anything else or a value past max.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max)
{
    // The largest 64-bit value has 20 digits, so longer text is refused, leading zeros included.
    // Empty text must be refused here, or the loop would be skipped and the answer would be 0.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With max 65535 and the text "65536", value is
        // 6553 at the last digit and (65535 - 6) / 10 is 6552, so it is refused; for "65535" the
        // quotient is 6553 and it passes. max must be at least 9, or the subtraction would wrap.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// ReadStringSetting: the value, or the empty text and the message (an error when required).
std::optional<std::string> ReadStringSetting(const Key& key, std::string_view name, std::string_view message, bool required,
                                             AgentLog& log)
{
    auto text = textValue(key, name);
    // The kind of message depends on required, but the caller gets the same nullopt either way and
    // has to act on it.
    if (!text) log.AgentReport(message, required ? kAgentError : kAgentInformation);
    return text;
}

// ReadDwordSetting: the value, or the message (an error when required).
std::optional<DWORD> ReadDwordSetting(const Key& key, std::string_view name, std::string_view message, bool required, AgentLog& log)
{
    const auto number = dwordValue(key, name);
    if (!number) log.AgentReport(message, required ? kAgentError : kAgentInformation);
    return number;
}

} // namespace

bool LoadSmtpSettings(const std::string& keyPath, RelaySettings& settings, AgentLog& log)
{
    log.AgentReport("Loading settings from registry key: [" + keyPath + "]", kAgentInformation);
    std::optional<Key> opened;
    // Preset for the two cases that throw nothing: an empty path, which is not tried at all, and
    // an open that yields no key. An exception replaces it with its own text.
    std::string failure = kf::core::messageForWin32(ERROR_FILE_NOT_FOUND);
    try {
        if (!keyPath.empty()) opened = Key::tryOpen(HKEY_CURRENT_USER, keyPath, KEY_READ);
    } catch (const kf::core::HResultError& error) {
        failure = error.what();
    }
    if (!opened) {
        log.AgentReport(failure, kAgentError);
        return false;
    }
    const Key& key = *opened;

    // A value must not carry a line break or other control into the protocol or the message's headers.
    const auto text = [&](std::string_view name, std::string_view message, bool checkControls) -> std::optional<std::string> {
        // Values read through this helper are required. A control character is reported with the
        // same message as an absent value, and both come back as nullopt, so one test at the call
        // is enough.
        auto value = ReadStringSetting(key, name, message, true, log);
        if (value && checkControls && hasControl(*value)) {
            log.AgentReport(message, kAgentError);
            return std::nullopt;
        }
        return value;
    };
    const auto host = text("smtpHost", "Unable to determine the host value for the server. Please check your settings.", true);
    if (!host) return false;
    // Text free of controls can still be no host name; "mail_server", for example, ends the job
    // here.
    if (!kf::net::isMailHost(*host)) {
        log.AgentReport("Unable to determine the host value for the server. Please check your settings.", kAgentError);
        return false;
    }
    settings.host = *host;
    const auto user = text("smtpUser", "Unable to determine the user account name for the server. Please check your settings.", true);
    if (!user) return false;
    settings.user = *user;

    constexpr std::string_view kToError = "Unable to determine the Email recipient address. Please check your settings.";
    const auto to = text("smtpEmailTo", kToError, true);
    if (!to) return false;
    const auto recipients = kf::net::parseAddressList(*to);
    // Text that cannot be parsed and a list without entries are treated alike, because a message
    // needs at least one recipient.
    if (!recipients || recipients->empty()) {
        log.AgentReport(kToError, kAgentError);
        return false;
    }
    settings.emailTo = *to;
    settings.recipients = *recipients;

    constexpr std::string_view kFromError = "Unable to determine the Email sender address. Please check your settings.";
    const auto from = text("smtpEmailFrom", kFromError, true);
    if (!from) return false;
    const auto sender = kf::net::parseAddressList(*from);
    // Exactly one sender is accepted; "a, b" parses as a list but is refused.
    if (!sender || sender->size() != 1) {
        log.AgentReport(kFromError, kAgentError);
        return false;
    }
    settings.emailFrom = *from;
    settings.sender = sender->front();

    if (auto subject = ReadStringSetting(key, "smtpEmailSubject", "smtpEmailSubject registry key not found - using default text.", false, log)) {
        // Only an absent subject is replaced by the default text. One that is present but holds a
        // control character ends the job.
        if (hasControl(*subject)) {
            log.AgentReport("The Email subject holds a control character. Please check your settings.", kAgentError);
            return false;
        }
        settings.subject = *subject;
    } else {
        settings.subject = kf::shared::LoadResourceString(131);
    }
    // Not checked for controls, unlike the subject: this is body text, which may have line breaks.
    if (auto message = ReadStringSetting(key, "smtpEmailMessage", "smtpEmailMessage registry key not found - using default text.", false, log))
        settings.message = *message;
    else
        settings.message = kf::shared::LoadResourceString(132);

    const auto port = ReadStringSetting(key, "smtpPort", "Unable to determine the port value for the server. Please check your settings.", true, log);
    // An absent port ends the job; the 25 preset in the structure is not used as a fallback.
    if (!port) return false;
    // The port is stored as text. The bound of 65535 makes the cast to 16 bits below lossless, and
    // 0 is refused separately.
    const auto portNumber = decimal(*port, 65535);
    if (!portNumber || *portNumber == 0) {
        log.AgentReport("Invalid port value, must be an integer", kAgentError);
        return false;
    }
    settings.port = static_cast<std::uint16_t>(*portNumber);

    const auto limit = ReadStringSetting(key, "smtpEmailLimit", "Unable to determine the Email size limit. Please check your settings.", true, log);
    if (!limit) return false;
    // The limit in bytes must fit 64 bits; a larger one is no number this agent can use.
    const auto megabytes = decimal(*limit, std::numeric_limits<std::uint64_t>::max() / kBytesPerMegabyte);
    if (!megabytes || *megabytes == 0) {
        log.AgentReport("Invalid max limit value, must be an integer", kAgentError);
        return false;
    }
    settings.limitBytes = *megabytes * kBytesPerMegabyte;

    // An absent timeout keeps the 15 seconds preset in the structure, but one that is present and
    // invalid ends the job.
    if (const auto timeout = ReadStringSetting(key, "smtpTimeout", "smtpTimeout registry key not found - using default.", false, log)) {
        const auto seconds = decimal(*timeout, std::numeric_limits<std::int32_t>::max());
        if (!seconds || *seconds == 0) {
            log.AgentReport("Invalid timeout value, must be an integer", kAgentError);
            return false;
        }
        settings.timeoutSeconds = static_cast<std::uint32_t>(*seconds);
    }

    constexpr std::string_view kPasswordError = "Unable to determine the user account password for the server. Please check your settings.";
    const auto stored = ReadStringSetting(key, "smtpPassword", kPasswordError, true, log);
    if (!stored) return false;
    try {
        // The deciphered password goes only into the settings; neither it nor the stored text is
        // passed to the log.
        settings.password = DecipherPassword(*stored);
    } catch (const kf::core::HResultError&) {
        // A stored text that is not one of ours (or sealed under another key) is as good as none; the
        // value is named, never shown.
        log.AgentReport("smtpPassword could not be deciphered.", kAgentError);
        log.AgentReport(kPasswordError, kAgentError);
        return false;
    }

    // An absent flag counts as 0 and is reported as information only, so the job goes on without
    // TLS. Any number other than 0 turns it on.
    settings.smtps = ReadDwordSetting(key, "smtpSMTPS", "Unable to determine the type of protocol to use. Please check your settings.", false, log)
                         .value_or(0) != 0;
    settings.wia = ReadDwordSetting(key, "smtpWIA", "Unable to determine if Windows Integrated Authentication is to be used. Please check your settings.",
                                    false, log)
                       .value_or(0) != 0;
    // Additions without a message of their own: absent means not used.
    settings.caFile = textValue(key, "smtpCAFile", kWholeText).value_or("");
    // Neither this text nor the CA file is checked here.
    settings.pinnedKey = textValue(key, "smtpPinnedKey", kWholeText).value_or("");
    return true;
}

} // namespace kf::agents
