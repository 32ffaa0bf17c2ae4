/*
 * Keeps one scanner name for the module behind a mutex and cuts unit numbers off names.
 */
#include "shared/ActiveScannerName.h"

#include <mutex>

namespace kf::shared {
namespace {

std::mutex g_mutex;
std::string g_name;

} // namespace

void setActiveScannerName(std::string name)
{
    std::lock_guard lock(g_mutex);
    g_name = std::move(name);
}

std::string activeScannerName()
{
    std::lock_guard lock(g_mutex);
    // The copy is made while the lock is held, so callers never share the guarded string.
    return g_name;
}

std::string modelName(std::string_view scannerName)
{
    // "Model #2" gives "Model"; without " #", find returns npos and the whole name stays.
    return std::string(scannerName.substr(0, scannerName.find(" #")));
}

} // namespace kf::shared
