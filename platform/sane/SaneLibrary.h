#pragma once
// The SANE library of this process: one sane_init, one device list and one lock over the calls that must
// not overlap, shared by every user in the process (device objects, the TWAIN path). Started with its
// first user and left running until the process ends; the device list is asked for once per process
// (network backends may take seconds to answer) and again only on request. SANE is not stopped early:
// sane_exit unloads the backends while their reader threads may still be finishing, and a process gains
// nothing from it.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kf::sane {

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

    // The devices found by the first enumeration of this process, or by the last refresh. A listing that
    // SANE refuses is logged and answers no devices, and is not kept: the next call lists again.
    std::vector<SaneDeviceInfo> devices();
    // Enumerates again and answers the new list (as devices() does when SANE refuses it).
    std::vector<SaneDeviceInfo> refreshDevices();

    // Held around the calls that SANE does not allow to overlap within a process: sane_get_devices,
    // sane_open and sane_close. Calls on one open handle need no lock of this kind.
    static std::unique_lock<std::mutex> serialise();

    SaneLibrary(const SaneLibrary&) = delete;
    SaneLibrary& operator=(const SaneLibrary&) = delete;

private:
    SaneLibrary() = default;
    // Lists the devices into m_devices; false (and m_devices untouched) when SANE refuses.
    bool enumerate();

    std::mutex m_mutex;
    bool m_enumerated = false;
    std::vector<SaneDeviceInfo> m_devices;
};

} // namespace kf::sane
