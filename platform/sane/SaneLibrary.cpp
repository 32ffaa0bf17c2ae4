/*
 * Starts SANE once for the process and serves copies of a cached device list. acquire() creates
 * the single shared object only after sane_init has succeeded. devices() fills the cache when no
 * enumeration has succeeded yet, refreshDevices() asks SANE each time, and both rely on
 * enumerate(). The locks nest in one order: m_mutex, which guards the cache, then the process-wide
 * call mutex around the SANE call.
 */
#include "platform/sane/SaneLibrary.h"

#include "platform/core/Log.h"
#include "platform/sane/BackendThreads.h"
#include "platform/sane/SaneStatus.h"

#include <sane/sane.h>

namespace kf::sane {
namespace {

std::mutex& callMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::shared_ptr<SaneLibrary> SaneLibrary::acquire()
{
    static std::mutex startMutex;
    static std::shared_ptr<SaneLibrary> library;
    std::lock_guard lock(startMutex);
    if (!library) {
        SANE_Int version = 0;
        SANE_Status status;
        prepareForBackendThreads();
        {
            const auto calls = serialise();
            status = sane_init(&version, nullptr);
        }
        if (status != SANE_STATUS_GOOD) throwSaneStatus(status, "sane_init");
        library.reset(new SaneLibrary());
    }
    return library;
}

std::unique_lock<std::mutex> SaneLibrary::serialise()
{
    return std::unique_lock(callMutex());
}

std::vector<SaneDeviceInfo> SaneLibrary::devices()
{
    std::lock_guard lock(m_mutex);
    if (!m_enumerated && !enumerate()) return {};
    return m_devices;
}

std::vector<SaneDeviceInfo> SaneLibrary::refreshDevices()
{
    std::lock_guard lock(m_mutex);
    if (!enumerate()) return {};
    return m_devices;
}

bool SaneLibrary::enumerate()
{
    const auto calls = serialise();
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    if (status != SANE_STATUS_GOOD) {
        kf::core::logWarning("SANE device list unavailable (asked again at the next listing): " + statusText(status));
        return false;
    }
    std::vector<SaneDeviceInfo> found;
    // The array ends at a null pointer and SANE keeps it valid only until the next
    // sane_get_devices, so its strings are copied here while the call mutex is still held.
    for (; list && *list; ++list) {
        const SANE_Device& d = **list;
        found.push_back({d.name ? d.name : "", d.vendor ? d.vendor : "", d.model ? d.model : "", d.type ? d.type : ""});
    }
    m_devices = std::move(found);
    m_enumerated = true;
    return true;
}

} // namespace kf::sane
