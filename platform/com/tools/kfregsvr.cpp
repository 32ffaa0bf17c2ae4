// kfregsvr [-u] MODULE...: registers (or with -u unregisters) the classes of plug-in modules by calling
// their DllRegisterServer (DllUnregisterServer). Exit status 0 when every module succeeded.
#include "platform/core/HResult.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kfregsvr [-u] MODULE...\n");
    return 2;
}

bool runEntryPoint(const std::string& module, const char* entryPoint)
{
    std::error_code ec;
    const std::string path = std::filesystem::absolute(module, ec).string();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "kfregsvr: cannot load %s: %s\n", module.c_str(), ::dlerror());
        return false;
    }
    using EntryPoint = HRESULT (*)();
    const auto function = reinterpret_cast<EntryPoint>(::dlsym(handle, entryPoint));
    bool ok = false;
    if (!function) {
        std::fprintf(stderr, "kfregsvr: %s has no %s\n", module.c_str(), entryPoint);
    } else if (const HRESULT hr = function(); FAILED(hr)) {
        std::fprintf(stderr, "kfregsvr: %s of %s failed: %s (%s)\n", entryPoint, module.c_str(),
                     kf::core::nameForHResult(hr).c_str(), kf::core::messageForHResult(hr).c_str());
    } else {
        ok = true;
    }
    ::dlclose(handle);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-u")
            unregister = true;
        else if (!argument.empty() && argument.front() == '-')
            return usage();
        else
            modules.emplace_back(argument);
    }
    if (modules.empty()) return usage();
    bool ok = true;
    for (const auto& module : modules)
        ok = runEntryPoint(module, unregister ? "DllUnregisterServer" : "DllRegisterServer") && ok;
    return ok ? 0 : 1;
}
