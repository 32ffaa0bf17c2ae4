#pragma once
// Test support: the document library server of tests/servers/https_put.py, a process of its own on
// 127.0.0.1 for the life of the object (ended by its pid), and the test certificates that the
// https_put_certificates fixture makes.
#include <filesystem>
#include <string>

namespace kf::net::testing {

struct PutServerOptions {
    std::filesystem::path root;   // the served folder: its subfolders are the libraries
    std::string user = "scanner";
    std::string password;
    // "server" (signed by the test CA for 127.0.0.1), "rogue", "self", "misnamed"; empty: plain HTTP.
    std::string certificate;
    std::string mode = "normal";  // see https_put.py
};

class PutServer {
public:
    explicit PutServer(PutServerOptions options);
    ~PutServer();
    PutServer(const PutServer&) = delete;
    PutServer& operator=(const PutServer&) = delete;

    int port() const { return m_port; }
    int pid() const { return m_pid; }
    // The request log: "<method> <path> account=<ok|bad>" a line ("SECOND connection" for the redirect's
    // second listener).
    std::string requests() const;
    // Ends the server now.
    void stop();

    // The folder of the test certificates (ca.pem, server.pin, other.pin ...).
    static std::filesystem::path certificates();
    static std::string pin(const std::string& name); // "server" or "other"

private:
    int m_pid = -1;
    int m_port = 0;
    std::filesystem::path m_log;
};

} // namespace kf::net::testing
