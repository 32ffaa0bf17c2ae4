#pragma once
// The module helper: a plug-in module declares its classes in one ServerTable and KF_COM_MODULE gives it
// the four entry points through which the class table and kfregsvr reach it:
//
//   constexpr CATID kWidgetCategories[] = {CATID_KeyfoldLink};
//   constexpr kf::com::ClassEntry kClasses[] = {
//       {.clsid = CLSID_Widget, .progId = "TrvKF4.Widget.1", .versionIndependentProgId = "TrvKF4.Widget",
//        .description = "Widget Class", .threadingModel = "Both", .categories = kWidgetCategories,
//        .create = &CWidget::createInstance},
//   };
//   constexpr kf::com::ServerTable kServer{.classes = kClasses};
//   KF_COM_MODULE(kServer)
//
// Modules are built with kf_add_module and linked with kf_com: only the four entry points are exported and
// the class table loads them RTLD_LOCAL, so each module keeps its own copy of what it links statically.
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassTable.h"
#include "platform/core/SpecialFolders.h"

#include <filesystem>
#include <string_view>

// The entry points of a plug-in module.
using DllGetClassObjectFunction = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();

namespace kf::com {

// How a module tells the class table its live objects and locks, for leak checks. Every module answers
// CLSID_ModuleUsage with an object of this interface that is not counted itself.
struct IModuleUsage : IUnknown {
    static constexpr IID iid = makeGuid("5C0E7A31-93D4-4B8E-A6F2-1D7B3C9E0F42");
    virtual HRESULT GetUsage(ULONG* liveObjects, ULONG* locks) = 0;
};
constexpr CLSID CLSID_ModuleUsage = makeGuid("5C0E7A32-93D4-4B8E-A6F2-1D7B3C9E0F42");

namespace detail {

class [[gnu::visibility("hidden")]] UsageReport final : public IModuleUsage {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = iid == IModuleUsage::iid || iid == IUnknown::iid ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetUsage(ULONG* liveObjects, ULONG* locks) override
    {
        if (!liveObjects || !locks) return E_POINTER;
        *liveObjects = static_cast<ULONG>(liveObjectCount());
        *locks = static_cast<ULONG>(moduleLockCount());
        return S_OK;
    }
};
[[gnu::visibility("hidden")]] inline UsageReport g_usageReport;

inline HRESULT moduleGetClassObject(const ServerTable& table, const CLSID& clsid, const IID& iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid == CLSID_ModuleUsage) return g_usageReport.QueryInterface(iid, object);
    for (const ClassEntry& entry : table.classes) {
        if (entry.clsid != clsid || !entry.create) continue;
        try {
            return ClassFactory::make(entry.create)->QueryInterface(iid, object);
        } catch (...) {
            return kf::core::hresultFromCurrentException("DllGetClassObject");
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

inline std::filesystem::path thisModulePath() { return kf::core::modulePath(&g_moduleCounters); }

// DllInstall's work: a command line "user" (any case) registers below the current user's classes
// instead of the machine's. Installing registers, and unregisters again when registration fails;
// uninstalling unregisters.
inline HRESULT moduleInstall(const ServerTable& table, BOOL install, const char* commandLine)
{
    const std::string_view line = commandLine ? commandLine : "";
    const bool user = line.size() == 4 && (line[0] | 0x20) == 'u' && (line[1] | 0x20) == 's' &&
                      (line[2] | 0x20) == 'e' && (line[3] | 0x20) == 'r';
    const RegistrationScope scope = user ? RegistrationScope::User : RegistrationScope::Machine;
    const auto path = thisModulePath();
    if (!install) return unregisterServer(table, path, ServerKind::InProcess, scope);
    const HRESULT hr = registerServer(table, path, ServerKind::InProcess, scope);
    if (FAILED(hr)) unregisterServer(table, path, ServerKind::InProcess, scope);
    return hr;
}

} // namespace detail
} // namespace kf::com

// DllInstall(install, command line) of a module that offers it, beside KF_COM_MODULE; its target sets the
// property KF_COM_DLLINSTALL so that the entry point is exported.
#define KF_COM_MODULE_INSTALL(table)                                                                           \
    KF_COM_EXPORT HRESULT DllInstall(BOOL install, const char* commandLine)                                    \
    {                                                                                                          \
        return kf::com::detail::moduleInstall(table, install, commandLine);                                   \
    }

#define KF_COM_EXPORT extern "C" __attribute__((visibility("default")))

#define KF_COM_MODULE(table)                                                                                   \
    KF_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object)                 \
    {                                                                                                          \
        return kf::com::detail::moduleGetClassObject(table, clsid, iid, object);                              \
    }                                                                                                          \
    KF_COM_EXPORT HRESULT DllCanUnloadNow() { return kf::com::canUnloadModule(); }                             \
    KF_COM_EXPORT HRESULT DllRegisterServer()                                                                  \
    {                                                                                                          \
        return kf::com::registerServer(table, kf::com::detail::thisModulePath(), kf::com::ServerKind::InProcess); \
    }                                                                                                          \
    KF_COM_EXPORT HRESULT DllUnregisterServer()                                                                \
    {                                                                                                          \
        return kf::com::unregisterServer(table, kf::com::detail::thisModulePath(),                             \
                                          kf::com::ServerKind::InProcess);                                     \
    }
