// The FolderVerb plug-in module: the folder command's class and its handler key for folders. The action
// files through which file managers run the command are files of the installation (kf-action-files).
#include "platform/com/Module.h"
#include "platform/registry/Registry.h"
#include "shellext/Kf4FolderVerb.h"

namespace {

constexpr const char* kHandlersKey = "Software\\Classes\\Directory\\shellex\\ContextMenuHandlers";

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_Kf4FolderVerb, .progId = "FolderVerb.Kf4FolderVerb.1", .versionIndependentProgId = "FolderVerb.Kf4FolderVerb",
     .description = "Kf4FolderVerb Class", .threadingModel = "Apartment",
     .create = &kf::shellext::CKf4FolderVerb::createInstance, .programmable = true},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_FolderVerb, .appName = "FolderVerb"};

HRESULT unregisterAll()
{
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
