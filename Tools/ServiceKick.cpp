// ServiceKick: started by the device service when it finds an installer at work. It waits until dpkg's
// lock is free (at most an hour: a hung installation does not keep the service away for good), then starts
// the device service's user unit for its own user, and ends with 0.
// It takes no arguments: with any it prints its usage, starts nothing and ends with 1.
#include "platform/core/SpecialFolders.h"
#include "platform/service/PackageManager.h"
#include "platform/service/ServiceControl.h"
#include "Tools/TraceFile.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr auto kInstallerWaitLimit = std::chrono::hours(1);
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
    // The kernel drops dpkg's lock when dpkg ends, so a killed installer ends the wait too.
    const auto giveUp = std::chrono::steady_clock::now() + kInstallerWaitLimit;
    while (kf::service::installerRuns()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            trace(("ServiceKick: the installer still holds " + kf::service::packageManagerLock().string() +
                   " after an hour; the service is started anyway\n").c_str());
            break;
        }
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
