#include "platform/core/testing/TempRoot.h"
#include "platform/msg/Message.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/msg/tests/CountedRecord.h"
#include "platform/msg/tests/LoopThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using kf::testing::LoopThread;
using Job = kf::testing::CountedRecord;

namespace {

constexpr std::uint32_t WM_PING = WM_USER + 1;
constexpr std::uint32_t WM_PONG = WM_USER + 2;

struct Log {
    std::mutex mutex;
    std::vector<std::uint32_t> messages;
    void add(std::uint32_t m)
    {
        std::lock_guard lock(mutex);
        messages.push_back(m);
    }
    std::vector<std::uint32_t> snapshot()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
};

} // namespace

// Every test runs under a temporary KEYFOLD_ROOT.
class Window : public ::testing::Test {
protected:
    kf::testing::TempRoot m_root;
};

TEST_F(Window, LifecycleSendsCreateAndDestroyAndDefaultCloseDestroys)
{
    Log log;
    int creationParam = 5;
    void* seenParam = nullptr;
    const HWND window = kf::msg::createWindow([&](HWND hwnd, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
        log.add(message);
        if (message == WM_CREATE) seenParam = reinterpret_cast<CREATESTRUCT*>(l)->lpCreateParams;
        return DefWindowProc(hwnd, message, w, l);
    }, &creationParam);
    ASSERT_TRUE(window);
    EXPECT_EQ(seenParam, &creationParam);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(window), std::uintptr_t{1} << 32) << "handles fit a 32-bit field";
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), kf::msg::currentThreadQueueId());
    EXPECT_EQ(SetWindowLongPtr(window, GWLP_USERDATA, 99), 0);
    EXPECT_EQ(GetWindowLongPtr(window, GWLP_USERDATA), 99);

    ASSERT_TRUE(PostMessage(window, WM_CLOSE, 0, 0));
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, window, 0, 0));
    DispatchMessage(&msg);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(log.snapshot(), (std::vector<std::uint32_t>{WM_CREATE, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(PostMessage(window, WM_PING, 0, 0));
    EXPECT_EQ(SendMessage(window, WM_PING, 0, 0), 0);

    // A window whose WM_CREATE answers -1 is not created.
    EXPECT_FALSE(kf::msg::createWindow([](HWND, std::uint32_t m, WPARAM, LPARAM) -> LRESULT { return m == WM_CREATE ? -1 : 0; }));
}

// A window of another process, as a bus call hands it over: told apart from none and from every window of
// this process, and nothing sent to it lands anywhere.
TEST_F(Window, TheForeignWindowStandInIsNoWindowOfThisProcess)
{
    const HWND foreign = kf::msg::foreignWindow();
    ASSERT_NE(foreign, nullptr);
    const HWND own = kf::msg::createWindow([](HWND hwnd, std::uint32_t m, WPARAM w, LPARAM l) { return DefWindowProc(hwnd, m, w, l); });
    ASSERT_TRUE(own);
    EXPECT_NE(own, foreign);
    EXPECT_FALSE(kf::msg::isForeignWindow(own));
    EXPECT_FALSE(kf::msg::isForeignWindow(nullptr));
    EXPECT_FALSE(IsWindow(foreign));
    EXPECT_FALSE(PostMessage(foreign, WM_PING, 0, 0));
    EXPECT_EQ(SendMessage(foreign, WM_PING, 0, 0), 0);
    DestroyWindow(own);
}

TEST_F(Window, CrossThreadSendIsAnsweredAndOvertakesPostedMessages)
{
    Log log;
    LoopThread loop;
    const HWND window = loop.run([&] {
        return kf::msg::createWindow([&](HWND hwnd, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
            log.add(message);
            return message == WM_PONG ? static_cast<LRESULT>(w * 2) : DefWindowProc(hwnd, message, w, l);
        });
    });
    // The loop is held in a call until the sender waits in its send: the sender releases it from there,
    // as the first call it serves, so three posts and the send are all waiting when the loop resumes.
    std::promise<void> resume;
    kf::msg::deliverCall(loop.id(), [f = resume.get_future().share()] { f.wait(); }, {});
    std::promise<DWORD> senderId;
    std::promise<void> go;
    auto answer = std::async(std::launch::async, [&] {
        senderId.set_value(kf::msg::currentThreadQueueId());
        go.get_future().wait();
        for (int i = 0; i < 3; ++i) PostMessage(window, WM_PING, 0, 0);
        return SendMessage(window, WM_PONG, 21, 0);
    });
    kf::msg::deliverCall(senderId.get_future().get(), [&] { resume.set_value(); }, {});
    go.set_value();
    EXPECT_EQ(answer.get(), 42);
    PostMessage(window, WM_CLOSE, 0, 0);  // after the pings
    loop.stop();
    const auto seen = log.snapshot();
    // WM_CREATE, then the sent message ahead of the three posted ones, then the close.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{WM_CREATE, WM_PONG, WM_PING, WM_PING, WM_PING, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(Window, ThreadsSendingToEachOtherBothGetAnswers)
{
    // Each window answers WM_PONG at once and answers WM_PING by sending WM_PONG to the other window.
    struct Side {
        LoopThread loop;
        HWND window = nullptr;
        HWND other = nullptr;
    };
    Side a, b;
    const auto make = [](Side& self) {
        return self.loop.run([&self] {
            return kf::msg::createWindow([&self](HWND, std::uint32_t message, WPARAM w, LPARAM) -> LRESULT {
                if (message == WM_PONG) return static_cast<LRESULT>(w + 1);
                if (message == WM_PING) return SendMessage(self.other, WM_PONG, w, 0) * 10;
                return 0;
            });
        });
    };
    a.window = make(a);
    b.window = make(b);
    a.other = b.window;
    b.other = a.window;

    // A nested chain: a sends to b, whose procedure sends back to a while a waits.
    EXPECT_EQ(a.loop.run([&] { return SendMessage(b.window, WM_PING, 1, 0); }), 20);
    // Both at once, many times: each thread waits in its send while the other's send reaches it.
    std::atomic<int> failures{0};
    auto first = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i)
            if (a.loop.run([&] { return SendMessage(b.window, WM_PING, 3, 0); }) != 40) ++failures;
    });
    auto second = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i)
            if (b.loop.run([&] { return SendMessage(a.window, WM_PING, 5, 0); }) != 60) ++failures;
    });
    first.get();
    second.get();
    EXPECT_EQ(failures, 0);
}

TEST_F(Window, SendToAWindowWhoseThreadEndsIsAnsweredWithZero)
{
    std::promise<HWND> created;
    std::promise<void> finish;
    std::thread owner([&] {
        created.set_value(kf::msg::createWindow([](HWND, std::uint32_t, WPARAM, LPARAM) -> LRESULT { return 1; }));
        finish.get_future().wait();  // never takes messages again, then ends
    });
    const HWND window = created.get_future().get();
    auto answer = std::async(std::launch::async, [&] { return SendMessage(window, WM_PING, 0, 0); });
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    finish.set_value();
    owner.join();
    EXPECT_EQ(answer.get(), 0);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(Window, TimerOfAWindowReachesItsProcedureAndEndsWithIt)
{
    std::atomic<int> ticks{0};
    const HWND window = kf::msg::createWindow([&](HWND hwnd, std::uint32_t message, WPARAM w, LPARAM) -> LRESULT {
        if (message == WM_TIMER && w == 0x7777 && ++ticks == 3) DestroyWindow(hwnd);
        return 0;
    });
    ASSERT_EQ(SetTimer(window, 0x7777, 5), 0x7777u);
    MSG msg;
    while (IsWindow(window) && GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(KillTimer(window, 0x7777)) << "the timer went with its window";
}

TEST_F(Window, PostedRecordFollowsTheHandler)
{
    std::unique_ptr<Job> kept;
    const HWND window = kf::msg::createWindow([&](HWND, std::uint32_t message, WPARAM, LPARAM l) -> LRESULT {
        if (message == WM_PING) kept = kf::msg::takePayload<Job>(l);
        return 0;
    });
    ASSERT_TRUE(kf::msg::postMessage(window, WM_PING, 0, std::make_unique<Job>(1)));
    ASSERT_TRUE(kf::msg::postMessage(window, WM_PONG, 0, std::make_unique<Job>(2)));  // not taken
    ASSERT_TRUE(kf::msg::postMessage(window, WM_PONG, 0, std::make_unique<Job>(3)));  // never handled
    MSG msg;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(GetMessage(&msg, window, 0, 0));
        DispatchMessage(&msg);
    }
    msg = MSG{};
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->value, 1);
    EXPECT_EQ(Job::alive, 2) << "the untaken record is freed, the queued one waits";
    DestroyWindow(window);
    EXPECT_EQ(Job::alive, 1) << "records queued for a destroyed window are freed";
}
