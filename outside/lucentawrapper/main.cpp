// LucentaWrapper: the local server of the enhancement engine's stand-in. "-RegServer" and "-UnregServer"
// write and remove its class; otherwise it serves the class to every client on the session bus until it
// has been unused for a few seconds.
#include "interfaces/LucentaWrapperRemoting.h"
#include "outside/lucentawrapper/LucentaWrapperStandIn.h"
#include "platform/com/LocalServer.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/ipc/LocalServer.h"
#include "platform/msg/Message.h"

namespace {

constexpr DWORD kIdleMs = 3000;

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = kf::standins::CLSID_LucentaWrapper, .progId = "LucentaEngineWrapper.LucentaWrapper.1",
     .versionIndependentProgId = kLucentaWrapperProgId, .description = "LucentaWrapper Class",
     .create = &kf::standins::LucentaWrapperStandIn::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

int main(int argc, char** argv)
{
    if (const auto hr = kf::com::handleRegistrationSwitch(argc, argv, kServer)) return SUCCEEDED(*hr) ? 0 : 1;
    kf::lucenta::registerLucentaWrapperRemoting();
    DWORD cookie = 0;
    if (const HRESULT hr = kf::ipc::registerClassObject(kClasses[0], kf::ipc::ClassUse::Multiple, &cookie); FAILED(hr)) {
        kf::core::logError("LucentaWrapper cannot offer its class on the bus (" + kf::core::nameForHResult(hr) + ")");
        return 1;
    }
    kf::ipc::exitWhenUnused(kIdleMs);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    kf::ipc::revokeClassObject(cookie);
    return 0;
}
