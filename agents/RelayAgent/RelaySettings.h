#pragma once
// The mail settings of one job: the values of the link profile key that the job file names.
#include "agents/AgentLog.h"
#include "platform/net/MailFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kf::agents {

struct RelaySettings {
    std::string host;                          // smtpHost: a DNS name or an IP literal
    std::string user;                          // smtpUser
    std::string emailTo;                       // smtpEmailTo: addresses separated by "," or ";"
    std::string emailFrom;                     // smtpEmailFrom: one address
    std::string subject;                       // smtpEmailSubject, or the default text
    std::string message;                       // smtpEmailMessage, or the default text
    std::uint16_t port = 25;                   // smtpPort
    std::uint64_t limitBytes = 0;              // smtpEmailLimit megabytes, in bytes
    std::uint32_t timeoutSeconds = 15;         // smtpTimeout
    std::string password;                      // smtpPassword, deciphered
    bool smtps = false;                        // smtpSMTPS is not 0
    bool wia = false;                          // smtpWIA is not 0: log on with the Kerberos ticket
    std::string caFile;                        // smtpCAFile: a CA trusted besides the system store
    std::string pinnedKey;                     // smtpPinnedKey: "sha256//<base64>" of the server's public key
    std::vector<kf::net::MailAddress> recipients; // smtpEmailTo, parsed
    kf::net::MailAddress sender;                  // smtpEmailFrom, parsed
};

// Reads the settings of key (below HKEY_CURRENT_USER) in their fixed order, reporting each missing or
// invalid value through log. False when the job cannot go on.
bool LoadSmtpSettings(const std::string& key, RelaySettings& settings, AgentLog& log);

} // namespace kf::agents
