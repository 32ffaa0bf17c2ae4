#include "platform/ui/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "platform/core/Log.h"

#include <exception>
#include <stdexcept>

namespace kf::ui {

bool isGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void runOnGuiThread(const std::function<void()>& fn)
{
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
