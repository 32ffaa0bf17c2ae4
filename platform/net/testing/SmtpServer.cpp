/*
 * Runs the SMTP test server script as a child process, in a serving or a hostile mode, and learns
 * from a file the child writes how to reach it. Both constructors only put together a command line
 * and an env file path; start() does the launching, waits for the file and fills m_values, from
 * which the host, port and other values are later read. Messages travel back through the capture
 * folder, which captured() lists anew on each call.
 */
#include "platform/net/testing/SmtpServer.h"

#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace kf::net::testing {
namespace fs = std::filesystem;

fs::path mailCertificatesFolder()
{
    std::error_code error;
    const fs::path folder = KF_MAIL_CERTIFICATES_DIR;
    // The pin entry stands for the whole set: without it the result is an empty path, even when
    // the folder itself exists.
    return fs::exists(folder / "pin", error) ? folder : fs::path();
}

SmtpServer::SmtpServer(const fs::path& folder, const Options& options) : m_capture(folder / "captured")
{
    const fs::path env = folder / "smtp-server.env";
    start({"/usr/bin/python3", KF_SMTP_SERVER, "serve", mailCertificatesFolder().string(), env.string(), m_capture.string(), "--tls",
           options.tls, "--cert", options.cert, "--auth", options.auth, "--after", options.after},
          env);
}

SmtpServer::SmtpServer(const fs::path& folder, const std::string& hostileMode) : m_capture(folder / "captured")
{
    const fs::path env = folder / ("smtp-hostile-" + hostileMode + ".env");
    start({"/usr/bin/python3", KF_SMTP_SERVER, "hostile", hostileMode, env.string()}, env);
}

void SmtpServer::start(const std::vector<std::string>& arguments, const fs::path& envFile)
{
    fs::create_directories(envFile.parent_path());
    // A file left by an earlier server would end the wait below at once and hand over that
    // server's values.
    fs::remove(envFile);
    m_pid = kf::testing::startProgram(arguments);
    if (m_pid < 0) throw std::runtime_error("the SMTP test server could not be started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (fs::exists(envFile, error)) {
            for (const auto& line : kf::core::split(kf::core::readFile(envFile), '\n')) {
                // Splits at the first equals sign, so a value may hold more of them: KEY=a=b gives
                // KEY the value a=b. Lines without one are skipped.
                const auto equals = line.find('=');
                if (equals != std::string::npos) m_values[line.substr(0, equals)] = line.substr(equals + 1);
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    // Reaps the killed child; the destructor will not do it, since the constructor that called
    // start() is about to throw.
    kf::testing::waitProgram(m_pid);
    throw std::runtime_error("the SMTP test server did not start");
}

SmtpServer::~SmtpServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        kf::testing::waitProgram(m_pid);
    }
}

std::vector<fs::path> SmtpServer::captured() const
{
    std::vector<fs::path> messages;
    std::error_code error;
    for (fs::directory_iterator it(m_capture, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".eml") messages.push_back(it->path());
    // A directory is listed in no particular order, so the order of the result comes from the file
    // names alone.
    std::sort(messages.begin(), messages.end());
    return messages;
}

} // namespace kf::net::testing
