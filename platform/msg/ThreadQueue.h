#pragma once
// The message queue of one thread: posted messages, sent work, the quit request and timers, and the
// wake-up that the owner thread waits on. Private to this layer.
#include "platform/kobj/MessageWaker.h"
#include "platform/msg/Message.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace kf::msg::detail {

using Clock = std::chrono::steady_clock;

struct SentWork {
    std::function<void()> run;
    std::function<void()> cancel;
};

struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    std::chrono::milliseconds period{0};
    Clock::time_point due;
};

class QtPump;

class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
public:
    ThreadQueue(DWORD threadId, QThread* qtThread);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    DWORD threadId() const { return m_threadId; }

    // From any thread. Each answers false when the queue's thread has ended.
    bool post(MSG msg);
    bool deliver(SentWork work);
    void requestQuit(int exitCode);
    UINT_PTR setTimer(HWND window, UINT_PTR id, std::uint32_t elapseMs);
    bool killTimer(HWND window, UINT_PTR id);
    void dropWindow(HWND window);  // its timers and queued messages
    // Wakes the owner thread's wait (and its Qt loop when it has one).
    void wake();

    // On the owner thread.
    // Runs all sent work; true when any ran. Work queued behind a piece that runs a nested Qt event loop
    // runs inside that loop.
    bool serveSent();
    std::optional<MSG> take(HWND window, std::uint32_t min, std::uint32_t max, bool remove);
    std::uint64_t generation() const;                     // changes with every wake
    // Waits until generation() differs from seen or deadline passes, and with withTimers until the next
    // timer is due.
    void waitForChange(std::uint64_t seen, std::optional<Clock::time_point> deadline, bool withTimers);
    std::optional<Clock::time_point> nextTimerDue() const;
    // Whether GetMessage would answer at once: a posted message or the quit request, or a due timer.
    bool hasInput(bool posted, bool timers) const;
    // Rung with every wake, so that a wait on kernel objects also ends for messages.
    kf::kobj::MessageWaker& waker() { return m_waker; }

    // At the end of the owner thread: fails pending sends, drops messages, refuses further posts.
    void close();
    bool isClosed() const;

    // The Qt thread whose event loop feeds this queue when it runs one (the GUI thread).
    void setQtThread(QThread* thread);
    bool isBridgedToQt() const;
    void onQtApplicationGone();

private:
    std::optional<MSG> takeLocked(HWND window, std::uint32_t min, std::uint32_t max, bool remove);
    // Marks a change and rings the owner's kernel-object waits and its Qt loop; wakeAndUnlock then lets go of
    // the lock and wakes the owner's own wait for a change.
    void wakeLocked();
    void wakeAndUnlock(std::unique_lock<std::mutex>& lock);
    bool isBridgedToQtLocked() const;

    const DWORD m_threadId;
    mutable std::mutex m_mutex;
    std::uint64_t m_generation = 0;
    // The low half of m_generation, which a waiting owner sleeps on (a futex word), and how many sleep on
    // it: a wake makes a system call only when someone sleeps. Unlike a condition variable's, the woken
    // owner takes the lock again without making the next one who lets go of it call the system as well.
    std::atomic<std::uint32_t> m_changeWord{0};
    std::atomic<int> m_sleepers{0};
    std::deque<MSG> m_posted;
    std::deque<SentWork> m_sent;
    std::vector<Timer> m_timers;
    UINT_PTR m_nextThreadTimerId = 1;
    std::optional<int> m_quitCode;
    bool m_closed = false;
    QThread* m_qtThread = nullptr;
    QtPump* m_pump = nullptr;
    kf::kobj::MessageWaker m_waker;   // lives on m_qtThread; deleted with the Qt application or the queue
};

// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> currentQueue();
// The queue of threadId, or null when that thread has none (or has ended).
std::shared_ptr<ThreadQueue> findQueue(DWORD threadId);
// The queue that hosts windows for the Qt GUI application, created on demand; null without one.
std::shared_ptr<ThreadQueue> guiQueue();

// The owner to which PostQuitMessage is redirected while a hosted window's procedure runs.
DWORD quitRedirect();
void setQuitRedirect(DWORD threadId);

} // namespace kf::msg::detail
