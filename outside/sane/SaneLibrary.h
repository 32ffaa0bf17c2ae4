#pragma once
// The SANE library for this process: started with its first user and left running until the process
// ends, and the list of its devices, asked for once per process (network backends may take seconds to
// answer) and again only on request. SANE is not stopped early: sane_exit unloads the backends while
// their reader threads may still be finishing, and a process gains nothing from it.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kf::sanedevice {

struct SaneDeviceInfo {
    std::string name;   // SANE's device name ("test:0"), the key of everything below
    std::string vendor;
    std::string model;
    std::string type;
};

class SaneLibrary {
public:
    // The started library; starts it on first use. Throws HResultError when sane_init fails (the next
    // call tries again).
    static std::shared_ptr<SaneLibrary> acquire();

    // The devices found by the first enumeration of this process, or by the last refresh.
    std::vector<SaneDeviceInfo> devices();
    // Enumerates again and answers the new list.
    std::vector<SaneDeviceInfo> refreshDevices();

    SaneLibrary(const SaneLibrary&) = delete;
    SaneLibrary& operator=(const SaneLibrary&) = delete;

private:
    SaneLibrary() = default;
    std::vector<SaneDeviceInfo> enumerate();

    std::mutex m_mutex;
    bool m_enumerated = false;
    std::vector<SaneDeviceInfo> m_devices;
};

} // namespace kf::sanedevice
