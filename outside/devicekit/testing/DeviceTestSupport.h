#pragma once
// Test support for device objects: calls by interface position, the device object as the scan job
// driver uses it.
#include "interfaces/IKFTDevice.h"
#include "platform/core/HResult.h"

#include <string>
#include <vector>

namespace kf::devicekit::testing {

// Calls the method at position slot of the object's function table (0 is QueryInterface), as a caller
// that knows the interface only by its positions does.
template <typename... Args> HRESULT callSlot(IKFTDevice* device, int slot, Args... args)
{
    using Method = HRESULT (*)(IKFTDevice*, Args...);
    void** table = *reinterpret_cast<void***>(device);
    return reinterpret_cast<Method>(table[slot])(device, args...);
}

// A device object driven through QueryValue and TransferData; a failed call throws its HRESULT.
struct InterfaceDevice {
    IKFTDevice* device;
    LONG command(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses)
    {
        LONG status = 0;
        kf::core::throwIfFailed(device->QueryValue(code, info, addresses, &status), "QueryValue");
        return status;
    }
    LONG transfer(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG size, std::uint8_t* buffer)
    {
        LONG answer = 0;
        kf::core::throwIfFailed(device->TransferData(code, info, addresses, size, buffer, &answer), "TransferData");
        return answer;
    }
};

} // namespace kf::devicekit::testing
