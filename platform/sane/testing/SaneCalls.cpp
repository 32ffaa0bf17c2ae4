#include "platform/sane/testing/SaneCalls.h"

#include <sane/sane.h>

#include <atomic>
#include <dlfcn.h>

namespace {

std::atomic<int> g_inits{0};
std::atomic<int> g_listings{0};
std::atomic<int> g_failingListings{0};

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
    for (int left = g_failingListings.load(); left > 0;)
        if (g_failingListings.compare_exchange_weak(left, left - 1)) return SANE_STATUS_IO_ERROR;
    ++g_listings;
    return real(list, localOnly);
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

} // namespace kf::sane::testing
