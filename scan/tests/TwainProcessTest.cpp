// The TWAIN path in the real JobRunner on the private bus: the test plays the tray program's part. While
// the source's window waits for the user, the tray program ends: the job ends, the device is let go.
#include "interfaces/IKFTDevice.h"
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/sane/NamedDeviceHold.h"
#include "scan/tests/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace kf::scan::testing {
namespace {

using namespace std::chrono_literals;

// The SANE device object's class (outside/sane/SaneScanner.h).
constexpr CLSID kSaneScanner = makeGuid("3F1C7B52-8E4D-4A69-9C0B-2D5E7A1F6B34");

bool deviceHeld()
{
    const HANDLE handle = OpenMutex(SYNCHRONIZE, FALSE, kf::sane::NamedDeviceHold::lockName("test:0").c_str());
    if (handle) CloseHandle(handle);
    return handle != 0;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(TwainProcess, TheJobShowingTheSourceWindowEndsAndLetsGoOfTheDeviceWhenTheTrayProgramEnds)
{
    if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    kf::testing::TempRoot root;
    // JobRunner inherits these: the offscreen desktop and the test backend only.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("SANE_CONFIG_DIR", KF_SANE_CONFIG_DIR, 1);
    registerKF4ScanRemoting();
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_CONVERSION_MODULE,
                                       KF_SANE_SCANNER_MODULE}),
              0);
    ASSERT_EQ(kf::testing::runProgram({jobRunnerProgram(), "-RegServer"}), 0);

    // A TWAIN profile of unit 1 of the SANE device object, the unit the job selects and reads its settings under.
    const std::string unit = "Noname frontend-tester #1";
    CLSID storeClass{};
    ASSERT_EQ(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &storeClass), S_OK);
    ComPtr<IKeyfoldConfig> store;
    ASSERT_EQ(CoCreateInstance(storeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid()), S_OK);
    _KFCONFIG config{};
    kf::core::copyToField(config.keyname, "Office");
    kf::core::copyToField(config.name, "Office");
    config.DataType = KFCNFGMODE_TWAIN;
    config.Xresolution = config.Yresolution = 75;
    config.PageWidth = 8268;
    config.PageHeight = 11693;
    config.ScanHardware = KFSCANHRDW_FLATBED;
    ASSERT_EQ(store->StoreConfigInfo(unit, &config), S_OK);
    _KFEVENT event{};
    kf::core::copyToField(event.keyname, "Scan");
    kf::core::copyToField(event.name, "Scan");
    kf::core::copyToField(event.config, "Office");
    event.transfer = KFTRANSFER_JPG;
    ASSERT_EQ(store->StoreEventInfo(unit, &event), S_OK);
    store.reset();

    // The tray program runs and the device class is configured.
    HANDLE tray = CreateEvent(nullptr, TRUE, FALSE, "TRAYWATCH_IS_ACTIVE");
    HANDLE configure = CreateEvent(nullptr, TRUE, FALSE, ("Local\\" + kSaneScanner.toString() + "!Configure").c_str());
    ASSERT_NE(tray, HANDLE{0});

    const auto sink = RecordingScanSink::make();
    auto scan = std::async(std::launch::async, [&] {
        ComPtr<IKF4Scan> job;
        HRESULT hr = CoCreateInstance(CLSID_KF4Scan, nullptr, CLSCTX_LOCAL_SERVER, IKF4Scan::iid, job.putVoid());
        if (FAILED(hr)) return hr;
        DWORD conversionError = 0, status = 0;
        std::string text;
        return job->Scan(kSaneScanner, "SANE", unit, 0xFFFE, "Scan", sink.get(), &conversionError, &text,
                         &status);
    });
    // The source is open (its window waits for the user) while the device is held.
    EXPECT_TRUE(waitFor(deviceHeld, 60s)) << "the source never opened";
    CloseHandle(tray);
    EXPECT_EQ(scan.wait_for(60s), std::future_status::ready) << "the job did not end with the tray program";
    if (scan.wait_for(0s) == std::future_status::ready) {
        EXPECT_EQ(scan.get(), S_OK);
    }
    EXPECT_FALSE(deviceHeld()) << "the device is free again";
    CloseHandle(configure);
}

} // namespace
} // namespace kf::scan::testing
