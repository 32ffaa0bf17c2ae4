/*
 * Detached threads cannot be joined, so one mutex-guarded counter stands for them: startCdBurn
 * raises it, the thread lowers it when its burn has ended, and waitForCdBurns sleeps until it is
 * zero.
 */
#include "LinkEngine/LinkBroker/CdBurn.h"

#include "platform/core/Log.h"
#include "platform/shell/CdBurner.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kf::link {
namespace {

struct RunningBurns {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

RunningBurns& running()
{
    static RunningBurns burns;
    return burns;
}

void burn()
{
    if (const auto address = kf::shell::recorderAddress())
        kf::shell::burnStagedFiles(*address); // logs its outcome
    else
        kf::core::logWarning("CD burn asked for, but no drive can write CD-R; the files stay staged");
}

} // namespace

void startCdBurn()
{
    {
        // Counted before the thread exists, so a wait that begins right after startCdBurn cannot
        // find zero while the new thread has yet to run.
        std::lock_guard lock(running().mutex);
        ++running().count;
    }
    try {
        std::thread([] {
            burn();
            std::lock_guard lock(running().mutex);
            --running().count;
            running().ended.notify_all();
        }).detach();
    } catch (...) {
        // Takes back the count raised above, since no thread will lower it.
        std::lock_guard lock(running().mutex);
        --running().count;
        kf::core::logError("the CD burn thread cannot be started; the files stay staged");
    }
}

void waitForCdBurns()
{
    std::unique_lock lock(running().mutex);
    running().ended.wait(lock, [] { return running().count == 0; });
}

} // namespace kf::link
