#include "platform/service/DeviceWatch.h"

#include "platform/core/Log.h"

#include <libudev.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace kf::service {

struct DeviceWatch::Impl {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int wake = -1;
    std::thread thread;
};

DeviceWatch::DeviceWatch(std::function<void(DeviceChange)> onChange) : m_impl(std::make_unique<Impl>())
{
    auto& d = *m_impl;
    d.context = udev_new();
    if (d.context) d.monitor = udev_monitor_new_from_netlink(d.context, "udev");
    if (!d.monitor || udev_monitor_filter_add_match_subsystem_devtype(d.monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(d.monitor) < 0) {
        kf::core::logWarning("no device notices: the udev monitor cannot be set up");
        if (d.monitor) udev_monitor_unref(d.monitor);
        d.monitor = nullptr;
        return;
    }
    d.wake = eventfd(0, EFD_CLOEXEC);
    d.thread = std::thread([this, onChange = std::move(onChange)] {
        pollfd fds[2] = {{udev_monitor_get_fd(m_impl->monitor), POLLIN, 0}, {m_impl->wake, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            udev_device* device = udev_monitor_receive_device(m_impl->monitor);
            if (!device) continue;
            const char* action = udev_device_get_action(device);
            if (action && std::strcmp(action, "add") == 0) onChange(DeviceChange::Arrival);
            else if (action && std::strcmp(action, "remove") == 0) onChange(DeviceChange::Removal);
            udev_device_unref(device);
        }
    });
}

DeviceWatch::~DeviceWatch()
{
    auto& d = *m_impl;
    if (d.thread.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(d.wake, &one, sizeof one);
        d.thread.join();
    }
    if (d.wake >= 0) ::close(d.wake);
    if (d.monitor) udev_monitor_unref(d.monitor);
    if (d.context) udev_unref(d.context);
}

bool DeviceWatch::isWatching() const { return m_impl->monitor != nullptr; }

} // namespace kf::service
