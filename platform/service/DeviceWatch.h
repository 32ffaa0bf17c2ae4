#pragma once
// Notices of USB devices coming and going (udev), delivered on a thread of their own.
#include <functional>
#include <memory>

namespace kf::service {

enum class DeviceChange { Arrival, Removal };

class DeviceWatch {
public:
    // Calls onChange for every USB device added or removed, until the object goes.
    explicit DeviceWatch(std::function<void(DeviceChange)> onChange);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // False when the system's device notices cannot be had (no udev); nothing is then reported.
    bool isWatching() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::service
