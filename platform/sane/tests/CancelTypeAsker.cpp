// Loaded by the library's tests as a backend is loaded: asks for asynchronous cancellation through its own
// link to the C library and answers the type the thread then has.
#include <pthread.h>

extern "C" __attribute__((visibility("default"))) int kfCancelTypeAfterAskingForAsynchronous()
{
    int before = 0, now = -1;
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &before);
    pthread_setcanceltype(before, &now);
    return now;
}
