/*
 * Tests the message queue of a plain thread, without windows or Qt: posting order, the quit
 * request, record ownership, filtered peeks, thread timers, delivered calls and waits that mix
 * kernel objects with messages. Some tests use a LoopThread that takes messages; others use a bare
 * thread that only creates its queue and then blocks, so that what is queued stays there until the
 * thread ends.
 */
#include "platform/core/testing/TempRoot.h"
#include "platform/msg/Message.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/msg/tests/CountedRecord.h"
#include "platform/msg/tests/LoopThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using kf::testing::LoopThread;
using Record = kf::testing::CountedRecord;
using namespace std::chrono_literals;

namespace {

// Filled on the loop thread and read from the test thread, hence the lock and the copy that
// snapshot returns.
struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, WPARAM>> messages;
    void add(const MSG& msg)
    {
        std::lock_guard lock(mutex);
        messages.emplace_back(msg.message, msg.wParam);
    }
    auto snapshot()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
};

} // namespace

// Every test runs under a temporary KEYFOLD_ROOT.
class MessageQueue : public ::testing::Test {
protected:
    kf::testing::TempRoot m_root;
};

TEST_F(MessageQueue, ThreadMessagesKeepTheirOrderAndQuitComesAfterThem)
{
    Seen seen;
    LoopThread loop([&](const MSG& msg) { seen.add(msg); });
    for (WPARAM i = 0; i < 200; ++i) ASSERT_TRUE(PostThreadMessage(loop.id(), WM_USER + 1, i, 0));
    // The quit request is made while the messages wait; it is answered only once they are all taken.
    loop.run([] { PostQuitMessage(7); return 0; });
    loop.join();
    const auto messages = seen.snapshot();
    // The 200 posts plus WM_QUIT, which LoopThread also passes to its callback because its hwnd is
    // null.
    ASSERT_EQ(messages.size(), 201u);
    for (WPARAM i = 0; i < 200; ++i) EXPECT_EQ(messages[i], std::make_pair(WM_USER + 1, i));
    EXPECT_EQ(messages.back().first, WM_QUIT);
    EXPECT_EQ(loop.exitCode(), 7);
}

TEST_F(MessageQueue, PostingToAThreadWithoutQueueFailsAndFreesTheRecord)
{
    DWORD ended = 0;
    // Asking for the id creates the thread's queue, and join makes sure the thread has ended
    // before its id is used.
    std::thread([&] { ended = kf::msg::currentThreadQueueId(); }).join();
    EXPECT_FALSE(PostThreadMessage(ended, WM_USER, 0, 0));
    EXPECT_FALSE(kf::msg::postThreadMessage(ended, WM_USER, 0, std::make_unique<Record>(1)));
    // A refused post still consumes the record, so none is left alive.
    EXPECT_EQ(Record::alive, 0);
}

TEST_F(MessageQueue, PostedRecordIsTakenByTheReceiverOrFreedAfterHandling)
{
    std::unique_ptr<Record> kept;
    LoopThread loop([&](const MSG& msg) {
        // The loop hands out a const message, but taking the payload needs a mutable one.
        if (msg.message == WM_USER + 1) kept = kf::msg::takePayload<Record>(const_cast<MSG&>(msg));
    });
    ASSERT_TRUE(kf::msg::postThreadMessage(loop.id(), WM_USER + 1, 0, std::make_unique<Record>(41)));
    ASSERT_TRUE(kf::msg::postThreadMessage(loop.id(), WM_USER + 2, 0, std::make_unique<Record>(42)));
    // WM_QUIT is queued behind both records, and stop joins the thread, so both are handled and
    // kept can be read without a lock.
    loop.stop();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->value, 41);
    EXPECT_EQ(Record::alive, 1) << "the record nobody took is freed after its message";
    // Brings the count back to zero, so that the checks below count only the record with value 3.
    kept.reset();
    // A record still queued when its thread ends is freed with the queue.
    std::atomic<DWORD> id{0};
    std::promise<void> posted;
    std::thread idle([&] {
        id = kf::msg::currentThreadQueueId();
        // Blocks without taking messages, so the posted record stays in the queue until the thread
        // ends.
        posted.get_future().wait();
    });
    while (!id) std::this_thread::yield();
    ASSERT_TRUE(kf::msg::postThreadMessage(id, WM_USER, 0, std::make_unique<Record>(3)));
    EXPECT_EQ(Record::alive, 1);
    posted.set_value();
    idle.join();
    EXPECT_EQ(Record::alive, 0);
}

TEST_F(MessageQueue, PeekMessageFiltersByRangeAndLeavesTheRest)
{
    PostThreadMessage(kf::msg::currentThreadQueueId(), WM_USER + 5, 1, 0);
    PostThreadMessage(kf::msg::currentThreadQueueId(), WM_APP, 2, 0);
    MSG msg;
    // The range skips WM_USER + 5 although it was posted first, and PM_NOREMOVE leaves the match
    // for the next peek.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
    // A range of 0 to 0 filters nothing, so the message passed over earlier is found now.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 5);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueue, ThreadTimerRepeatsUntilKilled)
{
    // With no window and an id of 0, the queue picks the timer's id.
    const UINT_PTR id = SetTimer(nullptr, 0, 10);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(SetTimer(nullptr, id, 10), id) << "setting a running thread timer again restarts it";
    int ticks = 0;
    MSG msg;
    while (ticks < 3 && GetMessage(&msg, nullptr, 0, 0)) {
        if (msg.message == WM_TIMER && msg.wParam == id) ++ticks;
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));
    // Three periods of the 10 ms timer: one that had survived KillTimer would have come due by
    // now.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(MessageQueue, DeliveredCallsRunOnTheTargetThreadWhileItWaitsForAnAnswer)
{
    // The waiting thread serves calls delivered to it until its own answer arrives.
    const DWORD waiter = kf::msg::currentThreadQueueId();
    auto answer = kf::msg::AnswerWait::create();
    std::vector<DWORD> ranOn;
    std::thread helper([&] {
        for (int i = 0; i < 3; ++i) {
            std::promise<void> done;
            ASSERT_TRUE(kf::msg::deliverCall(waiter, [&] { ranOn.push_back(kf::msg::currentThreadQueueId()); done.set_value(); }, {}));
            // Each call finishes before the next is delivered, so the calls run one by one and
            // complete comes only after the third.
            done.get_future().wait();
        }
        answer->complete();
    });
    EXPECT_TRUE(answer->wait());
    helper.join();
    EXPECT_EQ(ranOn, std::vector<DWORD>(3, waiter));

    // Nobody completes this one, so the wait runs out its bound and answers false.
    auto never = kf::msg::AnswerWait::create();
    EXPECT_FALSE(never->wait(20));
}

TEST_F(MessageQueue, CallsPendingWhenTheThreadEndsAreCancelled)
{
    std::atomic<DWORD> id{0};
    std::promise<void> release;
    std::thread idle([&] {
        id = kf::msg::currentThreadQueueId();
        // The thread serves nothing while it blocks here, so the call delivered below is still
        // pending when it ends.
        release.get_future().wait();
    });
    while (!id) std::this_thread::yield();
    std::atomic<bool> ran{false}, cancelled{false};
    ASSERT_TRUE(kf::msg::deliverCall(id, [&] { ran = true; }, [&] { cancelled = true; }));
    release.set_value();
    idle.join();
    // Exactly one of the two functions has run: the cancel function, as the queue closed. Reading
    // both after join sees the final state.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(kf::msg::deliverCall(id, [] {}, [] {}));
}

TEST_F(MessageQueue, WaitEndsForKernelObjectsAndMessagesAndServesCallsMeanwhile)
{
    // Auto-reset events, initially unsignalled: the wait that SetEvent ends also resets its event,
    // so the later waits start with neither signalled.
    const HANDLE events[2] = {CreateEvent(nullptr, FALSE, FALSE, nullptr), CreateEvent(nullptr, FALSE, FALSE, nullptr)};
    ASSERT_TRUE(events[0] && events[1]);
    const DWORD self = kf::msg::currentThreadQueueId();

    // A signalled object answers its index.
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        SetEvent(events[1]);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    signaller.join();

    // A message posted during the wait, and one already waiting, answer count.
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        PostThreadMessage(self, WM_USER, 0, 0);
    });
    // With two objects, indexes 0 and 1 name the events and 2 stands for a message.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 5000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 2);
    poster.join();
    // The wait before this one only reported the message and left it queued, so this one answers
    // without a new post.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 5000, QS_ALLPOSTMESSAGE), WAIT_OBJECT_0 + 2);
    MSG msg;
    // Takes the message out, as it would otherwise end the QS_POSTMESSAGE waits below at once.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));

    // A delivered call runs inside the wait without ending it.
    std::atomic<bool> served{false};
    std::thread caller([&] { kf::msg::deliverCall(self, [&] { served = true; }, {}); });
    // The call may arrive at any moment of the 100 ms; the wait runs it and then goes on to its
    // timeout.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 100, QS_POSTMESSAGE), WAIT_TIMEOUT);
    caller.join();
    EXPECT_TRUE(served);

    // A due timer ends the wait only when timers are asked for.
    const UINT_PTR timer = SetTimer(nullptr, 0, 30);
    // The timer comes due after 30 ms, well within the 150 ms, yet the mask names only posted
    // messages.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 150, QS_POSTMESSAGE), WAIT_TIMEOUT);
    // Without objects the count is 0, so the answer for input is WAIT_OBJECT_0 itself. The timer
    // is already due here.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_TIMER), WAIT_OBJECT_0);
    KillTimer(nullptr, timer);

    // Asking to wait for all objects together is refused with WAIT_FAILED, not reported as a
    // timeout, even though the time allowed is 0.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}
