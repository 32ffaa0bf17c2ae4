#pragma once
// The process's connection to the session bus and the thread that serves it. Incoming messages arrive on
// the bus library's own thread (where QtDBus reads and writes every message of the process); calls to
// objects go from there to the threads that exported them, and whatever may wait is handed to our bus
// thread. Private to this layer.
#include <QDBusConnection>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QObject;
class QThread;

namespace kf::ipc::detail {

class Classes;
class Dispatcher;
class Exports;
class Peers;
class Remotes;

class Bus {
public:
    // The process's bus, connected on first use; null when the session bus cannot be reached.
    static Bus* get();

    QDBusConnection connection() const;
    const std::string& uniqueName() const { return m_uniqueName; }
    // Runs work on the bus thread, after what was queued before it.
    void post(std::function<void()> work);
    bool isBusThread() const;
    // Runs work on the bus library's thread, after what was queued before it. Only short work that never
    // waits and never calls objects belongs there: every message of the process passes through it.
    // Answers false (and work is dropped) once the bus has been stopped.
    bool postToLibraryThread(std::function<void()> work);
    bool isLibraryThread() const;
    // Sends a message that awaits no answer, from any thread. The bus library writes the messages of other
    // threads later, on its own thread, in the order they were sent.
    void send(const QDBusMessage& message);
    // Whether messages sent from other threads are still waiting for the bus library's thread. Read there:
    // a message sent from that thread at once may only go out when none waits, or it would overtake them.
    bool hasQueuedSends() const { return m_queuedSends.load(std::memory_order_acquire) != 0; }

    Exports& exports() { return *m_exports; }
    Remotes& remotes() { return *m_remotes; }
    Peers& peers() { return *m_peers; }
    Classes& classes() { return *m_classes; }

    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

private:
    Bus();
    bool start();
    void setUp(std::function<void(bool)> done);  // on the bus thread
    void tearDown();                              // on the bus thread
    void stop();

    std::string m_uniqueName;
    std::thread m_ownThread;     // when this layer had to create the Qt application itself
    QThread* m_qtThread = nullptr;  // when the program has its own Qt application
    mutable std::mutex m_contextMutex; // over m_context's pointer: set and cleared on the bus thread, read by others
    QObject* m_context = nullptr;   // lives on the bus thread
    QObject* m_libraryContext = nullptr;  // lives on the bus library's thread; under m_contextMutex like m_context
    Dispatcher* m_dispatcher = nullptr;   // lives on the bus library's thread
    std::atomic<QThread*> m_libraryThread{nullptr};
    std::atomic<int> m_queuedSends{0};  // sent from other threads, not yet taken by the bus library's thread
    std::unique_ptr<Exports> m_exports;
    std::unique_ptr<Remotes> m_remotes;
    std::unique_ptr<Peers> m_peers;
    std::unique_ptr<Classes> m_classes;
};

} // namespace kf::ipc::detail
