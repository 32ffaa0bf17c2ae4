/*
 * Reads one job's transfer settings from a registry key into a TransferSettings and answers
 * whether the job can go on. LoadFtpSettings opens the key and fetches the values in order through
 * two small readers, which log the caller's message when a value is absent. The first missing
 * required value ends the load, so later ones are neither read nor reported, and the struct is
 * complete only after a true answer. The port and the passive flag fall back to defaults instead.
 */
#include "agents/TransferAgent/TransferSettings.h"

#include "agents/SettingValues.h"
#include "platform/core/HResult.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <charconv>

namespace kf::agents {
namespace {

using kf::registry::Key;


// ReadStringSetting: the value, or the empty text and the message (an error when required).
bool ReadStringSetting(const Key& key, std::string_view name, std::string& out, std::string_view message, bool required, AgentLog& log)
{
    const auto text = textValue(key, name);
    // Overwritten even when the value is absent, so a default the caller put there does not
    // survive.
    out = text.value_or("");
    if (!text) log.AgentMessage(message, required ? kAgentError : kAgentInformation, false);
    return text.has_value();
}

// ReadDwordSetting: the value, or -1 and the message (an error when required).
bool ReadDwordSetting(const Key& key, std::string_view name, DWORD& out, std::string_view message, bool required, AgentLog& log)
{
    const auto number = dwordValue(key, name);
    // -1 becomes 0xFFFFFFFF here, which no comparison with 1 or 2 matches; a missing passive flag
    // therefore reads as active mode.
    out = number.value_or(static_cast<DWORD>(-1));
    if (!number) log.AgentMessage(message, required ? kAgentError : kAgentInformation, false);
    return number.has_value();
}

// The decimal value of the text's leading digits; 0 when there are none or it is no TCP port.
unsigned portValue(std::string_view text)
{
    unsigned value = 0;
    // Parsing stops at the first character that is no digit: "22x" gives 22, while "", "abc" and "
    // 21" with its leading space give an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // Digits too many for an unsigned also come back as an error, and "70000" parses but exceeds
    // the range, so both answer 0.
    return error == std::errc() && value <= 65535 ? value : 0;
}

} // namespace

bool LoadFtpSettings(const std::string& keyPath, TransferSettings& settings, AgentLog& log)
{
    std::optional<Key> opened;
    try {
        opened = Key::tryOpen(HKEY_CURRENT_USER, keyPath, KEY_READ);
    } catch (const kf::core::HResultError&) {
        opened.reset();
    }
    // An empty path counts as a failure even if the open succeeded, and an exception from the open
    // ends here like a key that is absent.
    if (!opened || keyPath.empty()) {
        log.AgentMessage("CRegKey::Open(HKEY_CURRENT_USER, " + keyPath + ", KEY_READ) returned an error.", kAgentError, false);
        log.AgentMessage("Unable to retrieve the file transfer settings from the registry. Please contact your system adminstrator.",
                         kAgentError, false);
        return false;
    }
    const Key& key = *opened;
    if (!ReadDwordSetting(key, "ftpProtocol", settings.protocol,
                          "Unable to determine the type of protocol to use. Please check your settings.", true, log))
        return false;
    if (!ReadStringSetting(key, "ftpHost", settings.host,
                           "Unable to determine the host value for the file transfer server. Please check your settings.", true, log))
        return false;
    if (!ReadStringSetting(key, "ftpUser", settings.user,
                           "Unable to determine the user account name for the file transfer server. Please check your settings.", true, log))
        return false;
    if (!ReadStringSetting(key, "ftpFolder", settings.folder,
                           "Unable to determine the destination folder for the file transfer server. Please check your settings.", true, log))
        return false;
    std::string portText;
    // The answer is ignored on purpose of the flow: a missing port is logged as an error, its
    // empty text yields 0 below, and the load goes on with the default.
    ReadStringSetting(key, "ftpPort", portText,
                      "Unable to determine the port value for the file transfer server. Please check your settings.", true, log);
    settings.port = static_cast<std::uint16_t>(portValue(portText));
    if (settings.port == 0) {
        // Only SFTP (2) gets 22; every other protocol number gets 21, FTPS included.
        settings.port = settings.protocol == 2 ? 22 : 21;
        log.AgentMessage("The port number specified in the configuration (\"" + portText + "\") was invalid. Setting it to " +
                             std::to_string(settings.port) + " instead.",
                         kAgentInformation, false);
    }
    std::string stored;
    bool havePassword = ReadStringSetting(key, "ftpPassword", stored,
                                          "Unable to determine the user account password for the file transfer server. Please check your settings.",
                                          true, log);
    if (!havePassword) return false;
    try {
        settings.password = DecipherPassword(stored);
    } catch (const kf::core::HResultError&) {
        // A stored text that is not one of ours (or sealed under another key) is as good as none.
        log.AgentMessage("Unable to determine the user account password for the file transfer server. Please check your settings.",
                         kAgentError, false);
        return false;
    }
    DWORD passive = 0;
    ReadDwordSetting(key, "ftpPassive", passive, "Unable to determine if passive mode is desired; using active mode.", false, log);
    settings.passive = passive == 1;
    // Additions without a message of their own: absent means not used.
    settings.caFile = textValue(key, "ftpCAFile", kWholeText).value_or("");
    settings.pinnedKey = textValue(key, "ftpPinnedKey", kWholeText).value_or("");
    settings.hostKey = textValue(key, "ftpHostKey", kWholeText).value_or("");
    // Only a stored 1 allows clear data; an absent value or another number leaves it off.
    settings.allowClearData = dwordValue(key, "ftpAllowClearData").value_or(0) == 1;
    return true;
}

} // namespace kf::agents
