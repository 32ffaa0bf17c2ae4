#pragma once
// Test support: a system store of the test's choosing for the life of the object. SSL_CERT_FILE names
// the given bundle and SSL_CERT_DIR an empty folder of its own, so no certificate of the machine's store
// counts; the variables' earlier values come back at the end.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kf::net::testing {

class TestSystemStore {
public:
    TestSystemStore(const std::filesystem::path& bundle, const std::filesystem::path& emptyFolder)
        : m_file(saved("SSL_CERT_FILE")), m_folder(saved("SSL_CERT_DIR"))
    {
        std::filesystem::create_directories(emptyFolder);
        ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
        ::setenv("SSL_CERT_DIR", emptyFolder.c_str(), 1);
    }
    ~TestSystemStore()
    {
        restore("SSL_CERT_FILE", m_file);
        restore("SSL_CERT_DIR", m_folder);
    }
    TestSystemStore(const TestSystemStore&) = delete;
    TestSystemStore& operator=(const TestSystemStore&) = delete;

private:
    static std::optional<std::string> saved(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    std::optional<std::string> m_file, m_folder;
};

} // namespace kf::net::testing
