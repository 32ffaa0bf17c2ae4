#pragma once
// Test support: an SMTP server on 127.0.0.1 for one test (tests/servers/smtp_server.py), a process of its
// own for the life of the object, ended by its pid. The certificates come from the smtp_certificates
// fixture (mailCertificatesFolder()).
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kf::net::testing {

// The folder of the test CA, the rogue CA and the server certificates; empty when the fixture has not
// made them.
std::filesystem::path mailCertificatesFolder();

class SmtpServer {
public:
    struct Options {
        std::string tls = "starttls"; // starttls, implicit, plain
        std::string cert = "good";    // good, rogue, misnamed
        std::string auth = "both";    // both, LOGIN, PLAIN
        std::string after = "normal"; // normal, drop-data, stall-data, silent-dot
    };
    // An aiosmtpd server saving each accepted message below folder/captured.
    SmtpServer(const std::filesystem::path& folder, const Options& options);
    // A hostile standard-library server: long-greeting, endless-ehlo, code-2x0, close-after-354,
    // control-greeting.
    SmtpServer(const std::filesystem::path& folder, const std::string& hostileMode);
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    // Where it listens: 127.0.0.1 and a free port, or for implicit TLS port 465 of a 127.46.0.N address
    // when the test may listen there.
    const std::string& host() const { return m_values.at("HOST"); }
    int port() const { return std::stoi(m_values.at("PORT")); }
    // A value of its KEY=VALUE file (USER, PASSWORD, CA_FILE ...); empty when it has none.
    std::string value(const std::string& name) const
    {
        const auto found = m_values.find(name);
        return found == m_values.end() ? std::string() : found->second;
    }
    // The messages accepted so far, in order (each file's bytes as received).
    std::vector<std::filesystem::path> captured() const;

private:
    void start(const std::vector<std::string>& arguments, const std::filesystem::path& envFile);

    int m_pid = -1;
    std::filesystem::path m_capture;
    std::map<std::string, std::string> m_values;
};

} // namespace kf::net::testing
