#include "platform/ipc/Launcher.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"

#include <vector>

namespace kf::ipc::detail {

std::optional<Launched> launchServer(const ServerCommand& command, const std::string& programBusName)
{
    std::vector<std::string> arguments{command.program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    arguments.emplace_back("-Embedding");
    // The bus-name switch carries the new process's own pid.
    arguments.push_back(std::string(kBusNameSwitch) + programBusName + ".p");
    int pid = 0;
    const HRESULT hr = kf::core::spawnDetached(arguments, &pid, {.newSession = false, .pidAppendedTo = arguments.size() - 1});
    if (FAILED(hr)) {
        kf::core::logError("cannot start " + command.program + ": " + kf::core::messageForHResult(hr));
        return std::nullopt;
    }
    Launched launched;
    launched.pid = pid;
    launched.busName = programBusName + ".p" + std::to_string(pid);
    return launched;
}

} // namespace kf::ipc::detail
