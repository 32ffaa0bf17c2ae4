// The progress host thread: its window answers 3141 and 3142 while no progress dialog exists, and it
// leaves nothing behind when stopped.
#include "interfaces/ScanInfo.h"
#include "scan/ProgressHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kf::scan::testing {
namespace {

// How many threads of this process carry the name (the kernel keeps 15 bytes of it).
int threadsNamed(std::string name)
{
    name.resize(std::min<std::size_t>(name.size(), 15));
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) ++count;
    }
    return count;
}

TEST(ProgressHost, AnswersWithoutADialogAndEndsItsThread)
{
    ScanJob job;
    StartProgressHost(job);
    const HWND window = job.progressWindow.load();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(threadsNamed(kProgressThreadName), 1);

    _KFSCANINFO record{};
    record.ScanDirection = 7;
    EXPECT_EQ(SendMessage(window, WM_PROGRESS_CREATE, reinterpret_cast<WPARAM>(&job), reinterpret_cast<LPARAM>(&record)), 0)
        << "no dialog is made";
    EXPECT_EQ(record.ScanDirection, 7) << "the record gets no activity object";

    StopProgressHost(job);
    EXPECT_EQ(job.progressWindow.load(), nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(threadsNamed(kProgressThreadName), 0);
    StopProgressHost(job); // a second stop finds nothing to do
}

} // namespace
} // namespace kf::scan::testing
