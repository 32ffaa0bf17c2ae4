// Linked into every program of the project (cmake/Keyfold.cmake) and exported from it, so that it comes
// before the C library for every module of the process, the SANE backends loaded at run time included.
//
// Backends built on SANE's thread helper run their readers on threads that ask to be cancelled
// asynchronously, and a frontend's sane_cancel cancels them. A thread cancelled that way ends wherever it
// is, also inside the memory allocator or the dynamic loader, holding their locks, and the next
// allocation or library load of the process waits forever (a job ended for a full disk or a paper jam hung
// so at its next allocation). Asynchronous cancellation is therefore answered with deferred cancellation:
// the thread ends at its next cancellation point (a pipe write, a sleep, a poll), where it holds no lock.
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

extern "C" __attribute__((visibility("default"))) int pthread_setcanceltype(int type, int* oldType)
{
    using SetCancelType = int (*)(int, int*);
    static const auto next = reinterpret_cast<SetCancelType>(::dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    if (!next) return ENOSYS;
    return next(type == PTHREAD_CANCEL_ASYNCHRONOUS ? PTHREAD_CANCEL_DEFERRED : type, oldType);
}
