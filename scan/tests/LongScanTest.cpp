// The length of a real scan: one Scan call of 40 seconds with 200 status lines, across processes, with no
// time-out on the call.
#include "platform/com/Activation.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "scan/tests/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kf::scan;
using namespace kf::scan::testing;
using namespace std::chrono_literals;

// The runner follows the script: 200 sink calls spread over 40000 ms, one about every 200 ms, then
// the result line whose three values must come back as the call's outs.
TEST(LongScan, FortySecondScanWithTwoHundredStatusLinesReturnsItsOutsExactly)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    kf::testing::TempRoot root;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    registerKF4ScanRemoting();
    ASSERT_TRUE(registerScriptedRunner());
    const auto script = writeScript("long", "calls 200 40000\nresult 0x80210003 7 Paper ran out after a long job\n");

    ComPtr<IKF4Scan> scan;
    // CLSCTX_LOCAL_SERVER puts the object into another process, so the call, its outs and the sink
    // calls all cross a process border.
    ASSERT_EQ(CoCreateInstance(CLSID_KF4Scan, nullptr, CLSCTX_LOCAL_SERVER, IKF4Scan::iid, scan.putVoid()), S_OK);
    const auto sink = RecordingScanSink::make();
    DWORD status = 0, conversionError = 0;
    BSTR text;
    const auto started = std::chrono::steady_clock::now();
    // S_OK says that the call itself went through; the outcome of the scan travels separately in
    // status.
    ASSERT_EQ(scan->Scan(GUID{}, "Velkin", "Velkin 612", 0xFFFE, script, sink.get(), &conversionError, &text, &status), S_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 40s);
    EXPECT_EQ(status, 0x80210003u);
    EXPECT_EQ(conversionError, 7u);
    EXPECT_EQ(text, "Paper ran out after a long job");

    const auto calls = sink->calls();
    ASSERT_EQ(calls.size(), 200u);
    // Comparing the running number i + 1 at every index shows a lost, doubled or reordered line.
    for (DWORD i = 0; i < 200; ++i)
        EXPECT_EQ(calls[i], (SinkCall{"AddStatusNow5", 0x33330000, 4, 3043, "Velkin", i + 1})) << i;
}
