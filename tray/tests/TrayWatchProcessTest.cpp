// TrayWatch as the device service meets it: started by activation on the private bus, driven through its
// handler's proxy, and ending by itself once no client holds a handler.
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "service/IHardwareStatus.h"
#include "tray/ITrayHandler.h"
#include "tray/tests/TrayTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kClassA = "{A0000000-0000-0000-0000-000000000001}";
const std::string kClassB = "{A0000000-0000-0000-0000-000000000002}";

// The TrayWatch that runs below this test's KEYFOLD_ROOT; 0 when none does.
int trayWatchPid()
{
    const std::string root = "KEYFOLD_ROOT=" + kf::core::keyfoldRoot().string();
    for (const auto& process : kf::core::listProcesses()) {
        if (process.name != "TrayWatch") continue;
        std::ifstream environ("/proc/" + std::to_string(process.pid) + "/environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (text.find(root + '\0') != std::string::npos) return process.pid;
    }
    return 0;
}

bool waitForEnd(int pid, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (kf::core::processStartTime(pid)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool eventExists(const char* name)
{
    const HANDLE event = OpenEvent(SYNCHRONIZE, FALSE, name);
    if (event) CloseHandle(event);
    return event != 0;
}

class TrayWatchProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        registerTrayHandlerRemoting();
        registerHardwareStatusRemoting();
        ASSERT_EQ(kf::testing::runProgram({TRAYWATCH_PATH, "-RegServer"}), 0);
        ASSERT_TRUE(kf::testing::registerHardwareServer());
        kf::testing::writeHardwareRows({kClassA + "|pc|Scanner #2|Fast Scan|16777343|9",
                                        kClassB + "|pc|Plain|Plain|16777343|9"});
    }

    ComPtr<ITrayHandler> createHandler()
    {
        ComPtr<ITrayHandler> handler;
        EXPECT_EQ(CoCreateInstance(CLSID_TrayHandler, nullptr, CLSCTX_LOCAL_SERVER, ITrayHandler::iid, handler.putVoid()),
                  S_OK);
        return handler;
    }
};

TEST_F(TrayWatchProcessTest, ServesTheHandlerAndEndsAfterTheLastRelease)
{
    auto handler = createHandler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->Initialize(0x0100007F), S_OK);
    EXPECT_EQ(handler->RefreshHardware(2), S_OK);
    LONG count = 0;
    EXPECT_EQ(handler->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    BSTR descr;
    LONG flags = 0;
    EXPECT_EQ(handler->GetHardwareInfo(0, &descr, &flags), S_OK);
    EXPECT_EQ(descr, "pc\\" + kClassA + "\\Scanner #2\\FastScan#2\\Unknown User");
    EXPECT_EQ(handler->GetHardwareInfo(2, &descr, &flags), E_INVALIDARG);
    BSTR sid;
    EXPECT_EQ(handler->GetInteractiveUserSID(&sid), S_OK);
    EXPECT_EQ(sid, kf::core::userSidText());

    const int pid = trayWatchPid();
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(eventExists("Global\\KF4Active"));
    EXPECT_TRUE(eventExists("Global\\TRAYWATCH_IS_ACTIVE"));

    const auto released = Clock::now();
    handler = nullptr;
    ASSERT_TRUE(waitForEnd(pid, std::chrono::seconds(20))) << "TrayWatch must end by itself";
    EXPECT_GE(Clock::now() - released, std::chrono::milliseconds(1200));
    EXPECT_FALSE(eventExists("Global\\KF4Active"));
    EXPECT_FALSE(eventExists("Global\\TRAYWATCH_IS_ACTIVE"));
}

TEST_F(TrayWatchProcessTest, AHandlerTakenWhileIdleKeepsTheProgram)
{
    auto handler = createHandler();
    ASSERT_TRUE(handler);
    const int pid = trayWatchPid();
    ASSERT_NE(pid, 0);
    handler = nullptr;
    handler = createHandler();  // well inside the idle time
    ASSERT_TRUE(handler);
    EXPECT_EQ(trayWatchPid(), pid) << "the same program serves the new handler";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // longer than the idle time
    LONG count = -1;
    EXPECT_EQ(handler->GetCount(&count), S_OK) << "still served after the idle time";
    EXPECT_EQ(count, 0);

    const auto released = Clock::now();
    handler = nullptr;
    ASSERT_TRUE(waitForEnd(pid, std::chrono::seconds(20)));
    EXPECT_GE(Clock::now() - released, std::chrono::milliseconds(1200));
}

} // namespace
