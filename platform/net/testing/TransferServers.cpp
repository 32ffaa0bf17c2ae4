/*
 * Gives tests two kinds of server: shared ones that already run, found through the servers.env
 * file in their folder, and a hostile FTP server started for one object. For the shared ones the
 * code only reads values and starts or stops nothing. The hostile one is a child process that
 * reports its port through a file and is killed and reaped by the destructor.
 */
#include "platform/net/testing/TransferServers.h"

#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/CtestRun.h"
#include "platform/core/testing/Programs.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <stdexcept>
#include <thread>

namespace kf::net::testing {

std::filesystem::path transferServersFolder()
{
    return kf::testing::ctestRunFolder(KF_TRANSFER_SERVERS_DIR);
}

std::map<std::string, std::string> transferServers()
{
    std::map<std::string, std::string> values;
    std::error_code error;
    const std::filesystem::path file = transferServersFolder() / "servers.env";
    // A missing file is an ordinary result, not an error: tests take the empty map as their sign
    // to skip.
    if (!std::filesystem::exists(file, error)) return values;
    for (const auto& line : kf::core::split(kf::core::readFile(file), '\n')) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

HostileFtpServer::HostileFtpServer(const std::string& mode, const std::filesystem::path& folder)
{
    const std::filesystem::path portFile = folder / ("hostile-" + mode + ".port");
    std::filesystem::create_directories(folder);
    // The name depends only on the mode, so a second server of the same mode in this folder would
    // otherwise read the port of the first.
    std::filesystem::remove(portFile);
    m_pid = kf::testing::startProgram({"/usr/bin/python3", KF_HOSTILE_FTP, mode, portFile.string(), folder.string()});
    if (m_pid < 0) throw std::runtime_error("the hostile server could not be started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (std::filesystem::exists(portFile, error)) {
            const std::string text = kf::core::readFile(portFile);
            // The file can exist before its text is complete, and a part of a number parses too:
            // 21 instead of 2121. The closing newline shows that the whole port is there.
            if (!text.empty() && text.back() == '\n') {
                m_port = std::stoi(text);
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the hostile server did not start");
}

HostileFtpServer::~HostileFtpServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        kf::testing::waitProgram(m_pid);
    }
}

} // namespace kf::net::testing
