// End to end: a button press handed to the tray window starts a job in a scan process (the scripted job
// body registered as KF4Scan on the private bus); the job's OCR progress travels through the tray's scan
// thread and sink to the real status window on this, the GUI, thread (offscreen), and an Abort click there
// is the answer the job's next OCR percentage gets.
#include "interfaces/TrayMessages.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/msg/Message.h"
#include "platform/ui/testing/UiDriver.h"
#include "scan/JobEvents.h"
#include "scan/tests/ScanTestSupport.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldStatus.h"
#include "tray/TrayHandler.h"
#include "tray/TrayWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace kf::tray;
using namespace std::chrono_literals;
using kf::ui::testing::waitUntil;

namespace {

constexpr LONG kHost = 0x0100007F;
const CLSID kDevice = makeGuid("A0000000-0000-0000-0000-0000000000E2");

std::string rootFile(const std::string& name) { return (kf::core::keyfoldRoot() / name).string(); }

int occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class TrayOcrAbortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        kf::shared::SetResourceModule("TrayWatch");
        kf::scan::registerKF4ScanRemoting();
        ASSERT_TRUE(kf::scan::testing::registerScriptedRunner());
        module.configureLog({true, 10'000'000, logFile});
        TrayWindowEnvironment env = defaultTrayWindowEnvironment();
        env.makeIcon = [] { return std::unique_ptr<kf::ui::TrayIcon>(); };
        env.startUpgradeThread = {};
        handler = CTrayHandler::make();
        handler->setNotifierFactory({});
        handler->setUi(makeTrayUi());
        handler->setTrayWindowEnvironment(env);
        ASSERT_EQ(handler->Initialize(kHost), S_OK);
        ASSERT_TRUE(waitUntil([this] { return handler->trayWindow() != nullptr; }));
    }
    void TearDown() override
    {
        if (handler) {
            if (const HWND window = handler->trayWindow()) SendMessage(window, WM_CLOSE, 0, 0);
            handler->UnInitialize();
            handler = nullptr;
        }
        module.statusQueue().update([](std::deque<StatusMessage>& queue) { queue.clear(); });
        kf::core::configureLogFile({});
    }

    // Hands the tray window a press of the device whose event names the script, as the device service
    // does, without a lock word.
    void press(const std::string& script)
    {
        ScanJobRecord job{};
        job.hardware.clsid = kDevice;
        kf::core::copyToField(job.hardware.name, "OCR Desk");
        kf::core::copyToField(job.hardware.shortName, "OcrDesk");
        kf::core::copyToField(job.hardware.host, "pc");
        job.hardware.address = kHost;
        job.peerAddress = kHost;
        job.deviceAddress = kHost;
        job.eventIndex = 0xFFFE;
        kf::core::copyToField(job.eventName, script);
        ASSERT_TRUE(kf::msg::postMessage(handler->trayWindow(), WM_MANUALBUTTONPRESS, 0, std::make_unique<ScanJobRecord>(job)));
    }
    std::string log() const { return std::filesystem::exists(logFile) ? kf::core::readFile(logFile) : std::string(); }
    // The script's report of a "forward" answer, as the tray logs the job's status line.
    int forwardAnswers(DWORD answer) const
    {
        return occurrences(log(), "''forward' Scanning Page " + std::to_string(answer) + " ...'");
    }

    CExeModule module;
    ComPtr<CTrayHandler> handler;
    std::filesystem::path logFile = kf::core::keyfoldRoot() / "TrayOcrAbort.log";
};

TEST_F(TrayOcrAbortTest, AnAbortClickInTheStatusWindowIsTheAnswerToTheJobsNextOcrPercentage)
{
    handler->ShowStatus();
    ASSERT_TRUE(waitUntil([] { return CKeyfoldStatus::current() != nullptr; }));

    // A long status line keeps the window out while the job runs. Then WM_USER+12 codes of the conversion
    // component as the job's user window gets them: 3 with 2 starts the OCR stage, 2 carries the
    // percentage and takes the status window's answer back to the engine.
    kf::scan::testing::writeScript("ocr", "status 0x33330000 120 3043 ocr\n"
                                          "forward 3 2\n"
                                          "forward 2 10\n"
                                          "touch " + rootFile("ocr-started") + "\n"
                                          "waitfile " + rootFile("clicked") + "\n"
                                          "forward 2 20\n"
                                          "forward 2 30\n"
                                          "result 0 0\n");
    press("ocr");
    ASSERT_TRUE(waitUntil([] { return std::filesystem::exists(rootFile("ocr-started")); }, 60s)) << log();
    CKeyfoldStatus* status = CKeyfoldStatus::current();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isOcrMode());
    const kf::ui::Window abort = status->item(CKeyfoldStatus::kAbort);
    ASSERT_TRUE(waitUntil([&] { return abort.isVisible(); })) << "the OCR stage shows the Abort button";
    EXPECT_EQ(status->staticControl(CKeyfoldStatus::kPercent).text(), "10%");
    // From here the queue's lines (the job's reports among them) stay queued, so the window's text is
    // the one the answer to the OCR percentage left.
    KillTimer(handler->trayWindow(), kStatusTimer);
    // The window is checked as it is shown, often before any percentage is there: the percentage it shows
    // now is drawn readably as well.
    EXPECT_EQ(kf::ui::testing::drawingProblemsWithoutTimers(status->window()), std::vector<std::string>{});

    kf::ui::testing::click(abort);
    EXPECT_TRUE(status->isAbortRequested());
    kf::testing::writeTestFile(rootFile("clicked"), "");
    ASSERT_TRUE(waitUntil([this] { return occurrences(log(), "CTrayHandler::ScanThread() FINISHED") == 1; }, 60s))
        << log();
    ASSERT_TRUE(waitUntil([this] { return handler->runningScanJobs() == 0; }, 30s));

    EXPECT_EQ(forwardAnswers(1), 1) << "the percentage after the click was told to stop, once\n" << log();
    EXPECT_EQ(forwardAnswers(0), 3) << "the stage and the percentages before and after it were not";
    ASSERT_EQ(CKeyfoldStatus::current(), status) << "the window stays for the next job";
    EXPECT_EQ(status->staticControl(CKeyfoldStatus::kText).text(), kf::shared::LoadResourceString(1038));
    EXPECT_FALSE(status->isOcrMode());
    EXPECT_FALSE(abort.isVisible());
}

} // namespace
