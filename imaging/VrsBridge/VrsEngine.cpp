#include "imaging/VrsBridge/VrsEngine.h"

#include <map>
#include <mutex>

namespace kf::vrs {
namespace {

struct EngineTable {
    std::mutex mutex;
    std::map<LONG, HMODULE> engines;
    LONG lastHandle = 0;
};

EngineTable& table()
{
    static EngineTable engines;
    return engines;
}

} // namespace

std::filesystem::path engineLibraryPath(const std::filesystem::path& installFolder)
{
    return installFolder / "bin" / kEngineFileName;
}

LONG keepEngine(HMODULE library)
{
    auto& engines = table();
    std::lock_guard lock(engines.mutex);
    const LONG handle = ++engines.lastHandle;
    engines.engines.emplace(handle, library);
    return handle;
}

HMODULE findEngine(LONG handle)
{
    auto& engines = table();
    std::lock_guard lock(engines.mutex);
    const auto found = engines.engines.find(handle);
    return found == engines.engines.end() ? nullptr : found->second;
}

HMODULE releaseEngine(LONG handle)
{
    auto& engines = table();
    std::lock_guard lock(engines.mutex);
    const auto found = engines.engines.find(handle);
    if (found == engines.engines.end()) return nullptr;
    HMODULE library = found->second;
    engines.engines.erase(found);
    return library;
}

} // namespace kf::vrs
