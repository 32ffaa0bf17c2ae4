// The job driver's TWAIN path in process: a TWAIN configuration on the SANE device object over the test
// backend, a scripted source interface, the real page worker and conversion component, and the test link
// broker on the private bus.
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/sane/NamedDeviceHold.h"
#include "platform/twain/SourceManager.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"
#include "scan/ScanDriver.h"
#include "scan/tests/DriverTestSupport.h"
#include "scan/tests/ScriptedClock.h"
#include "scan/tests/TestLinkBrokerClass.h"
#include "shared/ResourceStrings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <thread>

namespace kf::scan::testing {
namespace {

using kf::core::copyToField;

// A program of these tests started with this variable uses the SANE configuration it names.
constexpr const char* kChildSaneConfig = "KF_TWAIN_CHILD_SANE_CONFIG";

// SANE reads its configuration once: every call of this program sees only the test backend.
const bool kSaneConfigured = [] {
    const char* child = std::getenv(kChildSaneConfig);
    ::setenv("SANE_CONFIG_DIR", child ? child : KF_SANE_CONFIG_DIR, 1);
    return true;
}();

// The SANE device object's class (outside/sane/SaneScanner.h).
constexpr CLSID kSaneScanner = makeGuid("3F1C7B52-8E4D-4A69-9C0B-2D5E7A1F6B34");

bool deviceHeld()
{
    const HANDLE handle = OpenMutex(SYNCHRONIZE, FALSE, kf::sane::NamedDeviceHold::lockName("test:0").c_str());
    if (handle) CloseHandle(handle);
    return handle != 0;
}

// A source interface that takes the feeder at a low resolution, scans once and closes; it notes whether
// it was shown and whether the device was held while it was.
class OneScanUi final : public kf::twain::SourceUi {
public:
    void show(const std::string& productName, DWORD owner, kf::twain::SourceChoices& choices) override
    {
        shownFor = productName;
        heldWhileShown = deviceHeld();
        choices.resolution = 75;
        choices.feeder = true;
        PostThreadMessage(owner, kf::twain::kSourceUiScan, 0, 0);
        PostThreadMessage(owner, kf::twain::kSourceUiClose, 0, 0);
    }
    void hide() override {}
    bool keepReading(int) override { return true; }
    static inline std::string shownFor;
    static inline bool heldWhileShown = false;
};

class TwainJob : public DriverTest {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        ASSERT_EQ(kf::com::runRegistrar({KF_SANE_SCANNER_MODULE, KF_CONVERSION_MODULE}), 0);
        ASSERT_TRUE(registerTestBroker());
        kf::shared::SetResourceModule("JobRunner");
        OneScanUi::shownFor.clear();
        OneScanUi::heldWhileShown = false;
        kf::twain::setSourceUi([] { return std::make_unique<OneScanUi>(); });
        // The tray program runs and the device class is configured: the connection's abandon test is false.
        m_tray = CreateEvent(nullptr, TRUE, FALSE, "TRAYWATCH_IS_ACTIVE");
        m_configure = CreateEvent(nullptr, TRUE, FALSE, ("Local\\" + kSaneScanner.toString() + "!Configure").c_str());
    }
    void TearDown() override
    {
        kf::twain::setSourceUi(nullptr);
        for (HANDLE handle : {m_tray, m_configure})
            if (handle) CloseHandle(handle);
    }

    // Stores a TWAIN profile for unit 1 of the SANE device object and runs a job for that unit.
    ScanJob& runJob(DWORD dataType, FreeSpaceSource freeSpace = {})
    {
        // The job selects unit 1, whose name its settings are read under.
        const std::string unit = "Noname frontend-tester #1";
        _KFCONFIG config{};
        copyToField(config.keyname, "Office");
        copyToField(config.name, "Office");
        config.DataType = dataType;
        config.Xresolution = config.Yresolution = 75;
        config.PageWidth = 8268;
        config.PageHeight = 11693;
        config.ScanHardware = KFSCANHRDW_ADF;
        _KFEVENT event{};
        copyToField(event.keyname, "Scan");
        copyToField(event.name, "Scan");
        copyToField(event.config, "Office");
        copyToField(event.Link, testBrokerSignature("Main"));
        event.transfer = KFTRANSFER_JPG;
        event.JPGQuality = 75;
        auto store = createStore();
        EXPECT_EQ(store->StoreConfigInfo(unit, &config), S_OK);
        EXPECT_EQ(store->StoreEventInfo(unit, &event), S_OK);

        m_job = std::make_unique<ScanJob>();
        m_job->deviceClass = kSaneScanner;
        m_job->shortName = "SANE";
        m_job->friendlyName = unit;
        m_job->eventId = 0xFFFE;  // the event named by its key
        m_job->eventName = "Scan";
        ScriptedClock clock;
        clock.realWaitMs = 120000;  // the worker converts every page for real
        DriverServices services;
        services.clock = &clock;
        services.freeSpace = std::move(freeSpace);
        ScanDriver driver(*m_job, services);
        std::atomic<bool> done{false};
        // The job runs on a scan thread of its own, as in JobRunner, while this thread serves the interface.
        std::thread scanThread([&] {
            driver.run();
            done = true;
        });
        EXPECT_TRUE(kf::ui::testing::waitUntil([&] { return done.load(); }, std::chrono::seconds(180)));
        scanThread.join();
        return *m_job;
    }

    std::unique_ptr<ScanJob> m_job;
    HANDLE m_tray = 0, m_configure = 0;
};

TEST_F(TwainJob, AFeederScanFromTheSourceInterfaceDeliversEverySheetAsAJpeg)
{
    const ScanJob& job = runJob(KFCNFGMODE_TWAIN);
    EXPECT_EQ(job.status, 0u) << job.errorText;
    EXPECT_EQ(OneScanUi::shownFor, "Noname frontend-tester #1") << "the selected unit's source";
    EXPECT_TRUE(OneScanUi::heldWhileShown) << "the open source holds the device";
    EXPECT_FALSE(deviceHeld()) << "the device is free again after the job";
    const auto files = deliveredFiles("Main");
    ASSERT_EQ(files.size(), 10u) << "the test backend's feeder holds ten sheets";
    for (const auto& name : files) EXPECT_TRUE(name.ends_with(".jpg") || name.ends_with(".JPG")) << name;
    EXPECT_EQ(job.twainPageCounter, 11u) << "every page took its own number";
    EXPECT_EQ(job.twainWindow.load(), nullptr);
}

TEST_F(TwainJob, ATemporaryDiskThatFillsUpEndsTheJobAsAFullDisk)
{
    // Room for the job's start and the first three pages, then none.
    std::atomic<int> asked{0};
    const auto freeSpace = [&](const std::filesystem::path&) -> std::optional<std::uint64_t> {
        return ++asked <= 4 ? std::optional<std::uint64_t>(1ull << 40) : std::optional<std::uint64_t>(0);
    };
    kf::ui::testing::scripted().messageBoxes.answer(kf::ui::IDOK);
    const ScanJob& job = runJob(KFCNFGMODE_TWAIN, freeSpace);
    EXPECT_EQ(job.status, 0xC000001Eu) << "not a success: the pages after the third were never scanned";
    const auto& shown = kf::ui::testing::scripted().messageBoxes.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "You are running low on available disk space, please free up some space and try again");
    EXPECT_EQ(shown[0].style & (kf::ui::MB_SETFOREGROUND | kf::ui::MB_TOPMOST), kf::ui::MB_SETFOREGROUND | kf::ui::MB_TOPMOST)
        << "no window of the job owns it: it comes to the front on its own";
    EXPECT_FALSE(deviceHeld());
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kf::core::folderPath(kf::core::Folder::Temp), ec))
        EXPECT_NE(entry.path().extension(), ".bmp") << "a page file was left: " << entry.path();
}

// Run in a program of its own by the test below, with a test backend whose reads fail: prints the status.
TEST_F(TwainJob, DISABLED_ScansWithTheBackendOfTheParent)
{
    const ScanJob& job = runJob(KFCNFGMODE_TWAIN);
    std::printf("status=%08X held=%d\n", job.status, deviceHeld() ? 1 : 0);
}

TEST_F(TwainJob, AJamWhileReadingEndsTheJobAsAPaperJam)
{
    const std::string folder = kf::core::createUniqueFolder("sane-jam").string();
    std::ofstream(folder + "/dll.conf") << "test\n";
    std::ofstream(folder + "/test.conf") << "read-status-code SANE_STATUS_JAMMED\nenable-test-options true\n";
    ::setenv(kChildSaneConfig, folder.c_str(), 1);
    int status = -1;
    // The child's job is bounded (a jam must end it, not hang it): at the limit the child is ended and its
    // output, its log lines included, says how far it came.
    const std::string output = kf::testing::programOutput(
        {"timeout", "--kill-after=10", "300", std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_also_run_disabled_tests", "--gtest_filter=TwainJob.DISABLED_ScansWithTheBackendOfTheParent"},
        &status, true);
    ::unsetenv(kChildSaneConfig);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("status=C0000005 held=0"), std::string::npos) << output;
    EXPECT_TRUE(deliveredFiles("Main").empty());
}

TEST_F(TwainJob, OtherDriverInterfacesAreRefusedBeforeAnySourceOpens)
{
    const struct {
        const char* why;
        DWORD dataType;
    } rows[] = {{"ISIS", KFCNFGMODE_ISIS}, {"WIA", KFCNFGMODE_WIA}, {"ZEZIR", KFCNFGMODE_ZEZIR}};
    for (const auto& row : rows) {
        const ScanJob& job = runJob(row.dataType);
        EXPECT_EQ(job.status, static_cast<DWORD>(E_NOTIMPL)) << row.why;
        EXPECT_TRUE(OneScanUi::shownFor.empty()) << row.why << ": no source was shown";
        EXPECT_FALSE(deviceHeld()) << row.why;
        EXPECT_TRUE(deliveredFiles("Main").empty()) << row.why;
    }
}

} // namespace
} // namespace kf::scan::testing
