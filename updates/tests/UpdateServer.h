#pragma once
// Test support: the update server of tests/servers/update_server.py, one process per object on
// 127.0.0.1 (ended by its pid), with the certificates and keys that the update_server_setup fixture makes,
// and a served folder holding a signed version list and its packages.
#include "updates/UpdateList.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kf::updates::testing {

class UpdateServer {
public:
    // mode: see update_server.py; certificate: "server", "rogue" or "misnamed".
    explicit UpdateServer(std::string mode = "normal", std::string certificate = "server");
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    int port() const { return m_port; }
    std::string url(std::string_view path) const;
    const std::filesystem::path& root() const { return m_root; }
    std::string requests() const;

    // Builds a package of the given name, version and payload size into the served folder; its entry.
    UpdateEntry addPackage(const std::string& id, const std::string& package, const std::string& version, std::uint64_t bytes);
    // Writes updates.txt of the entries, numbered sequence and expiring at expires (UTC,
    // "YYYY-MM-DDTHH:MM:SSZ"), and signs it with the key ("updates" or "other").
    void publish(const std::vector<UpdateEntry>& entries, const std::string& key = "updates", std::uint32_t sequence = 1,
                 const std::string& expires = "2999-12-31T23:59:59Z");
    // The list's address, as an Override names it.
    std::string listUrl() const { return url("/updates.txt"); }

    static std::filesystem::path fixtures();
    static std::string publicKey(const std::string& name = "updates");
    static std::string script();

private:
    std::filesystem::path m_root;
    std::filesystem::path m_state;
    int m_pid = -1;
    int m_port = 0;
};

// Runs the server script's command; throws when it fails.
void runScript(const std::vector<std::string>& arguments);

} // namespace kf::updates::testing
