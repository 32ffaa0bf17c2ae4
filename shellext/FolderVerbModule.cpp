// The FolderVerb plug-in module: the folder command's class, its handler key for folders, and the action
// files through which file managers run it.
#include "platform/com/Module.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/Registry.h"
#include "shared/ResourceStrings.h"
#include "shellext/ActionFiles.h"
#include "shellext/Kf4FolderVerb.h"
#include "shellext/ThunarActions.h"

namespace {

constexpr const char* kHandlersKey = "Software\\Classes\\Directory\\shellex\\ContextMenuHandlers";

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_Kf4FolderVerb, .progId = "FolderVerb.Kf4FolderVerb.1", .versionIndependentProgId = "FolderVerb.Kf4FolderVerb",
     .description = "Kf4FolderVerb Class", .threadingModel = "Apartment",
     .create = &kf::shellext::CKf4FolderVerb::createInstance, .programmable = true},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_FolderVerb, .appName = "FolderVerb"};

kf::shellext::ActionTexts actionTexts()
{
    kf::shared::SetResourceModule("FolderVerb");
    return {kf::shared::LoadResourceString(1001), kf::shared::LoadResourceString(1004), kf::shared::LoadResourceString(1005),
            kf::shared::LoadResourceString(1006)};
}

HRESULT unregisterAll()
{
    kf::shellext::removeActionFiles(kf::shellext::actionShareFolder());
    try {
        kf::shellext::removeThunarActions(kf::shellext::thunarActionsFile());
    } catch (const std::exception& error) {
        kf::core::logWarning(std::string("FolderVerb: the Thunar actions are not removed from ") + kf::shellext::thunarActionsFile().string() +
                             ": " + error.what());
    }
    try {
        // The handler key goes; the keys above it stay.
        if (auto handlers = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kHandlersKey, KEY_ALL_ACCESS))
            handlers->deleteTree("FolderVerb");
    } catch (...) {
        return kf::core::hresultFromCurrentException("FolderVerb: DllUnregisterServer");
    }
    return kf::com::unregisterServer(kServer, kf::com::detail::thisModulePath(), kf::com::ServerKind::InProcess);
}

HRESULT registerAll()
{
    HRESULT hr = kf::com::registerServer(kServer, kf::com::detail::thisModulePath(), kf::com::ServerKind::InProcess);
    if (FAILED(hr)) return hr;
    try {
        kf::registry::Key::create(HKEY_LOCAL_MACHINE, std::string(kHandlersKey) + "\\FolderVerb").writeString("", CLSID_Kf4FolderVerb.toString());
        const auto program = kf::com::detail::thisModulePath().parent_path() / "FolderVerbAction";
        const auto texts = actionTexts();
        kf::shellext::writeActionFiles(kf::shellext::actionShareFolder(), program, texts);
        // Thunar's list may hold anyone's actions: one we cannot read is left as it is, without ours.
        try {
            kf::shellext::mergeThunarActions(kf::shellext::thunarActionsFile(), program, texts);
        } catch (const std::exception& error) {
            kf::core::logWarning(std::string("FolderVerb: the Thunar actions are left out of ") + kf::shellext::thunarActionsFile().string() +
                                 ": " + error.what());
        }
    } catch (...) {
        hr = kf::core::hresultFromCurrentException("FolderVerb: DllRegisterServer");
        unregisterAll();
    }
    return hr;
}

} // namespace

KF_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object)
{
    return kf::com::detail::moduleGetClassObject(kServer, clsid, iid, object);
}
KF_COM_EXPORT HRESULT DllCanUnloadNow() { return kf::com::canUnloadModule(); }
KF_COM_EXPORT HRESULT DllRegisterServer() { return registerAll(); }
KF_COM_EXPORT HRESULT DllUnregisterServer() { return unregisterAll(); }
