#pragma once
// Test support: the transfer_servers fixture's servers (see the transfer-servers script), and hostile FTP
// servers started by a test for itself.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kf::net::testing {

// The values of servers.env ("VSFTPD_PORT", "CA_FILE", ...); empty when the fixture is not running.
std::map<std::string, std::string> transferServers();
// The folder of the fixture's servers: under ctest the run's own ("run-<ctest pid>" below the build's
// transfer-servers folder, as the transfer-servers script makes it), else that folder itself.
std::filesystem::path transferServersFolder();

// A hostile FTP server on 127.0.0.1, a process of its own for the life of the object (ended by its pid).
// Modes: "long-greeting" (a 1 MiB greeting line), "code-999", "code-2x0", "endless-greeting" (220-
// lines without end), "pasv-elsewhere" (a working server whose passive reply names another address),
// "drop-after-150" (STOR answered with 150, then the connection closed), "control-greeting" (a working
// server whose greeting holds ESC, NUL, CR and 0xFF in mid-line).
class HostileFtpServer {
public:
    explicit HostileFtpServer(const std::string& mode, const std::filesystem::path& folder);
    ~HostileFtpServer();
    HostileFtpServer(const HostileFtpServer&) = delete;
    HostileFtpServer& operator=(const HostileFtpServer&) = delete;
    int port() const { return m_port; }
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_port = 0;
};

} // namespace kf::net::testing
