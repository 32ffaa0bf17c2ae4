#pragma once
// The SANE library for this process: started once with the first user and stopped with the last, and
// the list of its devices, asked for once per process (network backends may take seconds to answer)
// and again only on request.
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

// A reference to the started library; the library stops when the last one goes.
class SaneLibrary {
public:
    // Starts the library when this is the first reference. Throws HResultError when sane_init fails.
    static std::shared_ptr<SaneLibrary> acquire();
    ~SaneLibrary();

    // The devices found by the first enumeration of this process, or by the last refresh.
    std::vector<SaneDeviceInfo> devices();
    // Enumerates again and answers the new list.
    std::vector<SaneDeviceInfo> refreshDevices();

    SaneLibrary(const SaneLibrary&) = delete;
    SaneLibrary& operator=(const SaneLibrary&) = delete;

private:
    SaneLibrary();
    std::vector<SaneDeviceInfo> enumerate();

    std::mutex m_mutex;
    bool m_enumerated = false;
    std::vector<SaneDeviceInfo> m_devices;
};

} // namespace kf::sanedevice
