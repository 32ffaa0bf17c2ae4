/*
 * Both questions start by creating the device object from its class GUID and asking it for its
 * scan parameters; the event question then goes on to the button text. A device that cannot be
 * created or fails the call that matters yields an empty answer, so a caller cannot tell the two
 * cases apart.
 */
#include "settings/ScannerDevice.h"

#include "interfaces/IKFTDevice.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/core/Text.h"

namespace kf::settings {
namespace {

ComPtr<IKFTDevice> createDevice(const GUID& deviceClass)
{
    ComPtr<IKFTDevice> device;
    if (deviceClass.isNull()) return device;
    if (FAILED(CoCreateInstance(deviceClass, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, device.putVoid())))
        device.reset();
    return device;
}

std::optional<_KFSCANINFO> scanInfoOf(IKFTDevice& device)
{
    _KFSCANINFO* raw = nullptr;
    if (FAILED(device.GetScanInfo(&raw)) || !raw) return std::nullopt;
    // The structure comes from the device as an allocated block; the owner taken here frees it
    // after its content has been copied into the result.
    const kf::com::TaskMemPtr<_KFSCANINFO> info(raw);
    return *info;
}

} // namespace

std::optional<_KFSCANINFO> deviceScanDefaults(const GUID& deviceClass)
{
    const auto device = createDevice(deviceClass);
    if (!device) return std::nullopt;
    return scanInfoOf(*device);
}

std::vector<std::string> deviceEventNames(const GUID& deviceClass)
{
    std::vector<std::string> names;
    const auto device = createDevice(deviceClass);
    if (!device) return names;
    // The parameters are asked for first, in the order every caller of a device object uses.
    scanInfoOf(*device);
    std::string text;
    if (FAILED(device->GetButtonNames(&text))) return names;
    const auto colon = text.rfind(':');
    // The list is a view into text, which must stay unchanged until the loop ends. For
    // "A,B:Scan,Copy" it is "Scan,Copy"; without a colon it is the whole text.
    const std::string_view list = colon == std::string::npos ? std::string_view(text) : std::string_view(text).substr(colon + 1);
    for (auto& name : kf::core::split(list, ','))
        if (!name.empty()) names.push_back(std::move(name));
    return names;
}

} // namespace kf::settings
