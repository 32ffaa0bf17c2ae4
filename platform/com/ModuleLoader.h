#pragma once
// The plug-in modules loaded into this process: each loaded once (dlopen, RTLD_LOCAL) and kept until
// its DllCanUnloadNow has allowed unloading for the whole unload delay.
#include "platform/com/Activation.h"

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace kf::com::detail {

class ModuleLoader {
public:
    static ModuleLoader& instance();

    // The class object of clsid from the module at path, loading the module on first use.
    HRESULT getClassObject(const std::string& path, const CLSID& clsid, const IID& iid, void** object);
    // Unloads the modules whose DllCanUnloadNow has answered S_OK at every call of freeUnused since one
    // at least the unload delay ago, with no class object asked of them in between.
    void freeUnused();
    void setUnloadDelay(std::chrono::milliseconds delay);
    std::vector<ModuleUsage> usage();

private:
    struct Module;
    Module* find(const std::string& path);
    HRESULT load(const std::string& path, Module** module);

    std::recursive_mutex m_mutex; // a module's entry points may come back into the loader on this thread
    std::list<Module> m_modules; // a list: entries stay put while a module loads another
    std::chrono::milliseconds m_unloadDelay{5000};
};

} // namespace kf::com::detail
