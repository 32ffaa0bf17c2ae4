#include "platform/msg/ThreadQueue.h"

#include "platform/core/Process.h"
#include "platform/core/Time.h"
#include "platform/msg/QtPump.h"

#include <QCoreApplication>
#include <QThread>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <unordered_map>

namespace kf::msg::detail {

namespace {

bool matches(const MSG& msg, HWND window, std::uint32_t min, std::uint32_t max)
{
    if (msg.message == WM_QUIT) return true;
    if (window && msg.hwnd != window) return false;
    if ((min || max) && (msg.message < min || msg.message > max)) return false;
    return true;
}

// Every live queue by thread id. Never destroyed: thread-exit code of late threads still reaches it.
struct Registry {
    std::mutex mutex;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};
Registry& registry()
{
    static auto* instance = new Registry;
    return *instance;
}

// Closes the thread's queue when the thread ends.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder()
    {
        if (!queue) return;
        {
            std::lock_guard lock(registry().mutex);
            auto it = registry().queues.find(queue->threadId());
            if (it != registry().queues.end() && it->second == queue) registry().queues.erase(it);
        }
        queue->close();
    }
};
thread_local QueueHolder t_holder;
thread_local DWORD t_quitRedirect = 0;

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) && std::atomic<std::uint32_t>::is_always_lock_free,
              "the change word is slept on as a plain 32-bit word");

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) { return reinterpret_cast<std::uint32_t*>(&word); }

// Sleeps while word still holds seen, until until (on the steady clock) when given. May return early.
void sleepOnWord(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::optional<Clock::time_point> until)
{
    timespec deadline{};
    if (until) {
        // The steady clock is the monotonic one, which FUTEX_WAIT_BITSET takes as an absolute time.
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch()).count();
        if (sinceEpoch <= 0) return;
        deadline.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
        deadline.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
    }
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_BITSET_PRIVATE, seen, until ? &deadline : nullptr, nullptr,
              FUTEX_BITSET_MATCH_ANY);
}

void wakeSleepers(std::atomic<std::uint32_t>& word)
{
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

QThread* qtThreadOfCaller()
{
    return QCoreApplication::instance() ? QThread::currentThread() : nullptr;
}

} // namespace

ThreadQueue::ThreadQueue(DWORD threadId, QThread* qtThread) : m_threadId(threadId), m_qtThread(qtThread) {}

ThreadQueue::~ThreadQueue()
{
    delete m_pump;  // only reached when the queue outlived its Qt application's objects
}

bool ThreadQueue::post(MSG msg)
{
    std::unique_lock lock(m_mutex);
    if (m_closed) return false;
    msg.time = kf::core::tickCount();
    m_posted.push_back(std::move(msg));
    wakeAndUnlock(lock);
    return true;
}

bool ThreadQueue::deliver(SentWork work)
{
    std::unique_lock lock(m_mutex);
    if (m_closed) return false;
    m_sent.push_back(std::move(work));
    wakeAndUnlock(lock);
    return true;
}

void ThreadQueue::requestQuit(int exitCode)
{
    std::unique_lock lock(m_mutex);
    m_quitCode = exitCode;
    wakeAndUnlock(lock);
}

UINT_PTR ThreadQueue::setTimer(HWND window, UINT_PTR id, std::uint32_t elapseMs)
{
    std::unique_lock lock(m_mutex);
    if (m_closed) return 0;
    const auto isThreadTimer = [&](UINT_PTR candidate) {
        return std::any_of(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return !t.window && t.id == candidate; });
    };
    if (!window && (id == 0 || !isThreadTimer(id))) {
        // A thread timer is restarted by its id; otherwise it gets a fresh id no running thread timer uses.
        do id = m_nextThreadTimerId++;
        while (id == 0 || isThreadTimer(id));
    }
    const auto period = std::chrono::milliseconds(std::max<std::uint32_t>(elapseMs, 1));
    auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == m_timers.end()) it = m_timers.insert(m_timers.end(), Timer{window, id, period, {}});
    it->period = period;
    it->due = Clock::now() + period;
    wakeAndUnlock(lock);
    return id;
}

bool ThreadQueue::killTimer(HWND window, UINT_PTR id)
{
    std::lock_guard lock(m_mutex);
    const auto before = m_timers.size();
    std::erase_if(m_timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    // Like the system's, a WM_TIMER already taken stays; none is produced after this point.
    return m_timers.size() != before;
}

void ThreadQueue::dropWindow(HWND window)
{
    std::deque<MSG> dropped;  // records are freed outside the lock
    std::lock_guard lock(m_mutex);
    std::erase_if(m_timers, [&](const Timer& t) { return t.window == window; });
    for (auto it = m_posted.begin(); it != m_posted.end();) {
        if (it->hwnd == window) {
            dropped.push_back(std::move(*it));
            it = m_posted.erase(it);
        } else {
            ++it;
        }
    }
}

void ThreadQueue::wake()
{
    std::unique_lock lock(m_mutex);
    wakeAndUnlock(lock);
}

void ThreadQueue::wakeAndUnlock(std::unique_lock<std::mutex>& lock)
{
    wakeLocked();
    // The owner is woken after the lock is let go: woken while it is still held, it would only wait for it
    // once more. A sleeper counted after this look sees the new word before it sleeps (both are sequentially
    // consistent), so no change is missed.
    lock.unlock();
    if (m_sleepers.load() > 0) wakeSleepers(m_changeWord);
}

void ThreadQueue::wakeLocked()
{
    ++m_generation;
    m_changeWord.store(static_cast<std::uint32_t>(m_generation));
    m_waker.wake();
    if (m_closed || !isBridgedToQtLocked()) return;
    if (!m_pump) {
        m_pump = new QtPump(weak_from_this());
        if (QThread::currentThread() != m_qtThread) m_pump->moveToThread(m_qtThread);
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, m_pump,
                         [weak = weak_from_this()] { if (auto q = weak.lock()) q->onQtApplicationGone(); },
                         Qt::DirectConnection);
    }
    m_pump->poke();
}

void ThreadQueue::onQtApplicationGone()
{
    QtPump* pump = nullptr;
    {
        std::lock_guard lock(m_mutex);
        pump = std::exchange(m_pump, nullptr);
        m_qtThread = nullptr;
    }
    delete pump;
}

bool ThreadQueue::serveSent()
{
    bool ran = false;
    for (;;) {
        SentWork work;
        {
            std::lock_guard lock(m_mutex);
            if (m_sent.empty()) return ran;
            work = std::move(m_sent.front());
            m_sent.pop_front();
            // The work may run a nested event loop (a modal window) that ends much later: the Qt loop is
            // rung again for the work behind it, so that the nested loop serves that meanwhile.
            if (!m_sent.empty() && m_pump) m_pump->poke();
        }
        work.run();
        ran = true;
    }
}

std::optional<MSG> ThreadQueue::take(HWND window, std::uint32_t min, std::uint32_t max, bool remove)
{
    std::optional<MSG> result;
    {
        std::lock_guard lock(m_mutex);
        result = takeLocked(window, min, max, remove);
    }
    return result;
}

std::optional<MSG> ThreadQueue::takeLocked(HWND window, std::uint32_t min, std::uint32_t max, bool remove)
{
    // Posted messages first, in order; then the quit request; then due timers.
    for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
        if (!matches(*it, window, min, max)) continue;
        if (!remove) return *it;
        MSG msg = std::move(*it);
        m_posted.erase(it);
        return msg;
    }
    if (m_quitCode) {
        MSG msg;
        msg.message = WM_QUIT;
        msg.wParam = static_cast<WPARAM>(*m_quitCode);
        msg.time = kf::core::tickCount();
        if (remove) m_quitCode.reset();
        return msg;
    }
    const auto now = Clock::now();
    for (auto& timer : m_timers) {
        if (timer.due > now) continue;
        MSG msg;
        msg.hwnd = timer.window;
        msg.message = WM_TIMER;
        msg.wParam = timer.id;
        msg.time = kf::core::tickCount();
        if (!matches(msg, window, min, max)) continue;
        if (remove) timer.due = now + timer.period;
        return msg;
    }
    return std::nullopt;
}

std::uint64_t ThreadQueue::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::optional<Clock::time_point> ThreadQueue::nextTimerDue() const
{
    std::lock_guard lock(m_mutex);
    std::optional<Clock::time_point> next;
    for (const auto& timer : m_timers)
        if (!next || timer.due < *next) next = timer.due;
    return next;
}

bool ThreadQueue::hasInput(bool posted, bool timers) const
{
    std::lock_guard lock(m_mutex);
    if (posted && (!m_posted.empty() || m_quitCode)) return true;
    const auto now = Clock::now();
    return timers && std::any_of(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.due <= now; });
}

void ThreadQueue::waitForChange(std::uint64_t seen, std::optional<Clock::time_point> deadline, bool withTimers)
{
    std::unique_lock lock(m_mutex);
    auto until = deadline;
    for (const auto& timer : m_timers)
        if (withTimers && (!until || timer.due < *until)) until = timer.due;
    while (m_generation == seen) {
        if (until && Clock::now() >= *until) return;
        const auto word = static_cast<std::uint32_t>(m_generation);
        lock.unlock();
        ++m_sleepers;
        sleepOnWord(m_changeWord, word, until);
        --m_sleepers;
        lock.lock();
    }
}

void ThreadQueue::close()
{
    std::deque<SentWork> pending;
    std::deque<MSG> dropped;
    QtPump* pump = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        pending.swap(m_sent);
        dropped.swap(m_posted);
        m_timers.clear();
        pump = std::exchange(m_pump, nullptr);
    }
    for (auto& work : pending)
        if (work.cancel) work.cancel();
    if (pump && QThread::currentThread() == pump->thread()) delete pump;
    else if (pump) pump->deleteLater();
}

bool ThreadQueue::isClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void ThreadQueue::setQtThread(QThread* thread)
{
    std::lock_guard lock(m_mutex);
    if (!m_qtThread) m_qtThread = thread;
}

bool ThreadQueue::isBridgedToQt() const
{
    std::lock_guard lock(m_mutex);
    return isBridgedToQtLocked();
}

bool ThreadQueue::isBridgedToQtLocked() const
{
    // m_qtThread changes under the lock (set by the GUI thread, cleared when the application goes).
    const auto* app = QCoreApplication::instance();
    return m_qtThread && app && app->thread() == m_qtThread;
}

std::shared_ptr<ThreadQueue> currentQueue()
{
    if (t_holder.queue) return t_holder.queue;
    const DWORD id = kf::core::currentThreadId();
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard lock(registry().mutex);
        auto& slot = registry().queues[id];
        // The GUI thread's queue may have been made for it by another thread that created a window.
        if (!slot || slot->isClosed()) slot = std::make_shared<ThreadQueue>(id, qtThreadOfCaller());
        queue = slot;
    }
    if (QThread* qt = qtThreadOfCaller()) queue->setQtThread(qt);
    t_holder.queue = queue;
    return queue;
}

std::shared_ptr<ThreadQueue> findQueue(DWORD threadId)
{
    std::lock_guard lock(registry().mutex);
    auto it = registry().queues.find(threadId);
    if (it == registry().queues.end() || it->second->isClosed()) return nullptr;
    return it->second;
}

std::shared_ptr<ThreadQueue> guiQueue()
{
    const auto* app = QCoreApplication::instance();
    if (!app || !app->inherits("QGuiApplication")) return nullptr;
    // A Qt GUI application lives on the process's main thread, whose thread id is the process id.
    const auto mainId = static_cast<DWORD>(::getpid());
    if (QThread::currentThread() == app->thread()) return currentQueue();
    std::lock_guard lock(registry().mutex);
    auto& slot = registry().queues[mainId];
    if (!slot || slot->isClosed()) slot = std::make_shared<ThreadQueue>(mainId, app->thread());
    slot->setQtThread(app->thread());
    return slot;
}

DWORD quitRedirect() { return t_quitRedirect; }
void setQuitRedirect(DWORD threadId) { t_quitRedirect = threadId; }

} // namespace kf::msg::detail
