#pragma once
// A private world for whole scan jobs in a benchmark: a temporary KEYFOLD_ROOT, every plug-in module of the
// stage registered with the servers, the demo device's "Scan" profile (JPEG q75, colour, 300 dpi A4,
// feeder, one file per page, instant delivery, folder link), the folder link delivering into one folder
// with no subfolders, and the job broadcasts on. Runs on the bus that ctest's dbus_session fixture starts.
#include "platform/core/testing/TempRoot.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace kf::bench {

inline constexpr const char* kDemoDevice = "Keyfold Virtual Scanner";
inline constexpr const char* kDemoClass = "{11D1D604-C43F-49BD-8C7A-1A0E869347BD}";

class ScanWorld {
public:
    // Throws std::runtime_error naming the step that failed.
    ScanWorld();

    const std::filesystem::path& root() const { return m_root.path(); }
    const std::filesystem::path& deliveryFolder() const { return m_delivered; }
    std::filesystem::path logFolder() const;

    // Runs a stage program (kfscanner, kfreg, ...) with arguments; throws when it does not exit 0.
    void tool(const std::vector<std::string>& arguments) const;
    void loadSheets(int sheets) const;
    // Prints the last lines of every log of the world to standard error (after a failure).
    void printLogs() const;

private:
    kf::testing::TempRoot m_root;
    std::filesystem::path m_delivered;
};

// A benchmark's main: makes the world, runs measure in it and answers its exit status; a failure prints
// what failed (and the world's logs, when the world was made) and answers 1.
int runInScanWorld(const char* benchName, const std::function<int(const ScanWorld&)>& measure);

// Waits until done() holds, polling every millisecond; throws naming what when seconds pass first.
void waitFor(const std::string& what, std::chrono::seconds limit, const std::function<bool()>& done);

// Pids of the running processes of a stage program that belong to this world (its KEYFOLD_ROOT).
std::vector<int> worldProcesses(const ScanWorld& world, const std::string& program);

// The anchor's SANE configuration folder (the test backend only).
std::filesystem::path saneTestConfig();

} // namespace kf::bench
