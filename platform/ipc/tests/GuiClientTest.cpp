#include "platform/core/testing/TempRoot.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ipc/tests/ServerProcess.h"
#include "platform/msg/Message.h"
#include "platform/msg/ThreadCalls.h"

#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kf::testing;

namespace {

constexpr std::uint32_t WM_SCANSTATUS = WM_USER + 8;

// The shape of a scan thread's status sink: each callback is sent to a status window and the window's
// answer goes back to the server.
class ForwardingSink final : public kf::com::ComObject<ForwardingSink, ITestSink> {
public:
    explicit ForwardingSink(HWND window) : m_window(window) {}
    HRESULT Progress(DWORD step, DWORD* answer) override
    {
        *answer = static_cast<DWORD>(SendMessage(m_window, WM_SCANSTATUS, step, 0));
        return S_OK;
    }

private:
    HWND m_window;
};

} // namespace

// A program with a Qt GUI thread (the tray program): a worker thread calls a local server with its own
// sink, whose callbacks arrive on that worker and reach a window on the GUI thread through the Qt loop.
TEST(GuiClient, WorkerSinkReachesAWindowOnTheGuiThread)
{
    if (!hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
    TempRoot root;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "kf_ipc_gui_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    registerTestRemoting();
    ASSERT_TRUE(registerTestServer());
    const DWORD guiThread = kf::msg::currentThreadQueueId();

    std::atomic<int> offGui{0};
    const HWND status = kf::msg::createWindow([&](HWND hwnd, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
        if (!kf::msg::isGuiThread()) ++offGui;
        return message == WM_SCANSTATUS ? static_cast<LRESULT>(w * 2) : DefWindowProc(hwnd, message, w, l);
    });
    ASSERT_TRUE(status);

    HRESULT activated = E_FAIL, ran = E_FAIL;
    DWORD delivered = 0;
    std::thread worker([&] {
        auto service = activateTestService(CLSID_TestSingle, &activated);
        if (service) {
            ran = service->Run(300, 10, ForwardingSink::make(status).get(), &delivered);
        }
        PostThreadMessage(guiThread, WM_QUIT, 0, 0);
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0);
    worker.join();
    DestroyWindow(status);

    EXPECT_EQ(activated, S_OK);
    EXPECT_EQ(ran, S_FALSE) << "every callback got the window's answer";
    EXPECT_EQ(delivered, 10u);
    EXPECT_EQ(offGui, 0);
}
