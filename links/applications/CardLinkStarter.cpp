/*
 * Starts the business-card program unless its named event shows that it is already up. After a
 * start it waits in two steps, first for the event and then for the record's warm-up. Both waits
 * go through the caller's Sleeper; the event check itself does not.
 */
#include "links/applications/CardLinkStarter.h"

#include "platform/core/Log.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/shell/Launch.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kf::applications {
namespace {

constexpr DWORD kPollMs = 50;

} // namespace

bool ClockSleeper::waitUntil(const std::function<bool()>& isReady, DWORD timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!isReady()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // The last nap is cut to the time left: 120 ms gives 50, 50 and 20, then one more check.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(kPollMs)));
    }
    return true;
}

void ClockSleeper::sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool isCardAppRunning()
{
    const HANDLE window = OpenEvent(SYNCHRONIZE, FALSE, kCardAppWindowEvent);
    if (!window) return false;
    // An open handle would keep the event alive after the program ends.
    CloseHandle(window);
    return true;
}

HRESULT StartCardApp(const CardAppRecord& record, bool forSinglePages, Sleeper& sleeper)
{
    if (isCardAppRunning()) return S_OK;
    const HRESULT hr = kf::shell::startDetached({record.ExecutablePath});
    if (FAILED(hr)) {
        kf::core::logWarning("business-card link: " + record.ExecutablePath + " cannot be started: " + kf::core::nameForHResult(hr));
        return hr;
    }
    if (!sleeper.waitUntil(&isCardAppRunning, kCardAppReadyTimeoutMs))
        kf::core::logWarning("business-card link: " + record.ExecutablePath + " put no window up in time; the pages go to it anyway");
    const LONG warmup = forSinglePages ? record.AppWarmupSimplex : record.AppWarmupDuplex;
    // Cast without the lower bound, -1 would wait 4294967295 ms, over 49 days.
    sleeper.sleep(static_cast<DWORD>(std::max<LONG>(warmup, 0)));
    return S_OK;
}

} // namespace kf::applications
