#include "platform/sane/BackendThreads.h"

#include <mutex>
#include <pthread.h>

namespace kf::sane {
namespace {

// A thread that leaves through pthread_exit, which makes the C library load its unwinder.
void* exitThroughTheUnwinder(void*)
{
    pthread_exit(nullptr);
}

} // namespace

void prepareForBackendThreads()
{
    static std::once_flag once;
    std::call_once(once, [] {
        int type = 0;
        pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type);
        pthread_setcanceltype(type, &type);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &exitThroughTheUnwinder, nullptr) == 0) pthread_join(thread, nullptr);
    });
}

} // namespace kf::sane
