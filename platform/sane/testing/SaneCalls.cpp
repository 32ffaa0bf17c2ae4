/*
 * Counts, delays or refuses SANE calls before handing them to the real library. Each wrapper
 * resolves the following definition once through RTLD_NEXT, since a plain lookup could find the
 * wrapper again and recurse. The functions in the testing namespace read and set the same atomics,
 * so a test may use them while other threads call SANE.
 */
#include "platform/sane/testing/SaneCalls.h"

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <dlfcn.h>

namespace {

std::atomic<int> g_inits{0};
std::atomic<int> g_listings{0};
std::atomic<int> g_failingListings{0};
std::atomic<int> g_opens{0};
std::atomic<int> g_openDelayMs{0};

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" SANE_Status sane_init(SANE_Int* version, SANE_Auth_Callback authorize)
{
    static const auto real = next<decltype(&sane_init)>("sane_init");
    ++g_inits;
    return real(version, authorize);
}

extern "C" SANE_Status sane_get_devices(const SANE_Device*** list, SANE_Bool localOnly)
{
    static const auto real = next<decltype(&sane_get_devices)>("sane_get_devices");
    // A failed exchange reloads left, so concurrent calls share the budget exactly: with 1 left
    // and two callers, one gets the I/O error and the other sees 0 and lists.
    for (int left = g_failingListings.load(); left > 0;)
        if (g_failingListings.compare_exchange_weak(left, left - 1)) return SANE_STATUS_IO_ERROR;
    ++g_listings;
    return real(list, localOnly);
}

// A USB scanner can take a noticeable time to open; the test backend opens at once.
extern "C" SANE_Status sane_open(SANE_String_Const name, SANE_Handle* handle)
{
    static const auto real = next<decltype(&sane_open)>("sane_open");
    ++g_opens;
    if (const int delay = g_openDelayMs.load(); delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return real(name, handle);
}

namespace kf::sane::testing {

int saneInitCalls()
{
    return g_inits.load();
}

void failNextListings(int count)
{
    g_failingListings = count;
}

int saneListings()
{
    return g_listings.load();
}

int saneOpenCalls()
{
    return g_opens.load();
}

void delayOpens(std::chrono::milliseconds delay)
{
    g_openDelayMs = static_cast<int>(delay.count());
}

} // namespace kf::sane::testing
