#include "platform/com/ModuleLoader.h"

#include "platform/com/ComPtr.h"
#include "platform/com/Module.h"
#include "platform/core/Log.h"

#include <dlfcn.h>

#include <algorithm>
#include <optional>

namespace kf::com::detail {

struct ModuleLoader::Module {
    std::string path;
    void* handle = nullptr;
    DllGetClassObjectFunction getClassObject = nullptr;
    DllCanUnloadNowFunction canUnloadNow = nullptr;
    // Since when every freeUnused has found the module unused; nothing while it is in use.
    std::optional<std::chrono::steady_clock::time_point> unusedSince;
};

ModuleLoader& ModuleLoader::instance()
{
    // Never destroyed: objects of loaded modules may outlive every static of this library.
    static ModuleLoader* loader = new ModuleLoader;
    return *loader;
}

ModuleLoader::Module* ModuleLoader::find(const std::string& path)
{
    const auto found = std::find_if(m_modules.begin(), m_modules.end(), [&](const Module& m) { return m.path == path; });
    return found == m_modules.end() ? nullptr : &*found;
}

HRESULT ModuleLoader::load(const std::string& path, Module** module)
{
    // Only absolute paths: a bare name would make the loader search the library path for it.
    if (path.empty() || path.front() != '/') {
        kf::core::logError("plug-in module path is not absolute: \"" + path + "\"");
        return CO_E_DLLNOTFOUND;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* message = ::dlerror();
        kf::core::logError("cannot load plug-in module " + path + ": " + (message ? message : "unknown error"));
        return CO_E_DLLNOTFOUND;
    }
    Module loaded{path, handle, reinterpret_cast<DllGetClassObjectFunction>(::dlsym(handle, "DllGetClassObject")),
                  reinterpret_cast<DllCanUnloadNowFunction>(::dlsym(handle, "DllCanUnloadNow")), std::nullopt};
    if (!loaded.getClassObject || !loaded.canUnloadNow) {
        kf::core::logError("plug-in module " + path + " lacks DllGetClassObject or DllCanUnloadNow");
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    m_modules.push_back(loaded);
    *module = &m_modules.back();
    return S_OK;
}

HRESULT ModuleLoader::getClassObject(const std::string& path, const CLSID& clsid, const IID& iid, void** object)
{
    // The class object is asked for under the lock: once it exists it counts as a live object of its module,
    // so freeUnused can never unload a module between its load and the hand-over of the class object.
    std::lock_guard lock(m_mutex);
    Module* module = find(path);
    if (!module) {
        if (const HRESULT hr = load(path, &module); FAILED(hr)) return hr;
    }
    module->unusedSince.reset();
    return module->getClassObject(clsid, iid, object);
}

void ModuleLoader::freeUnused()
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_modules.begin(); it != m_modules.end();) {
        if (it->canUnloadNow() != S_OK) {
            it->unusedSince.reset();
            ++it;
            continue;
        }
        // A count of zero is not yet the end of the module's code: the thread of the last Release may
        // still be returning through it. Only a module unused for the whole delay is unloaded.
        if (!it->unusedSince) it->unusedSince = now;
        if (now - *it->unusedSince >= m_unloadDelay) {
            ::dlclose(it->handle);
            it = m_modules.erase(it);
        } else {
            ++it;
        }
    }
}

void ModuleLoader::setUnloadDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_unloadDelay = std::max(delay, std::chrono::milliseconds(0));
}

std::vector<ModuleUsage> ModuleLoader::usage()
{
    std::lock_guard lock(m_mutex);
    std::vector<ModuleUsage> result;
    for (const Module& module : m_modules) {
        ModuleUsage entry{module.path};
        ComPtr<IModuleUsage> report;
        if (SUCCEEDED(module.getClassObject(CLSID_ModuleUsage, IModuleUsage::iid, report.putVoid())))
            report->GetUsage(&entry.liveObjects, &entry.locks);
        else
            entry.liveObjects = module.canUnloadNow() == S_OK ? 0 : 1; // a module without the helper tells no count
        result.push_back(std::move(entry));
    }
    return result;
}

} // namespace kf::com::detail
