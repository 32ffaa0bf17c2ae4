#pragma once
// Test support for device objects: calls by interface position, the device object as the scan job
// driver uses it, and running programs.
#include "service/IKFTDevice.h"
#include "platform/core/HResult.h"

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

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

// Runs a program (looked up in PATH when the name has no "/") and answers its exit code, -1 when it could
// not run or did not exit.
inline int runProgram(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kf::devicekit::testing
