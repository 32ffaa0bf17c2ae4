/*
 * Parses a registration command line and calls one exported entry point in each module it lists.
 * The options are collected first and then hold for the whole list, so -u counts even when it
 * follows a module name. Each module is loaded, called and closed before the next one is loaded.
 * Failures go to standard error and are gathered into a single exit code.
 */
#include "platform/com/Registrar.h"

#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kf::com {
namespace {

int printUsage()
{
    std::fprintf(stderr, "usage: kfregsvr [-u] [-i COMMANDLINE] MODULE...\n");
    return 2;
}

struct Install {
    bool install = true;
    std::string commandLine;
};

// install chooses the signature as well as the arguments: null calls the entry point without
// parameters, otherwise it gets the flag and the command line. The name in entryPoint must match
// that choice, because the cast from dlsym's pointer checks nothing.
bool runEntryPoint(const std::string& module, const char* entryPoint, const Install* install)
{
    std::error_code ec;
    // dlopen looks up a name without a slash on the library search path. The absolute path makes a
    // bare file name mean the file in the current directory.
    const std::string path = std::filesystem::absolute(module, ec).string();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "kfregsvr: cannot load %s: %s\n", module.c_str(), ::dlerror());
        return false;
    }
    using EntryPoint = HRESULT (*)();
    using InstallEntryPoint = HRESULT (*)(BOOL, const char*);
    void* const function = ::dlsym(handle, entryPoint);
    bool ok = false;
    if (!function) {
        std::fprintf(stderr, "kfregsvr: %s has no %s\n", module.c_str(), entryPoint);
    } else if (const HRESULT hr = install ? reinterpret_cast<InstallEntryPoint>(function)(
                                                install->install ? TRUE : FALSE, install->commandLine.c_str())
                                          : reinterpret_cast<EntryPoint>(function)();
               FAILED(hr)) {
        std::fprintf(stderr, "kfregsvr: %s of %s failed: %s (%s)\n", entryPoint, module.c_str(),
                     kf::core::nameForHResult(hr).c_str(), kf::core::messageForHResult(hr).c_str());
    } else {
        ok = true;
    }
    ::dlclose(handle);
    return ok;
}

} // namespace

int runRegistrar(const std::vector<std::string>& arguments)
{
    bool unregister = false;
    std::optional<std::string> installLine;
    std::vector<std::string> modules;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // A -i that comes last has no command line to take, so it falls through to the test for a
        // leading dash and ends in the usage message.
        if (argument == "-u")
            unregister = true;
        else if (argument == "-i" && i + 1 < arguments.size())
            installLine = arguments[++i];
        else if (!argument.empty() && argument.front() == '-')
            return printUsage();
        else
            modules.emplace_back(argument);
    }
    if (modules.empty()) return printUsage();
    bool ok = true;
    const Install install{!unregister, installLine.value_or("")};
    for (const auto& module : modules) {
        const char* entry = installLine ? "DllInstall" : unregister ? "DllUnregisterServer" : "DllRegisterServer";
        // The call stands left of && so that it runs even after an earlier failure: with three
        // modules and the first one failing, the other two are still called and the answer is 1.
        ok = runEntryPoint(module, entry, installLine ? &install : nullptr) && ok;
    }
    return ok ? 0 : 1;
}

} // namespace kf::com
