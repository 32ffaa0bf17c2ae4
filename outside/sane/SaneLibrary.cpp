/*
 * Starts SANE behind one shared instance and caches its device list. Callers go through acquire,
 * so sane_init has succeeded before a list is asked for. The instance mutex is held during an
 * enumeration, so a second caller waits for that result.
 */
#include "outside/sane/SaneLibrary.h"

#include "outside/sane/SaneStatus.h"
#include "platform/core/Log.h"

#include <sane/sane.h>

namespace kf::sanedevice {

std::shared_ptr<SaneLibrary> SaneLibrary::acquire()
{
    static std::mutex startMutex;
    static std::shared_ptr<SaneLibrary> library;
    std::lock_guard lock(startMutex);
    if (!library) {
        SANE_Int version = 0;
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD) throwSaneStatus(status, "sane_init");
        library.reset(new SaneLibrary());
    }
    return library;
}

std::vector<SaneDeviceInfo> SaneLibrary::devices()
{
    std::lock_guard lock(m_mutex);
    if (!m_enumerated) {
        m_devices = enumerate();
        // A failed query counts as well: its empty list is returned until refreshDevices is
        // called.
        m_enumerated = true;
    }
    return m_devices;
}

std::vector<SaneDeviceInfo> SaneLibrary::refreshDevices()
{
    std::lock_guard lock(m_mutex);
    m_devices = enumerate();
    m_enumerated = true;
    return m_devices;
}

std::vector<SaneDeviceInfo> SaneLibrary::enumerate()
{
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    std::vector<SaneDeviceInfo> found;
    if (status != SANE_STATUS_GOOD) {
        kf::core::logWarning("SANE device list unavailable: " + statusText(status));
        return found;
    }
    // The array ends with a null pointer and belongs to SANE, which may reuse it at the next
    // query, so the strings are copied.
    for (; list && *list; ++list) {
        const SANE_Device& d = **list;
        found.push_back({d.name ? d.name : "", d.vendor ? d.vendor : "", d.model ? d.model : "", d.type ? d.type : ""});
    }
    return found;
}

} // namespace kf::sanedevice
