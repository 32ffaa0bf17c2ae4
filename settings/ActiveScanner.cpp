/*
 * Keeps one process-wide scanner identity behind a mutex; the getter copies it under the lock, so
 * callers never hold a reference that a setter could change.
 */
#include "settings/ActiveScanner.h"

#include <mutex>

namespace kf::settings {
namespace {

std::mutex g_mutex;
ScannerIdentity g_active;

} // namespace

ScannerIdentity activeScanner()
{
    std::lock_guard lock(g_mutex);
    return g_active;
}

void setActiveScanner(const GUID& deviceClass, std::string name)
{
    std::lock_guard lock(g_mutex);
    g_active = {deviceClass, std::move(name)};
}

void setActiveScannerName(std::string name)
{
    std::lock_guard lock(g_mutex);
    g_active.name = std::move(name);
}

} // namespace kf::settings
