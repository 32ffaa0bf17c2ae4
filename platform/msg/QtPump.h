#pragma once
// Feeds a thread queue from the Qt event loop of its thread: sent work, posted messages, timers and thread
// messages are handled whenever the queue wakes, without a GetMessage loop. Private to this layer.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

namespace kf::msg::detail {

class ThreadQueue;

class QtPump : public QObject {
public:
    explicit QtPump(std::weak_ptr<ThreadQueue> queue);
    // From any thread: asks for one drain on the pump's thread (coalesced).
    void poke();

protected:
    bool event(QEvent* event) override;

private:
    void drain();
    void armTimer();

    std::weak_ptr<ThreadQueue> m_queue;
    std::atomic<bool> m_poked{false};
    QTimer m_timer;
};

} // namespace kf::msg::detail
