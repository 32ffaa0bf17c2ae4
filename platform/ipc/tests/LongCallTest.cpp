#include "platform/core/Process.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ipc/tests/ServerProcess.h"
#include "platform/msg/ThreadCalls.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kf::testing;
using namespace std::chrono_literals;

// The shape of a scan job, created from its registration with CoCreateInstance: one call that lasts 30 seconds while the server reports to the caller's sink
// 100 times, then the server ends once released.
TEST(LongCall, ThirtySecondCallWithHundredCallbacksThenServerEnds)
{
    if (!hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    TempRoot root;
    registerTestRemoting();
    ASSERT_TRUE(registerTestServer());
    HRESULT hr = E_FAIL;
    auto service = activateTestService(CLSID_TestSingle, &hr);
    ASSERT_EQ(hr, S_OK);
    DWORD pid = 0;
    ASSERT_EQ(service->GetProcessId(&pid), S_OK);

    auto sink = RecordingSink::make(service.get());
    DWORD delivered = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(service->Run(30000, 100, sink.get(), &delivered), S_FALSE);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(delivered, 100u);
    EXPECT_EQ(sink->threads(), std::vector<DWORD>(100, kf::msg::currentThreadQueueId()));
    EXPECT_EQ(service->Fail(E_ABORT), E_ABORT);
    sink.reset();

    // Timed from before the release: the server's idle time starts when it handles the release, which
    // may be before the call returns here.
    const auto released = std::chrono::steady_clock::now();
    service.reset();
    ASSERT_TRUE(waitForExit(static_cast<int>(pid), 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - released, 1200ms) << "the server waits its idle time after the last release";
}
