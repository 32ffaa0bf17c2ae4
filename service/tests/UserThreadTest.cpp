#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/service/EventLog.h"
#include "service/UserThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {
using namespace kf::deviceservice;
namespace fs = std::filesystem;

// Everything the process wrote to its diagnostic log so far.
std::string diagnosticLog()
{
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kf::core::folderPath(kf::core::Folder::Logs), error))
        text += kf::core::readFile(entry.path());
    return text;
}

bool waitForLog(const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (diagnosticLog().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A service context with one device row whose device object cannot be made and no tray handler class:
// the user thread starts, and every attempt to reach the tray fails.
class UserThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        log.setSystemLog(false);
        log.setTracing(true);
        HardwareRow row;
        row.deviceClass = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        row.setName("Absent");
        context.table().rows().push_back(row);
    }
    kf::service::EventLog log{"kf-user-thread-test"};
    ServiceContext context{log};
};

TEST_F(UserThreadTest, StopDuringTheLogonDelayEndsTheThreadBeforeItReachesTheTray)
{
    UserThread thread(context);
    thread.start(true);
    ASSERT_TRUE(waitForLog("UserThread STARTUP"));
    thread.stop();
    // Sleeping the whole delay would have reached for the tray before it looked at the stop again.
    const std::string log = diagnosticLog();
    EXPECT_NE(log.find("UserThread FINISHED"), std::string::npos) << "the thread had finished when stop returned";
    EXPECT_EQ(log.find("Call CoCreateOnActiveDesktop"), std::string::npos) << log;
    EXPECT_FALSE(thread.isRunning());
}

TEST_F(UserThreadTest, StopDuringTheRetryDelayEndsTheThreadAtOnce)
{
    UserThread thread(context);
    thread.start(false);
    ASSERT_TRUE(waitForLog("CoCreateOnActiveDesktop returns")) << "fixture: the first attempt to reach the tray fails";
    thread.stop();
    // Sleeping the 20 s retry delay would outlast the 15 s that stop waits: the thread would still run.
    EXPECT_NE(diagnosticLog().find("UserThread FINISHED"), std::string::npos);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_NE(diagnosticLog().find("Unable to Interact with Console Session Object"), std::string::npos) << "entry 111";
}

} // namespace
