/*
 * Routes an activation request to the server registered for the class. CoCreateInstance builds on
 * CoGetClassObject, which looks the class up in the registry and takes its class object from the
 * module loader or, for a local server, from a small factory made here around the installed
 * activator. That activator is shared by the process behind a mutex, while apartment entries are
 * kept per thread and play no part in creation.
 */
#include "platform/com/Activation.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ModuleLoader.h"

#include <mutex>

namespace kf::com {
namespace {

struct ThreadApartment {
    int entries = 0;
    DWORD model = COINIT_MULTITHREADED;
};
thread_local ThreadApartment t_apartment;

std::mutex g_activatorMutex;
LocalServerActivator g_activator;

LocalServerActivator currentActivator()
{
    // The copy is made under the lock but called after its release, so a slow server start does
    // not hold up setLocalServerActivator, and a class object keeps the activator it was made
    // with.
    std::lock_guard lock(g_activatorMutex);
    return g_activator;
}

// The class object of a local server class: each CreateInstance starts or reaches the server through the
// activator.
class LocalServerClassObject final : public ComObject<LocalServerClassObject, IClassFactory> {
public:
    LocalServerClassObject(const CLSID& clsid, LocalServerActivator activator)
        : m_clsid(clsid), m_activator(std::move(activator))
    {
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return m_activator(m_clsid, iid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CLSID m_clsid;
    LocalServerActivator m_activator;
};

HRESULT localServerClassObject(const CLSID& clsid, const IID& iid, void** object)
{
    LocalServerActivator activator = currentActivator();
    if (!activator) return CO_E_SERVER_EXEC_FAILURE;
    // The temporary pointer holds the new object during the query: success leaves the caller's
    // reference, failure lets the object die here.
    return LocalServerClassObject::make(clsid, std::move(activator))->QueryInterface(iid, object);
}

} // namespace

Apartment currentApartment()
{
    if (t_apartment.entries == 0) return Apartment::None;
    return t_apartment.model == COINIT_APARTMENTTHREADED ? Apartment::SingleThreaded : Apartment::MultiThreaded;
}

void setLocalServerActivator(LocalServerActivator activator)
{
    std::lock_guard lock(g_activatorMutex);
    g_activator = std::move(activator);
}

std::vector<ModuleUsage> loadedModuleUsage() { return detail::ModuleLoader::instance().usage(); }
void setModuleUnloadDelay(std::chrono::milliseconds delay) { detail::ModuleLoader::instance().setUnloadDelay(delay); }

long runtimeLiveObjectCount() { return liveObjectCount(); }

} // namespace kf::com

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void* reserved, DWORD coInit)
{
    if (reserved) return E_INVALIDARG;
    // Other flags are dropped before models are compared: 0x6 & 0x2 gives 0x2, the same model as a
    // plain 0x2.
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    auto& apartment = kf::com::t_apartment;
    // Only a thread with open entries is bound to its model; once the count is back at zero it may
    // choose the other.
    if (apartment.entries > 0 && apartment.model != model) return RPC_E_CHANGED_MODE;
    apartment.model = model;
    return ++apartment.entries == 1 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    auto& apartment = kf::com::t_apartment;
    if (apartment.entries > 0) --apartment.entries;
}

HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, void* serverInfo, const IID& iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (serverInfo) return E_INVALIDARG;
    try {
        if (context & CLSCTX_INPROC_SERVER) {
            // A registered module path settles the choice: its result is returned even when
            // loading fails, so with CLSCTX_ALL the local server is reached only by a class
            // without such a path.
            if (const auto path = kf::com::inprocServerPath(clsid))
                return kf::com::detail::ModuleLoader::instance().getClassObject(*path, clsid, iid, object);
        }
        if ((context & CLSCTX_LOCAL_SERVER) && kf::com::localServerCommand(clsid))
            return kf::com::localServerClassObject(clsid, iid, object);
        return REGDB_E_CLASSNOTREG;
    } catch (...) {
        return kf::core::hresultFromCurrentException("CoGetClassObject " + clsid.toString());
    }
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IClassFactory::iid, factory.putVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, object);
}

void CoFreeUnusedLibraries() { kf::com::detail::ModuleLoader::instance().freeUnused(); }
