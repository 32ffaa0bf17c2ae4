/*
 * Makes a device's model the engine's default scanner: the model is compared with the one the
 * module remembers, and only a different one leads through the bridge to the profile install, then
 * to the engine call, and last to the update of the remembered name.
 */
#include "tray/VrsDefaultScanner.h"

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "shared/EnhancementComponents.h"
#include "shared/VrsProfiles.h"
#include "tray/ExeModule.h"

#include <optional>
#include <string>

namespace kf::tray::TrayWatch {

bool SetDefaultScanner(std::string_view deviceName)
{
    WriteLog("TrayWatch::SetDefaultScanner() start\r\n");
    CExeModule& module = Module();
    const std::string model = kf::shared::vrsModelName(deviceName);
    const std::string previous = module.defaultScannerName();
    // Models are compared, not device names, so two devices that map to the same model cause no
    // second switch.
    if (model == previous) {
        WriteLog("TrayWatch::SetDefaultScanner() end\r\n");
        return true;
    }
    ComPtr<IKeyfoldVRS> bridge;
    // This exit leaves the remembered model unchanged, so the next call for the same model tries
    // the bridge again.
    if (FAILED(CoCreateInstance(CLSID_KeyfoldVRS, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, bridge.putVoid())) || !bridge) {
        WriteLog("TrayWatch::SetDefaultScanner() end\r\n");
        return true;
    }
    const kf::shared::VrsScannerNames names = kf::shared::vrsScannerNames(model);
    BSTR versionText;
    std::optional<std::string> version;
    // Any result but S_OK, even another success code, leaves version empty for the install below.
    if (bridge->GetVRSVersion(&versionText) == S_OK) version = versionText;
    try {
        switch (kf::shared::installVrsProfile(module.profilesFolder(), names.profile, version)) {
        case kf::shared::VrsProfileInstall::Updated:
            WriteLog("TrayWatch::SetDefaultScanner(%s) xml profile updated!\r\n", previous.c_str());
            break;
        case kf::shared::VrsProfileInstall::Installed:
            WriteLog("TrayWatch::SetDefaultScanner(%s) xml profile installed!\r\n", previous.c_str());
            break;
        case kf::shared::VrsProfileInstall::None: break;
        }
    } catch (...) {
        kf::core::hresultFromCurrentException("installing the VirtualReScan profile of " + model);
        WriteLog("TrayWatch::SetDefaultScanner() exception!\r\n");
    }
    if (bridge->SetDefaultScanner(names.engine) != S_OK) {
        WriteLog("TrayWatch::SetDefaultScanner() end NOT OK\r\n");
        return false;
    }
    // Stored only after S_OK: stored earlier, a refused model would pass the comparison above next
    // time and never be retried.
    module.setDefaultScannerName(model);
    bridge = nullptr;
    WriteLog("TrayWatch::SetDefaultScanner(%s) end OK\r\n", model.c_str());
    return true;
}

} // namespace kf::tray::TrayWatch
