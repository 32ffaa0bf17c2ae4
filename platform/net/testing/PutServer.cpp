/*
 * Runs a Python server as a child process and gives tests the port it listens on. The constructor
 * makes a state folder, launches the program and polls until the port file appears, so a
 * constructed object already knows its port. After that the child is reached through two things
 * kept in the object: its pid, which stop() uses to end it, and its log file, which requests()
 * reads afresh on each call.
 */
#include "platform/net/testing/PutServer.h"

#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kf::net::testing {

std::filesystem::path PutServer::certificates() { return KF_HTTP_CERTIFICATES_DIR; }

std::string PutServer::pin(const std::string& name) { return kf::core::readFile(certificates() / (name + ".pin")); }

PutServer::PutServer(PutServerOptions options)
{
    static std::atomic<int> serial{0};
    // Pid and serial keep the state folders of servers under one parent apart: process 812 gets
    // .put-server-812-1 for its first server and .put-server-812-2 for its second.
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    const std::filesystem::path state = options.root.parent_path() / (".put-server-" + tag);
    std::filesystem::create_directories(state);
    const std::filesystem::path portFile = state / "port";
    m_log = state / "requests.log";
    std::vector<std::string> argv{"/usr/bin/python3", KF_HTTPS_PUT_SERVER, "serve", "--root", options.root.string(), "--port-file",
                                  portFile.string(), "--user", options.user, "--password", options.password, "--log", m_log.string(),
                                  "--mode", options.mode};
    if (!options.certificate.empty()) {
        const auto dir = certificates();
        argv.insert(argv.end(), {"--cert", (dir / (options.certificate + ".pem")).string(), "--key",
                                 (dir / (options.certificate + ".key")).string()});
    }
    m_pid = kf::testing::startProgram(argv);
    if (m_pid < 0) throw std::runtime_error("the library server could not be started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (std::filesystem::exists(portFile, error)) {
            m_port = std::stoi(kf::core::readFile(portFile));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // No destructor runs for a constructor that throws, so the child has to be ended here.
    stop();
    throw std::runtime_error("the library server did not start");
}

PutServer::~PutServer() { stop(); }

void PutServer::stop()
{
    // Lets the destructor follow an earlier stop(); kill() with a pid of 0 or -1 would signal
    // whole groups of processes.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    kf::testing::waitProgram(m_pid);
    m_pid = -1;
}

std::string PutServer::requests() const
{
    std::error_code error;
    return std::filesystem::exists(m_log, error) ? kf::core::readFile(m_log) : std::string();
}

} // namespace kf::net::testing
