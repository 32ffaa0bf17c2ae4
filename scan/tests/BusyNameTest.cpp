// Across processes: while JobRunner scans a slow virtual scanner, other processes find the job's named
// busy event; once the job has ended the name is gone.
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/DataFile.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "scan/tests/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

using namespace kf::scan;
using namespace kf::scan::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto kBounded = 60s; // waits for observable events; far above what they take

// The "Global\ScannerBusy_…" names that kfobj lists.
std::vector<std::string> busyNames()
{
    int status = -1;
    std::istringstream lines(kf::testing::programOutput({KF_KFOBJ, "list"}, &status));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("Global\\ScannerBusy_");
        if (at != std::string::npos) names.push_back(line.substr(at, line.find_first_of(" \t", at) - at));
    }
    return names;
}

TEST(BusyName, ExistsExactlyWhileJobRunnerAcquiresPages)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    kf::testing::TempRoot root;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    registerKF4ScanRemoting();
    const GUID scanner = GUID::create();
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "VirtualScanners" / (scanner.toString() + ".ini"),
                               "[Device]\nClassId=" + scanner.toString() +
                                   "\nName=Slow Feeder\nFlatbed=0\nFeeder=1\nSheets=6\nBlockDelay=150\n"
                                   "[Scan]\nMode=grey\nResolution=50\nPageWidth=2000\nPageHeight=3000\nSource=feeder\n");
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_VIRTUAL_SCANNER_MODULE}), 0);
    ASSERT_EQ(kf::testing::runProgram({jobRunnerProgram(), "-RegServer"}), 0);
    ASSERT_TRUE(busyNames().empty()) << "no job runs yet";

    ComPtr<IKF4Scan> scan;
    ASSERT_EQ(CoCreateInstance(CLSID_KF4Scan, nullptr, CLSCTX_LOCAL_SERVER, IKF4Scan::iid, scan.putVoid()), S_OK);
    const auto sink = RecordingScanSink::make();
    DWORD conversionError = 0, status = 0xA5A5A5A5;
    BSTR text;
    // Event 0xFFFF: the device's own parameters (a grey feeder page of 100 × 150 pixels, six slow blocks).
    auto job = std::async(std::launch::async, [&] {
        return scan->Scan(scanner, "Slow Feeder", "Slow Feeder", 0xFFFF, "", sink.get(), &conversionError, &text, &status);
    });

    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + kBounded;
    while (seen.empty() && job.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) seen = busyNames();
    ASSERT_EQ(seen.size(), 1u) << "the job's busy name appears while it scans";
    // Another process sees the name while the job runs. A check counts only when the job still ran after it
    // answered: on a loaded machine the checking program may start after the job has ended.
    int answersWhileRunning = 0;
    while (job.wait_for(0ms) != std::future_status::ready) {
        const int exists = kf::testing::runProgram({KF_KFOBJ, "exists", seen[0]});
        if (job.wait_for(0ms) == std::future_status::ready) break;
        EXPECT_EQ(exists, 0) << "the name exists while the job runs";
        ++answersWhileRunning;
        if (exists != 0 || answersWhileRunning == 3) break;
    }
    EXPECT_GT(answersWhileRunning, 0) << "no check of the name answered while the job of six slow sheets ran";

    ASSERT_EQ(job.wait_for(kBounded), std::future_status::ready);
    EXPECT_EQ(job.get(), S_OK);
    EXPECT_EQ(status, 0u) << "the job ends once its page worker has taken the pages: " << std::string(text);
    // The job's process lets go of the name when the job is over.
    const auto gone = std::chrono::steady_clock::now() + kBounded;
    while (kf::testing::runProgram({KF_KFOBJ, "exists", seen[0]}) == 0 && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(kf::testing::runProgram({KF_KFOBJ, "exists", seen[0]}), 1) << "the name is gone after the job";
}

} // namespace
