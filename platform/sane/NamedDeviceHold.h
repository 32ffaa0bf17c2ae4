#pragma once
// NamedDeviceHold: the machine-wide named lock of one SANE device. Whoever holds it may open the
// device: a scan holds it from begin job to end job, the button poller for each reading; a poller that
// finds it held elsewhere closes its handle so that the scan can open the device. Acquire and release on
// one thread; a holder that dies leaves the lock free for the next.
#include <chrono>
#include <cstdint>
#include <string>

namespace kf::sane {

class NamedDeviceHold {
public:
    explicit NamedDeviceHold(const std::string& saneName);
    ~NamedDeviceHold();
    NamedDeviceHold(const NamedDeviceHold&) = delete;
    NamedDeviceHold& operator=(const NamedDeviceHold&) = delete;

    // Takes the lock within timeout; false when another holder keeps it. Throws HResultError when the
    // lock cannot be made.
    bool acquire(std::chrono::milliseconds timeout);
    void release();
    bool isHeld() const { return m_held; }
    // The lock's name: "Global\KFSaneDevice!" and the SANE name with characters other than letters,
    // digits, "-", "." and ":" turned into "_".
    static std::string lockName(const std::string& saneName);

private:
    std::uint32_t m_handle = 0;
    bool m_held = false;
};

} // namespace kf::sane
