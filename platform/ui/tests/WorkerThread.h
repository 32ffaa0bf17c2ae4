#pragma once
// Runs work on a worker thread while the GUI thread keeps its event loop going, for the cross-thread tests.
#include <QEventLoop>
#include <QMetaObject>

#include <functional>
#include <thread>

namespace kf::ui::testing {

inline void onWorker(const std::function<void()>& work)
{
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, [&] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

} // namespace kf::ui::testing
