#pragma once
// The file transfer settings of one job: the values of the link profile key that the job file names.
#include "agents/AgentLog.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <string>

namespace kf::agents {

struct TransferSettings {
    DWORD protocol = 0;        // ftpProtocol: 1 FTP, 2 SFTP, 3 FTPS
    std::string host;          // ftpHost
    std::string user;          // ftpUser
    std::string folder;        // ftpFolder
    std::uint16_t port = 0;    // ftpPort, or the protocol's default
    std::string password;      // ftpPassword, deciphered
    bool passive = false;      // ftpPassive is 1
    std::string caFile;        // ftpCAFile: a CA trusted besides the system store (FTPS)
    std::string pinnedKey;     // ftpPinnedKey: "sha256//<base64>" of the server's public key (FTPS)
    std::string hostKey;       // ftpHostKey: the host key's fingerprint as ssh-keygen -lf prints it (SFTP)
    bool allowClearData = false; // ftpAllowClearData is 1: FTPS data connections in the clear
};

// Reads the settings of key (below HKEY_CURRENT_USER) in their fixed order, reporting each missing value
// through log. False when the job cannot go on; a missing port or passive flag lets it go on.
bool LoadFtpSettings(const std::string& key, TransferSettings& settings, AgentLog& log);

} // namespace kf::agents
