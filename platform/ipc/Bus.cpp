#include "platform/ipc/Bus.h"

#include "platform/core/Log.h"
#include "platform/ipc/Classes.h"
#include "platform/ipc/Dispatcher.h"
#include "platform/ipc/Exports.h"
#include "platform/ipc/Peers.h"
#include "platform/ipc/Remotes.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>

namespace kf::ipc::detail {

namespace {

// Our own connection, apart from the one Qt's classes may use for themselves on the same bus.
const QString kConnectionName = QStringLiteral("keyfold-ipc");

Bus* g_bus = nullptr;

} // namespace

Bus* Bus::get()
{
    // A connection that fails is tried again at the next call, so that a program started before the
    // session bus is ready serves and calls once the bus is up. Once connected, the bus is kept.
    static std::mutex startMutex;
    static std::atomic<Bus*> connected{nullptr};
    if (Bus* bus = connected.load(std::memory_order_acquire)) return bus;
    std::lock_guard lock(startMutex);
    if (Bus* bus = connected.load(std::memory_order_relaxed)) return bus;
    std::unique_ptr<Bus> candidate(new Bus);
    if (!candidate->start()) {
        kf::core::logWarning("no session bus: local servers are not available until it can be reached");
        return nullptr;
    }
    // Never destroyed: objects and proxies may be used until the very end of the process. The bus
    // thread itself is stopped at exit, before the libraries it uses go away.
    g_bus = candidate.release();
    std::atexit([] { g_bus->stop(); });
    connected.store(g_bus, std::memory_order_release);
    return g_bus;
}

Bus::Bus()
    : m_exports(std::make_unique<Exports>(*this)), m_remotes(std::make_unique<Remotes>(*this)),
      m_peers(std::make_unique<Peers>(*this)), m_classes(std::make_unique<Classes>(*this))
{
}

Bus::~Bus() = default;

bool Bus::start()
{
    std::promise<bool> ready;
    auto connected = ready.get_future();
    const auto done = [&ready](bool ok) { ready.set_value(ok); };
    if (!QCoreApplication::instance()) {
        // QtDBus needs a Qt application; a program without one gets it on the bus thread.
        m_ownThread = std::thread([this, done] {
            static char name[] = "keyfold";
            static char* argv[] = {name, nullptr};
            int argc = 1;
            QCoreApplication app(argc, argv);
            bool ok = false;
            setUp([&](bool result) {
                ok = result;
                done(result);
            });
            if (ok) app.exec();
            tearDown();
        });
    } else {
        m_qtThread = new QThread;
        m_qtThread->setObjectName(QStringLiteral("keyfold-bus"));
        m_qtThread->start();
        auto* starter = new QObject;
        starter->moveToThread(m_qtThread);
        QMetaObject::invokeMethod(starter, [this, starter, done] {
            delete starter;
            setUp(done);
        });
    }
    if (connected.get()) return true;
    // The set-up failed. The bus's own thread has torn down and ends by itself; only a program's Qt
    // thread is told to tear down and quit.
    if (m_ownThread.joinable()) {
        m_ownThread.join();
    } else {
        stop();
        delete std::exchange(m_qtThread, nullptr);
    }
    return false;
}

void Bus::setUp(std::function<void(bool)> done)
{
    {
        std::lock_guard lock(m_contextMutex);
        m_context = new QObject;
    }
    auto connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
    if (!connection.isConnected()) {
        kf::core::logWarning("cannot connect to the session bus: " + connection.lastError().message().toStdString());
        done(false);
        return;
    }
    m_uniqueName = connection.baseService().toStdString();
    // The bus library reads every message on a thread of its own and hands an object's messages to that
    // object's thread; objects living there take them without a switch of threads.
    QThread* libraryThread = connection.interface() ? connection.interface()->thread() : nullptr;
    if (!libraryThread) libraryThread = QThread::currentThread();
    {
        std::lock_guard lock(m_contextMutex);
        m_libraryContext = new QObject;
        m_libraryContext->moveToThread(libraryThread);
    }
    m_libraryThread.store(libraryThread, std::memory_order_release);
    // Registered while it still lives here (the registration gives it objects of the bus library's own
    // on this thread), then moved with them; messages handed to it meanwhile move along.
    m_dispatcher = new Dispatcher(*this);
    if (!connection.registerVirtualObject(QStringLiteral("/"), m_dispatcher, QDBusConnection::SubPath)) {
        kf::core::logError("cannot serve objects on the session bus");
        delete std::exchange(m_dispatcher, nullptr);
        done(false);
        return;
    }
    m_dispatcher->moveToThread(libraryThread);
    m_peers->attach(connection, m_context);
    done(true);
}

void Bus::tearDown()
{
    // Unregistered first, so that no message is handed to the dispatcher after the ones already on their way.
    if (m_dispatcher) QDBusConnection(kConnectionName).unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(kConnectionName);
    Dispatcher* dispatcher = std::exchange(m_dispatcher, nullptr);
    m_peers->detach();
    QObject* context = nullptr;
    QObject* libraryContext = nullptr;
    {
        std::lock_guard lock(m_contextMutex);
        context = std::exchange(m_context, nullptr);
        libraryContext = std::exchange(m_libraryContext, nullptr);
    }
    m_libraryThread.store(nullptr, std::memory_order_release);
    delete context;
    if (!libraryContext) return;
    // Both live on the bus library's thread and go there, after the messages handed to the dispatcher
    // before. The connection that knew the dispatcher is not told of its end: it waits for its own thread
    // to hear of it, which would be this very thread.
    QMetaObject::invokeMethod(libraryContext, [libraryContext, dispatcher] {
        if (dispatcher) {
            dispatcher->disconnect();
            delete dispatcher;
        }
        delete libraryContext;
    }, Qt::QueuedConnection);
}

void Bus::stop()
{
    if (m_ownThread.joinable()) {
        {
            // The bus thread may be tearing down by itself at this moment (its event loop has ended).
            std::lock_guard lock(m_contextMutex);
            if (m_context) QMetaObject::invokeMethod(m_context, [] { QCoreApplication::quit(); });
        }
        m_ownThread.join();
    } else if (m_qtThread) {
        // Here only this call tears down, so the context cannot go away in between.
        QObject* context = nullptr;
        {
            std::lock_guard lock(m_contextMutex);
            context = m_context;
        }
        if (context) QMetaObject::invokeMethod(context, [this] { tearDown(); }, Qt::BlockingQueuedConnection);
        m_qtThread->quit();
        m_qtThread->wait();
    }
}

QDBusConnection Bus::connection() const { return QDBusConnection(kConnectionName); }

void Bus::post(std::function<void()> work)
{
    std::lock_guard lock(m_contextMutex);
    if (m_context) QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

bool Bus::postToLibraryThread(std::function<void()> work)
{
    std::lock_guard lock(m_contextMutex);
    if (!m_libraryContext) return false;
    QMetaObject::invokeMethod(m_libraryContext, std::move(work), Qt::QueuedConnection);
    return true;
}

bool Bus::isLibraryThread() const { return QThread::currentThread() == m_libraryThread.load(std::memory_order_acquire); }

void Bus::send(const QDBusMessage& message)
{
    // A message handed over from another thread is counted until the bus library's thread comes to the
    // work posted after it, by which time the library has written it: it takes both in the order given.
    const auto counted = [this] { m_queuedSends.fetch_add(1, std::memory_order_acq_rel); };
    const auto taken = [this] { m_queuedSends.fetch_sub(1, std::memory_order_acq_rel); };
    if (!isLibraryThread()) {
        counted();
        connection().send(message);
        if (!postToLibraryThread(taken)) taken();
        return;
    }
    // On the bus library's thread a message goes out at once, unless messages of other threads still wait
    // for this thread: then it goes after them.
    if (!hasQueuedSends()) {
        connection().send(message);
        return;
    }
    counted();
    if (!postToLibraryThread([this, message, taken] {
            connection().send(message);
            taken();
        }))
        taken();
}

bool Bus::isBusThread() const
{
    std::lock_guard lock(m_contextMutex);
    return m_context && QThread::currentThread() == m_context->thread();
}

} // namespace kf::ipc::detail
