/*
 * Turns queue wake-ups and timer expiry into drains on the pump's thread. A poke posts a Qt event
 * that runs a drain; the drain dispatches a bounded batch, then arms a single-shot timer whose
 * timeout drains again.
 */
#include "platform/msg/QtPump.h"

#include "platform/msg/ThreadQueue.h"
#include "platform/msg/ThreadMessageHandler.h"

#include <QCoreApplication>
#include <QEvent>

namespace kf::msg::detail {

namespace {

const QEvent::Type kPokeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
// Posted messages handled per drain, so that a flood of them cannot starve the rest of the Qt loop.
constexpr int kMessagesPerDrain = 64;

} // namespace

QtPump::QtPump(std::weak_ptr<ThreadQueue> queue) : m_queue(std::move(queue)), m_timer(this)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { drain(); });
}

void QtPump::poke()
{
    if (!m_poked.exchange(true)) QCoreApplication::postEvent(this, new QEvent(kPokeEvent));
}

bool QtPump::event(QEvent* event)
{
    if (event->type() != kPokeEvent) return QObject::event(event);
    // Cleared before draining, so a poke that arrives meanwhile posts a new event; cleared
    // afterwards, that wake would be lost.
    m_poked = false;
    drain();
    return true;
}

void QtPump::drain()
{
    const auto queue = m_queue.lock();
    if (!queue) return;
    queue->serveSent();
    for (int handled = 0; handled < kMessagesPerDrain; ++handled) {
        auto msg = queue->take(nullptr, 0, 0, true);
        if (!msg) break;
        if (msg->hwnd) DispatchMessage(&*msg);
        else handleThreadMessage(*msg);
        // Sent work goes ahead of posted messages, so it is served again between them.
        queue->serveSent();
    }
    if (queue->take(nullptr, 0, 0, false)) poke();  // more left: continue after other Qt events
    armTimer();
}

void QtPump::armTimer()
{
    const auto queue = m_queue.lock();
    const auto due = queue ? queue->nextTimerDue() : std::nullopt;
    if (!due) {
        m_timer.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
    // An overdue timer gives a negative wait, clamped to 0: it fires on the next loop pass. The
    // upper bound fits an int.
    m_timer.start(static_cast<int>(std::clamp<long long>(wait, 0, 1'000'000'000)));
}

} // namespace kf::msg::detail
