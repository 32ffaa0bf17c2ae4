#include "outside/sane/SaneLibrary.h"

#include "outside/sane/SaneStatus.h"
#include "platform/core/Log.h"

#include <sane/sane.h>

namespace kf::sanedevice {
namespace {

// The library is started for the first user and stopped after the last; every reference counts.
std::mutex g_libraryMutex;
SaneLibrary* g_library = nullptr;
int g_users = 0;

void releaseLibrary()
{
    std::lock_guard lock(g_libraryMutex);
    if (--g_users > 0) return;
    delete g_library;
    g_library = nullptr;
    sane_exit();
}

} // namespace

std::shared_ptr<SaneLibrary> SaneLibrary::acquire()
{
    std::lock_guard lock(g_libraryMutex);
    if (!g_library) {
        SANE_Int version = 0;
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD) throwSaneStatus(status, "sane_init");
        g_library = new SaneLibrary();
    }
    ++g_users;
    return std::shared_ptr<SaneLibrary>(g_library, [](SaneLibrary*) { releaseLibrary(); });
}

SaneLibrary::SaneLibrary() = default;
SaneLibrary::~SaneLibrary() = default;

std::vector<SaneDeviceInfo> SaneLibrary::devices()
{
    std::lock_guard lock(m_mutex);
    if (!m_enumerated) {
        m_devices = enumerate();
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
    for (; list && *list; ++list) {
        const SANE_Device& d = **list;
        found.push_back({d.name ? d.name : "", d.vendor ? d.vendor : "", d.model ? d.model : "", d.type ? d.type : ""});
    }
    return found;
}

} // namespace kf::sanedevice
