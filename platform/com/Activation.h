#pragma once
// Creating objects by class id: in-process from plug-in modules that the class table names (loaded once
// per process with dlopen, RTLD_LOCAL, and unloaded only when they say they can be), or from local servers
// through the activator that the ipc layer installs. Also the per-thread apartment bookkeeping.
//
// Errors: a class not in the class table answers REGDB_E_CLASSNOTREG; a module that cannot be loaded
// CO_E_DLLNOTFOUND (the loader's message goes to the log); a module without the entry points
// CO_E_ERRORINDLL; a module that does not serve the class CLASS_E_CLASSNOTAVAILABLE; a missing interface
// E_NOINTERFACE; a local server without an activator CO_E_SERVER_EXEC_FAILURE.
#include "platform/com/Unknown.h"
#include "platform/core/Types.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Per-thread bookkeeping: the first call on a thread answers S_OK, further calls of the same kind S_FALSE,
// a call of the other kind RPC_E_CHANGED_MODE (and does not count). Creation does not require it.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
// Undoes one successful CoInitialize(Ex) of this thread; extra calls do nothing.
void CoUninitialize();

// Creates an object of clsid and answers its interface iid. context chooses in-process (the module named by
// InprocServer32) and/or local server (LocalServer32); CLSCTX_ALL tries in-process first. outer aggregates
// the object (in-process only); the class factory answers CLASS_E_NOAGGREGATION when the class refuses.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object);
// The class object of clsid, as CoCreateInstance finds it. serverInfo must be null.
HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, void* serverInfo, const IID& iid, void** object);
// Unloads every loaded plug-in module whose DllCanUnloadNow has answered S_OK at every call since the
// first one at least the unload delay ago (see kf::com::setModuleUnloadDelay): a thread may still be
// returning from a module's last Release when the module's count has reached zero.
void CoFreeUnusedLibraries();

namespace kf::com {

enum class Apartment { None, SingleThreaded, MultiThreaded };
// The apartment the calling thread entered with CoInitialize(Ex).
Apartment currentApartment();

// Creates an object of a class registered with LocalServer32 and answers the interface iid of it.
using LocalServerActivator = std::function<HRESULT(const CLSID& clsid, const IID& iid, void** object)>;
// Installed once per process by the ipc layer; until then CLSCTX_LOCAL_SERVER answers CO_E_SERVER_EXEC_FAILURE
// for a class registered with LocalServer32 and REGDB_E_CLASSNOTREG for any other.
void setLocalServerActivator(LocalServerActivator activator);
// The LocalServer32 command line registered for clsid (the program's path), or nothing.
std::optional<std::string> localServerCommand(const CLSID& clsid);
// The InprocServer32 module path registered for clsid, or nothing.
std::optional<std::string> inprocServerPath(const CLSID& clsid);

// What one loaded plug-in module still holds, for leak checks.
struct ModuleUsage {
    std::string path;
    ULONG liveObjects = 0;
    ULONG locks = 0;
};
std::vector<ModuleUsage> loadedModuleUsage();
// How long a module must have been unused before CoFreeUnusedLibraries unloads it; 5 seconds unless set.
// Zero unloads a module at the first call that finds it unused (for tests that own every thread).
void setModuleUnloadDelay(std::chrono::milliseconds delay);
// Live objects of the component layer's own (storages, streams, local-server class objects).
long runtimeLiveObjectCount();

} // namespace kf::com
