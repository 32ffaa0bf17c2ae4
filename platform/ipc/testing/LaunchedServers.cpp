/*
 * Ends every launched server when the guard is destroyed, passing a limit of five seconds.
 */
#include "platform/ipc/testing/LaunchedServers.h"

#include "platform/ipc/LaunchRecord.h"

#include <chrono>

namespace kf::testing {

EndLaunchedServersOnExit::~EndLaunchedServersOnExit()
{
    kf::ipc::endLaunchedServers([](const kf::ipc::LaunchedServer&) { return true; }, std::chrono::seconds(5));
}

} // namespace kf::testing
