// ServiceKick: started by the device service when it finds an installer at work. It waits until the
// installer's mutex is gone, then starts the device service's user unit for its own user, and ends with 0.
// It takes no arguments: with any it prints its usage, starts nothing and ends with 1.
#include "platform/core/SpecialFolders.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/service/ServiceControl.h"
#include "Tools/TraceFile.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr const char* kInstallerMutex = "Global\\_MSIExecute";
constexpr const char* kServiceUnit = "keyfold4-monitor.service";

void trace(const char* line) { kf::tools::appendTraceLine(line); }

} // namespace

int main(int argc, char**)
{
    if (argc > 1) {
        std::fputs("Usage:  ServiceKick\n"
                   "Waits until no installer runs, then starts the device service. It takes no arguments.\n",
                   stderr);
        return 1;
    }
    trace(">>>>>>>>>>>>>>> ServiceKick::_tmain()\n");
    // The kernel-object layer drops a mutex whose holder has died, so a crashed installer ends the wait too.
    while (const HANDLE installer = OpenMutex(SYNCHRONIZE, FALSE, kInstallerMutex)) {
        CloseHandle(installer);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    trace(">>>>>>>>>>>>>>> ServiceKick::StartKF4Service()\n");
    trace(">>>>>>>>>>>>>>> ServiceKick::ControlService()\n");
    trace(">>>>>>>>>>>>>>> ServiceKick::ControlService()\n");
    trace(">>>>>>>>>>>>>>> ServiceKick::DoStartService()\n");
    // A failed start (the service runs already, or no user manager) is only logged by the layer.
    kf::service::ServiceControl(kServiceUnit).start();
    return 0;
}
