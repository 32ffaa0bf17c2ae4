#pragma once
// Starts a local server program detached from the caller. Private to this layer.
#include "platform/ipc/BusNames.h"

#include <optional>
#include <string>

namespace kf::ipc::detail {

struct Launched {
    int pid = 0;
    std::string busName;  // the per-process name the server was told to own
};

// Starts command's program with its arguments, "-Embedding" and the bus-name switch carrying
// "<programBusName>.p<pid>" of the new process. The program is not a child of the caller (nobody has to
// wait for it). Nothing when it cannot be started.
std::optional<Launched> launchServer(const ServerCommand& command, const std::string& programBusName);

} // namespace kf::ipc::detail
