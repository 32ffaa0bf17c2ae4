#pragma once
// Bus names claimed as locks: a name has one owner on the bus, and the bus gives it up when its owner's
// connection ends (the process exited or was killed). Private to this layer.
#include "platform/ipc/LocalServer.h"

#include <string>

namespace kf::ipc::detail {

class Bus;

// Asks the bus for name on this process's connection, without queueing behind its owner. Owned also when
// this connection held it already.
NameClaim claimBusName(Bus& bus, const std::string& name);
void releaseBusName(Bus& bus, const std::string& name);

// The right to start the program whose well-known name is programName, held by one caller on the bus at a
// time (one thread of one process), so that callers creating the same class at the same moment start
// one server and the others reach it. The holder keeps it until the server it started has answered; a
// holder that dies loses it with its bus connection.
class StartClaim {
public:
    // Tries once; isHeld() says whether this caller got it.
    StartClaim(Bus& bus, std::string programName);
    ~StartClaim();
    bool isHeld() const { return m_held; }

    StartClaim(const StartClaim&) = delete;
    StartClaim& operator=(const StartClaim&) = delete;

private:
    Bus& m_bus;
    std::string m_name;
    bool m_held = false;
};

} // namespace kf::ipc::detail
