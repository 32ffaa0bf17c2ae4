// OmniPageStandIn: a stand-in for the OmniPage 14, 15 and 12 desktop applications' automation servers,
// written from what the RecogBridge modules ask of them. "-RegServer" and "-UnregServer" write and remove
// the three application classes; otherwise it serves, once, the class its client asked for and ends when
// the client has released it. Recognition runs through the OCR SDK stand-in of the installation. The
// document's options dialog is a window of this process: without a display, or when the description file
// answers it, nobody waits for a user.
#include "interfaces/OmniPageAutomation.h"
#include "outside/omnipage/StandInDocument.h"
#include "outside/omnipage/StandInObjects.h"
#include "outside/omnipage/StandInOptions.h"
#include "outside/omnipage/StandInScript.h"
#include "platform/com/LocalServer.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/ipc/LocalServer.h"
#include "platform/ui/Application.h"

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kIdleMs = 2000;
constexpr GUID APPID_OmniPageStandIn = makeGuid("4E0C7B52-93A1-4D6F-8C2E-5B7A19D3F604");

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = kf::ocr::CLSID_OmniPage14, .progId = "OmniPage14", .description = "OmniPage 14 Application",
     .create = &kf::omnipage::createOmniPage14},
    {.clsid = kf::ocr::CLSID_OmniPage15, .progId = "OmniPage15", .description = "OmniPage 15 Application",
     .create = &kf::omnipage::createOmniPage15},
    {.clsid = kf::ocr::CLSID_OmniPage12, .progId = "OmniPage12", .description = "OmniPage 12 Application",
     .create = &kf::omnipage::createOmniPage12},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_OmniPageStandIn, .appName = "OmniPageStandIn"};

bool hasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

} // namespace

int main(int argc, char** argv)
{
    if (const auto hr = kf::com::handleRegistrationSwitch(argc, argv, kServer)) return SUCCEEDED(*hr) ? 0 : 1;
    // The OCR SDK's recognition libraries take a while to load: they load meanwhile the classes go on the
    // bus and the client opens its engine, instead of when the client first loads settings.
    std::jthread loadEngine([] { kf::omnipage::StandInDocument::isEngineReady(); });
    const bool display = hasDisplay();
    if (!display) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::ui::Application application(argc, argv);
    kf::omnipage::UnattendedOptions unattended;
    if (!display || kf::omnipage::StandInScript::get().optionsAnswer()) kf::ui::setModalRunner(&unattended);

    kf::ocr::registerOmniPageRemoting();
    std::vector<DWORD> cookies;
    for (const auto& entry : kClasses) {
        DWORD cookie = 0;
        if (const HRESULT hr = kf::ipc::registerClassObject(entry, kf::ipc::ClassUse::Single, &cookie); FAILED(hr)) {
            kf::core::logError("OmniPageStandIn cannot offer its classes on the bus (" + kf::core::nameForHResult(hr) + ")");
            return 1;
        }
        cookies.push_back(cookie);
    }
    kf::ipc::exitWhenUnused(kIdleMs);
    application.exec(); // ends on the WM_QUIT that exitWhenUnused posts
    for (const DWORD cookie : cookies) kf::ipc::revokeClassObject(cookie);
    return 0;
}
