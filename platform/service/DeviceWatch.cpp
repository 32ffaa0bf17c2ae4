/*
 * Turns udev's USB events into Arrival and Removal calls. The constructor opens a udev context and
 * a filtered monitor, then a PollThread waits on the monitor's descriptor and runs the callback.
 * If the setup fails, no thread starts and the null monitor makes isWatching answer false.
 */
#include "platform/service/DeviceWatch.h"

#include "platform/core/Log.h"
#include "platform/service/PollThread.h"

#include <libudev.h>

#include <poll.h>

#include <cstring>
#include <optional>

namespace kf::service {

struct DeviceWatch::Impl {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::optional<PollThread> thread; // ends before the monitor goes
};

DeviceWatch::DeviceWatch(std::function<void(DeviceChange)> onChange) : m_impl(std::make_unique<Impl>())
{
    auto& d = *m_impl;
    d.context = udev_new();
    if (d.context) d.monitor = udev_monitor_new_from_netlink(d.context, "udev");
    // Matching usb_device leaves out the events of a device's single interfaces, so a scanner with
    // several interfaces is not reported once for each.
    if (!d.monitor || udev_monitor_filter_add_match_subsystem_devtype(d.monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(d.monitor) < 0) {
        kf::core::logWarning("no device notices: the udev monitor cannot be set up");
        if (d.monitor) udev_monitor_unref(d.monitor);
        d.monitor = nullptr;
        return;
    }
    d.thread.emplace(udev_monitor_get_fd(d.monitor), POLLIN, [monitor = d.monitor, onChange = std::move(onChange)] {
        udev_device* device = udev_monitor_receive_device(monitor);
        if (!device) return true;
        const char* action = udev_device_get_action(device);
        if (action && std::strcmp(action, "add") == 0) onChange(DeviceChange::Arrival);
        else if (action && std::strcmp(action, "remove") == 0) onChange(DeviceChange::Removal);
        udev_device_unref(device);
        return true;
    });
}

DeviceWatch::~DeviceWatch()
{
    auto& d = *m_impl;
    // The thread's handler uses the raw monitor pointer, so the thread must end before the monitor
    // is released.
    d.thread.reset();
    if (d.monitor) udev_monitor_unref(d.monitor);
    if (d.context) udev_unref(d.context);
}

bool DeviceWatch::isWatching() const { return m_impl->monitor != nullptr; }

} // namespace kf::service
