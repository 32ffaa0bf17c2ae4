#include "platform/core/testing/TempRoot.h"
#include "platform/msg/Message.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/msg/tests/LoopThread.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kf::testing::LoopThread;

namespace {

constexpr std::uint32_t WM_STEP = WM_USER + 1;
constexpr std::uint32_t WM_ASK = WM_USER + 2;

} // namespace

// Every test runs under a temporary KEYFOLD_ROOT.
class GuiThread : public ::testing::Test {
protected:
    kf::testing::TempRoot m_root;
};

TEST_F(GuiThread, HostsWindowsOfOtherThreadsAndKeepsMessageOrder)
{
    int argc = 1;
    char name[] = "kf_msg_gui_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const DWORD guiThread = kf::msg::currentThreadQueueId();

    std::mutex mutex;
    std::vector<std::pair<char, WPARAM>> seen;     // 'w' window message, 't' thread message
    std::atomic<int> offGuiCalls{0};
    kf::msg::setThreadMessageHandler([&](MSG& msg) {
        if (msg.message == WM_QUIT) {
            QCoreApplication::exit(static_cast<int>(msg.wParam));
            return;
        }
        std::lock_guard lock(mutex);
        seen.emplace_back('t', msg.wParam);
    });
    const auto procedure = [&](HWND hwnd, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
        if (!kf::msg::isGuiThread()) ++offGuiCalls;
        if (message == WM_STEP) {
            std::lock_guard lock(mutex);
            seen.emplace_back('w', w);
        }
        if (message == WM_ASK) return static_cast<LRESULT>(w + 100);
        if (message == WM_DESTROY) PostQuitMessage(3);  // ends the owner's loop, not the GUI thread's
        return DefWindowProc(hwnd, message, w, l);
    };

    DWORD ownerId = 0, reportedOwner = 0;
    LRESULT answer = 0;
    int ownerExit = -1;
    std::thread driver([&] {
        LoopThread owner;
        ownerId = owner.id();
        const HWND window = owner.run([&] { return kf::msg::createWindow(procedure); });
        reportedOwner = GetWindowThreadProcessId(window, nullptr);
        for (WPARAM i = 0; i < 50; ++i) {
            PostMessage(window, WM_STEP, i, 0);
            PostThreadMessage(guiThread, WM_STEP, i, 0);
        }
        answer = SendMessage(window, WM_ASK, 23, 0);
        PostMessage(window, WM_CLOSE, 0, 0);
        owner.join();
        ownerExit = owner.exitCode();
        PostThreadMessage(guiThread, WM_QUIT, 0, 0);
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    const int exitCode = app.exec();
    driver.join();
    kf::msg::setThreadMessageHandler({});

    EXPECT_EQ(exitCode, 0) << "WM_QUIT posted to the GUI thread ends its Qt loop";
    EXPECT_EQ(offGuiCalls, 0) << "every procedure call runs on the GUI thread";
    EXPECT_EQ(reportedOwner, ownerId);
    EXPECT_EQ(answer, 123);
    EXPECT_EQ(ownerExit, 3);
    ASSERT_EQ(seen.size(), 100u);
    for (WPARAM i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[2 * i], std::make_pair('w', i));
        EXPECT_EQ(seen[2 * i + 1], std::make_pair('t', i));
    }
}

// A suite of its own, so that ctest runs it in a process of its own: a thread's queue is bridged to the first
// Qt application of its process only.
class GuiThreadNestedLoop : public GuiThread {};

TEST_F(GuiThreadNestedLoop, CallsQueuedBehindACallThatRunsANestedLoopRunInThatLoop)
{
    int argc = 1;
    char name[] = "kf_msg_gui_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const DWORD self = kf::msg::currentThreadQueueId();

    // All three wait in the queue before the loop starts: the first runs a nested loop, as a modal window
    // does, until the last has run; it gives up after a bound that only a fault reaches.
    std::vector<std::string> ran;
    QEventLoop nested;
    ASSERT_TRUE(kf::msg::deliverCall(self, [&] {
        ran.emplace_back("first enters its loop");
        QTimer::singleShot(20000, &nested, [&] { nested.exit(1); });
        ran.emplace_back(nested.exec() == 0 ? "first leaves its loop" : "first gave up waiting");
        QCoreApplication::exit(0);
    }, {}));
    ASSERT_TRUE(kf::msg::deliverCall(self, [&] { ran.emplace_back("second"); }, {}));
    ASSERT_TRUE(kf::msg::deliverCall(self, [&] {
        ran.emplace_back("third");
        nested.exit(0);
    }, {}));
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0) << "the calls ran";
    EXPECT_EQ(ran, (std::vector<std::string>{"first enters its loop", "second", "third", "first leaves its loop"}));
}
