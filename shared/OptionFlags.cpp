#include "shared/OptionFlags.h"

#include "interfaces/UserNoticeNames.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "shared/ActiveScannerName.h"
#include "shared/EnhancementComponents.h"
#include "shared/ImagingDevices.h"
#include "shared/VrsScannerAliases.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kf::shared {
namespace {

constexpr std::string_view kMachineProductKey = "Software\\Trevalon\\Keyfold 4.0\\";
constexpr unsigned kLongestPage = 38000;

// A DWORD of the machine's product key; nothing when the key or value is missing or unreadable. Read
// in one step without opening the key: one read of the store where opening and reading take two.
std::optional<DWORD> machineDword(std::string_view subKey, std::string_view name)
{
    try {
        const auto value = kf::registry::Key::tryReadValue(HKEY_LOCAL_MACHINE, std::string(kMachineProductKey) + std::string(subKey), name);
        return value ? value->dword() : std::nullopt;
    } catch (...) {
        kf::core::hresultFromCurrentException("reading a machine option");
        return std::nullopt;
    }
}

bool isRegistered(const char* progId)
{
    CLSID clsid{};
    return SUCCEEDED(CLSIDFromProgID(progId, &clsid));
}

bool hasVrsScannerSettings(const std::string& reported)
{
    const std::string model = vrsStoredModelName(reported);
    try {
        const auto folder = kf::core::folderPath(kf::core::Folder::CommonAppData) / "Zezir" / "Vrs" / "Scanner Settings";
        std::error_code ec;
        return std::filesystem::is_regular_file(kf::core::childPath(folder, model + ".xml"), ec);
    } catch (const kf::core::HResultError&) {
        return false; // a model name that is no file name has no settings file
    }
}

} // namespace

unsigned GetMaxPageLength(std::string_view hardware, unsigned defaultLength)
{
    const auto stored = machineDword(std::string(hardware) + "\\", "MaxPageLength");
    return std::min(defaultLength, stored ? *stored : kLongestPage);
}

// "ProfileLocking" and "LucentaEngine" are read from the machine key only, although the global settings
// component writes them below the user's key: the machine value is the administrator's policy, and a
// user's own value must not lift it.
bool IsProfileLockingEnabled() { return machineDword("Global\\ProfileLocking", "Enabled") == 1u; }

bool IsLucentaEnabled()
{
    if (!isRegistered(kLucentaEngineConfigProgId)) return false;
    CLSID engineClass{};
    if (FAILED(CLSIDFromProgID(kLucentaEngineComProgId, &engineClass))) return false;
    ComPtr<ILucentaEngineCOM> engine;
    if (FAILED(CoCreateInstance(engineClass, nullptr, CLSCTX_ALL, ILucentaEngineCOM::iid, engine.putVoid()))) return false;
    if (engine->IsLucentaInstalled() != S_OK) return false;
    return machineDword("Global\\LucentaEngine", "UsagePreference") != 0u;
}

bool IsVrsProfileAvailable(std::string_view settings)
{
    if (!hasVrsScannerSettings(modelName(activeScannerName()))) return false;
    if (settings.empty() || !isRegistered(kKeyfoldVRSConfigProgId)) return false;
    ComPtr<IKeyfoldVRS> bridge;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldVRS, nullptr, CLSCTX_ALL, IKeyfoldVRS::iid, bridge.putVoid()))) return false;
    return bridge->IsVRS_Present() == S_OK;
}

namespace {

// The active scanner when its device object reports button events.
std::optional<ImagingDevice> activeScannerWithButtons()
{
    const std::string model = modelName(activeScannerName());
    if (model.empty()) return std::nullopt; // no active scanner: every name would contain the empty model
    auto device = findImagingDevice(model, NameMatch::Contains);
    if (!device || !device->hasButtonEvents) return std::nullopt;
    return device;
}

} // namespace

bool HasScannerButtonEvents() { return activeScannerWithButtons().has_value(); }

bool HasStillImageClient()
{
    const auto device = activeScannerWithButtons();
    if (!device) return false;
    const std::string event = stillImageEventName(device->deviceClass);
    const HANDLE client = kf::kobj::openAnyObject(event.c_str());
    if (!client) return false;
    CloseHandle(client);
    return true;
}

} // namespace kf::shared
