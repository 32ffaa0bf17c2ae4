/*
 * Moves work between worker threads and the application's GUI thread with Qt's queued calls. A run
 * executes at once when the caller is already on that thread, else it queues and blocks; a post
 * queues and returns. For a long job started on the GUI thread, a local event loop spins while a
 * second thread works. Both waiting forms carry an exception back as an exception_ptr.
 */
#include "platform/ui/GuiThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include "platform/core/Log.h"

#include <exception>
#include <stdexcept>
#include <thread>

namespace kf::ui {

bool isGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void runWhileWorking(const std::function<void()>& work)
{
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued to the loop's thread: delivered once the loop runs, however early the work ends.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining comes before failure is read: the worker uses failure and loop, both locals of this
    // call.
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

void runOnGuiThread(const std::function<void()>& fn)
{
    // Blocking here on the GUI thread's own queue would deadlock, hence the direct call.
    if (isGuiThread()) {
        fn();
        return;
    }
    // The exception travels back by value: Qt's queued call must not see it.
    std::exception_ptr failure;
    const bool queued = QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (!queued) throw std::runtime_error("the GUI thread cannot take calls");
    if (failure) std::rethrow_exception(failure);
}

void postToGuiThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        kf::core::logWarning("a call posted to the GUI thread was dropped: no application object exists");
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace kf::ui
