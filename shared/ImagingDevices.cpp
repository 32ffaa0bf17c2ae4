/*
 * Lists the machine's scanners by creating an object of each class in the scanner device category
 * and asking it for its name and button count. A class that fails on the way is logged and
 * skipped, so one broken driver does not hide the others. Nothing is cached: findImagingDevice()
 * runs the whole listing again on each call and creates the device objects anew.
 */
#include "shared/ImagingDevices.h"

#include "interfaces/IKFTDevice.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

namespace kf::shared {

std::vector<ImagingDevice> listImagingDevices()
{
    std::vector<ImagingDevice> devices;
    std::vector<CLSID> classes;
    try {
        classes = kf::com::classesImplementingCategory(CATID_KFTDevice);
    } catch (...) {
        // An unreadable category gives the caller an empty list instead of an exception.
        kf::core::hresultFromCurrentException("listing the scanner device classes");
        return devices;
    }
    for (const CLSID& deviceClass : classes) {
        ComPtr<IKFTDevice> device;
        const HRESULT created = CoCreateInstance(deviceClass, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, device.putVoid());
        if (FAILED(created)) {
            kf::core::logWarning("scanner device class " + deviceClass.toString() + " left out of the device list: it cannot be created (" +
                                 kf::core::nameForHResult(created) + ")");
            continue;
        }
        // A name such as "X #1:X #2" becomes two entries below that share one class and one button
        // answer.
        std::string names;
        if (const HRESULT named = device->GetDeviceName(&names); FAILED(named)) {
            kf::core::logWarning("scanner device class " + deviceClass.toString() + " left out of the device list: it names no device (" +
                                 kf::core::nameForHResult(named) + ")");
            continue;
        }
        std::int16_t buttons = 0;
        // A failed count means no button events; the device itself stays listed.
        const bool hasButtonEvents = SUCCEEDED(device->GetButtonCount(&buttons)) && buttons > 0;
        // A multi-unit device lists its units separated by ":".
        for (auto& unit : kf::core::split(names, ':'))
            if (!unit.empty()) devices.push_back({std::move(unit), deviceClass, hasButtonEvents, {}});
    }
    return devices;
}

std::optional<ImagingDevice> findImagingDevice(std::string_view model, NameMatch match)
{
    for (auto& device : listImagingDevices()) {
        const std::string_view name = device.friendlyName;
        // An empty model text matches the first device in either mode.
        if (match == NameMatch::Contains ? name.find(model) != std::string_view::npos : name.starts_with(model))
            return std::move(device);
    }
    return std::nullopt;
}

} // namespace kf::shared
