#pragma once
// Test support: a local stream socket served by a process of its own, optionally running as another user
// (root only), that takes one connection and hands back every byte it received.
#include <filesystem>
#include <optional>
#include <string>

namespace kf::testing {

class LocalStreamServer {
public:
    // Listens at path (its folder must exist). With runAsUser (root only), the server drops to that user
    // before it listens, so a client sees that user as its peer. ready() tells whether it listens.
    explicit LocalStreamServer(const std::filesystem::path& path, const char* runAsUser = nullptr);
    ~LocalStreamServer();
    LocalStreamServer(const LocalStreamServer&) = delete;
    LocalStreamServer& operator=(const LocalStreamServer&) = delete;

    bool ready() const { return m_ready; }
    // The bytes of the first connection once its client has closed it; nothing when no client came
    // within timeoutMs.
    std::optional<std::string> received(int timeoutMs);

private:
    int m_pid = -1;
    int m_results = -1;
    bool m_ready = false;
};

} // namespace kf::testing
