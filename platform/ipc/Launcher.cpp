#include "platform/ipc/Launcher.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/ipc/LaunchRecord.h"

#include <filesystem>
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
    // The start time does not change at exec, so the pair names the server from now on.
    if (const auto startTime = kf::core::processStartTime(pid)) {
        std::error_code error;
        const auto executable = std::filesystem::weakly_canonical(command.program, error);
        recordServerLaunchedHere(pid, *startTime, error ? std::filesystem::path(command.program) : executable);
    }
    Launched launched;
    launched.pid = pid;
    launched.busName = programBusName + ".p" + std::to_string(pid);
    return launched;
}

} // namespace kf::ipc::detail
