/*
 * Runs a Python update server as a child process and fills the folder it serves. The constructor
 * starts the process and waits until it has written its port to a file, so addresses can be built
 * as soon as the object exists. Packages are added first, then the entries returned for them are
 * published as a list, which is written and signed by the same script. The state folder holds the
 * served folder, the port file and the request log, and the destructor removes it after ending the
 * process.
 */
#include "updates/tests/UpdateServer.h"

#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/crypto/Digest.h"
#include "platform/shell/Run.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace kf::updates::testing {

std::filesystem::path UpdateServer::fixtures() { return KF_UPDATE_FIXTURES_DIR; }
std::string UpdateServer::script() { return KF_UPDATE_SERVER; }
std::string UpdateServer::publicKey(const std::string& name) { return kf::core::readFile(fixtures() / (name + ".pub")); }

// Waits for the script to end and turns a failed start or a nonzero exit code into an exception.
// The first argument is the script's command and also names the failure, so the arguments must not
// be empty.
void runScript(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"/usr/bin/python3", UpdateServer::script()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    kf::shell::RunResult run;
    if (FAILED(kf::shell::runAndCapture(argv, &run)) || run.exitCode != 0)
        throw std::runtime_error("update_server.py " + arguments.front() + " failed: " + run.errors);
}

UpdateServer::UpdateServer(std::string mode, std::string certificate)
{
    static std::atomic<int> serial{0};
    // Process id and counter together, such as "4711-2" for the second server of process 4711,
    // give each object its own folder even when several live at once.
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    m_state = std::filesystem::temp_directory_path() / ("kf-update-server-" + tag);
    // The served folder lies inside the state folder, so the port file and the log beside it are
    // not served, and removing the state folder removes everything.
    m_root = m_state / "root";
    std::filesystem::create_directories(m_root);
    const auto portFile = m_state / "port";
    m_pid = kf::testing::startProgram({"/usr/bin/python3", script(), "serve", "--root", m_root.string(), "--port-file", portFile.string(),
                                       "--cert", (fixtures() / (certificate + ".pem")).string(), "--key",
                                       (fixtures() / (certificate + ".key")).string(), "--log", (m_state / "requests.log").string(),
                                       "--mode", mode});
    if (m_pid < 0) throw std::runtime_error("the update server could not be started");
    // The port is known only once the server has written it, so the file is looked for every 20 ms
    // for up to 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (std::filesystem::exists(portFile, error)) {
            m_port = std::stoi(kf::core::readFile(portFile));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the update server did not start");
}

UpdateServer::~UpdateServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // Waiting collects the ended process, and it makes sure that nothing writes to the folder
        // while it is being removed.
        kf::testing::waitProgram(m_pid);
    }
    // The form with an error code is used because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(m_state, ignored);
}

std::string UpdateServer::url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path); }

std::string UpdateServer::requests() const
{
    // The log may not exist yet; that counts as no requests.
    std::error_code error;
    return std::filesystem::exists(m_state / "requests.log", error) ? kf::core::readFile(m_state / "requests.log") : std::string();
}

UpdateEntry UpdateServer::addPackage(const std::string& id, const std::string& package, const std::string& version, std::uint64_t bytes)
{
    const std::string name = package + "_" + version + "_all.deb";
    runScript({"package", (m_root / name).string(), package, version, std::to_string(bytes)});
    // Size and digest are taken from the finished file, since bytes is the payload size alone and
    // the package around it adds more. The address contains this server's port, so the entry is of
    // use only with this object.
    UpdateEntry entry{.id = id, .title = package + " " + version, .type = 4, .check = package, .version = version, .url = url("/" + name),
                      .size = std::filesystem::file_size(m_root / name), .sha256 = {}, .package = package};
    kf::crypto::Sha256 digest;
    std::ifstream in(m_root / name, std::ios::binary);
    std::string buffer(1 << 20, '\0');
    // The last read usually comes up short and sets the stream's fail state, but its bytes still
    // count. A file of 2.5 MiB gives two full reads, one of half a MiB and then one of 0 bytes,
    // which ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    entry.sha256 = kf::crypto::toHex(digest.finish());
    return entry;
}

void UpdateServer::publish(const std::vector<UpdateEntry>& entries, const std::string& key, std::uint32_t sequence,
                           const std::string& expires)
{
    // The values go into the text unchecked, which lets a test publish a list that the parser or
    // the age check refuses.
    std::string text = "KeyfoldUpdates 2\nSequence=" + std::to_string(sequence) + "\nExpires=" + expires + "\n";
    for (const auto& e : entries)
        text += "[" + e.id + "]\nTitle=" + e.title + "\nType=" + std::to_string(e.type) + "\nCheck=" + e.check + "\nVersion=" + e.version +
                "\nUrl=" + e.url + "\nSize=" + std::to_string(e.size) + "\nSha256=" + e.sha256 + "\nPackage=" + e.package + "\n\n";
    kf::core::writeFileAtomically(m_root / "updates.txt", text);
    // Signing comes after writing because the signature is made from the file's content.
    runScript({"sign", (fixtures() / (key + ".key")).string(), (m_root / "updates.txt").string()});
}

} // namespace kf::updates::testing
