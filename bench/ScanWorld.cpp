/*
 * Sets up a throwaway installation, runs one measuring function in it and turns the outcome into
 * an exit status. The constructor prepares the environment first, then registers the stage's
 * programs by running them, and last writes the delivery settings to the registry; the first step
 * that fails throws. The other functions work on the finished world: they run its tools, wait on a
 * condition, find its processes through their environment and print its logs after a failure.
 */
#include "bench/ScanWorld.h"

#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace kf::bench {
namespace {

const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";

std::string stageProgram(const std::string& name) { return (fs::path(KF_STAGE) / name).string(); }

void run(const std::vector<std::string>& arguments, const std::string& what)
{
    if (kf::testing::runProgram(arguments) != 0) throw std::runtime_error(what + " failed");
}

} // namespace

ScanWorld::ScanWorld()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path sane = m_root.path() / "sane";
    fs::create_directories(sane);
    kf::core::writeFileAtomically(sane / "dll.conf", "");
    // With no trailing colon in the value, SANE searches this folder alone and leaves out the
    // system's own configuration. A process gets its environment when it starts, so this must come
    // before any program is run.
    setenv("SANE_CONFIG_DIR", sane.c_str(), 1);

    std::vector<std::string> registration{stageProgram("kfregsvr")};
    std::ifstream modules(fs::path(KF_STAGE) / "plugin-modules.list");
    for (std::string line; std::getline(modules, line);)
        if (!line.empty()) registration.push_back(stageProgram(line));
    run(registration, "registering the plug-in modules");
    for (const char* program : {"LinkBroker", "JobRunner", "TrayWatch"}) run({stageProgram(program), "-RegServer"}, program);
    run({stageProgram("DeviceService"), "-RegComServer"}, "DeviceService -RegComServer");
    run({stageProgram("kfreg"), "import", KF_DEMO_PROFILE}, "importing the demo profile");

    m_delivered = m_root.path() / "Delivered";
    fs::create_directories(m_delivered);
    auto storage = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + "LinkBroker 4.0\\Storage\\Storage");
    storage.writeString("kfStorage_Location", m_delivered.string());
    // The layout is a global value of the folder link, one key above its destination's.
    kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + "LinkBroker 4.0\\Storage")
        .writeString("kfStorage_SelectedLayout", "All documents are in the root");
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, kProducts + "Global\\BroadcastMessage").writeDword("Enabled", 1);
}

fs::path ScanWorld::logFolder() const { return m_root.path() / "home/.local/state/keyfold4"; }

void ScanWorld::tool(const std::vector<std::string>& arguments) const
{
    // The copy gets the full stage path, while the caller's short name stays for the error text: a
    // failing kfscanner reads "kfscanner failed". The list must not be empty, as its first element
    // is used unchecked.
    std::vector<std::string> command = arguments;
    command[0] = stageProgram(command[0]);
    run(command, arguments[0]);
}

void ScanWorld::loadSheets(int sheets) const { tool({"kfscanner", "load", kDemoDevice, std::to_string(sheets)}); }

void ScanWorld::printLogs() const
{
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(m_root.path(), ec)) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        if (text.starts_with("\xFF\xFE")) { // UTF-16LE job logs: their ASCII is enough here
            std::string narrow;
            // Starts behind the two mark bytes and takes the low byte of each pair whose high byte
            // is 0: 41 00 gives "A", AC 20 gives "?". An odd last byte is dropped.
            for (std::size_t i = 2; i + 1 < text.size(); i += 2) narrow += text[i + 1] == 0 ? text[i] : '?';
            text = narrow;
        }
        std::istringstream lineStream(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(lineStream, line);) lines.push_back(line);
        std::fprintf(stderr, "---- last lines of %s\n", entry.path().c_str());
        // The size is compared before subtracting because an unsigned difference would wrap: 25
        // lines start at index 5, 12 lines at 0.
        for (std::size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
            std::fprintf(stderr, "%s\n", lines[i].c_str());
    }
}

int runInScanWorld(const char* benchName, const std::function<int(const ScanWorld&)>& measure)
{
    try {
        ScanWorld world;
        try {
            return measure(world);
        } catch (...) {
            // Must happen in this inner handler, while the world still exists; by the time the
            // outer one runs, the world and its temporary root object are destroyed.
            world.printLogs();
            throw;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", benchName, e.what());
        return 1;
    }
}

void waitFor(const std::string& what, std::chrono::seconds limit, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("gave up after " + std::to_string(limit.count()) + " s waiting for " + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<int> worldProcesses(const ScanWorld& world, const std::string& program)
{
    std::vector<int> pids;
    const std::string marker = "KEYFOLD_ROOT=" + world.root().string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        // The link cannot be read for a process that has ended or belongs to another user; such
        // entries are skipped, not treated as failures.
        if (fs::read_symlink(entry.path() / "exe", ec).filename() != program || ec) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::stringstream text;
        text << environ.rdbuf();
        const std::string all = text.str();
        std::size_t at = 0;
        while (at < all.size()) {
            const std::size_t end = all.find('\0', at);
            // Entries end in a zero byte and must match the marker in full length, so a root
            // /tmp/a does not claim a process of /tmp/ab. The last entry may lack its zero byte
            // and then runs to the end of the text.
            if (all.compare(at, (end == std::string::npos ? all.size() : end) - at, marker) == 0) {
                pids.push_back(std::stoi(name));
                break;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return pids;
}

fs::path saneTestConfig() { return KF_BENCH_SANE_CONFIG; }

} // namespace kf::bench
