#include "outside/desklink/tests/DeskLinkBus.h"

#include "outside/desklink/testing/DeskLinkScript.h"
#include "platform/core/Process.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/ipc/Activation.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string_view>
#include <thread>

namespace kf::testing {

bool onDeskLinkBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && std::string_view(address) == KF_DESKLINK_BUS_ADDRESS;
}

std::string deskLinkStandInProgram() { return KF_DESKLINK_STANDIN; }

int registerDeskLinkStandIn(bool doRegister)
{
    return runProgram({KF_DESKLINK_STANDIN, doRegister ? "-RegServer" : "-UnregServer"});
}

void endDeskLinkStandIns()
{
    std::set<int> pids;
    for (const auto& line : DeskLinkScript::journal())
        if (const auto pid = kf::core::parseInteger(line.substr(0, line.find(' ')))) pids.insert(static_cast<int>(*pid));
    // One deadline covers all the waits below together, so a process that will not go cannot hold
    // up the tests for 10 seconds per pid.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const int pid : pids) {
        const auto info = kf::core::processInfo(pid);
        // Only our stand-in is ended: a pid of the journal may have been reused by now.
        if (!info || info->executable != KF_DESKLINK_STANDIN) continue;
        ::kill(pid, SIGKILL);
        while (kf::core::processStartTime(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string name = kf::ipc::programBusNameFor(KF_DESKLINK_STANDIN);
    while (kf::ipc::busNameHasOwner(name) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace kf::testing
