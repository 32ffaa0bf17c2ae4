#include "imaging/VrsBridge/VrsEngine.h"

#include <map>
#include <mutex>

namespace kf::vrs {
namespace {

struct EngineTable {
    std::mutex mutex;
    std::map<LONG, std::filesystem::path> engines;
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

LONG keepEngine(const std::filesystem::path& library)
{
    auto& engines = table();
    std::lock_guard lock(engines.mutex);
    const LONG handle = ++engines.lastHandle;
    engines.engines.emplace(handle, library);
    return handle;
}

std::optional<std::filesystem::path> findEngine(LONG handle)
{
    auto& engines = table();
    std::lock_guard lock(engines.mutex);
    const auto found = engines.engines.find(handle);
    if (found == engines.engines.end()) return std::nullopt;
    return found->second;
}

std::optional<std::filesystem::path> releaseEngine(LONG handle)
{
    auto& engines = table();
    std::lock_guard lock(engines.mutex);
    const auto found = engines.engines.find(handle);
    if (found == engines.engines.end()) return std::nullopt;
    auto library = found->second;
    engines.engines.erase(found);
    return library;
}

} // namespace kf::vrs
