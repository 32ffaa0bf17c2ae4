/*
 * Describes the TrayHandler class once, in a one-entry class table, and uses that entry for
 * serving, registering and unregistering. The program's main thread gets it through
 * trayHandlerEntry, while registerTrayWatch and unregisterTrayWatch wrap the table with the AppID
 * for the platform's class functions. Registration then adds the machine keys that the table has
 * no field for.
 */
#include "tray/TrayRegistration.h"

#include "interfaces/ITrayHandler.h"
#include "platform/com/ClassTable.h"
#include "platform/registry/Registry.h"
#include "tray/TrayHandler.h"

namespace kf::tray {

namespace {

const kf::com::ClassEntry kEntries[] = {
    {CLSID_TrayHandler, "TrvKF4.TrayHandler.1", "TrvKF4.TrayHandler", "TrayHandler Class", nullptr, {},
     &CTrayHandler::createInstance},
};

std::string classesKey(std::string_view below) { return "Software\\Classes\\" + std::string(below); }

} // namespace

const kf::com::ClassEntry& trayHandlerEntry() { return kEntries[0]; }

HRESULT registerTrayWatch(const std::filesystem::path& programPath) noexcept
{
    const kf::com::ServerTable table{kEntries, kTrayWatchAppId, "TrayWatch"};
    const HRESULT hr = kf::com::registerServer(table, programPath, kf::com::ServerKind::LocalServer);
    if (FAILED(hr)) return hr;
    // The function is noexcept, so an exception from a key write has to become an HRESULT here;
    // one that escaped would end the process. Keys written before the failure stay.
    try {
        using kf::registry::Key;
        Key::create(HKEY_LOCAL_MACHINE, classesKey("AppID\\" + kTrayWatchAppId.toString()))
            .writeString("RunAs", "Interactive User");
        const std::string classKey = classesKey("CLSID\\" + CLSID_TrayHandler.toString());
        Key::create(HKEY_LOCAL_MACHINE, classKey + "\\Programmable");
        Key::create(HKEY_LOCAL_MACHINE, classKey + "\\TypeLib").writeString("", kTrayWatchTypeLib.toString());
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("registerTrayWatch");
    }
}

HRESULT unregisterTrayWatch(const std::filesystem::path& programPath) noexcept
{
    // Without the AppID's name the class table keeps the AppID key (other programs may name it too).
    const kf::com::ServerTable table{kEntries, kTrayWatchAppId, nullptr};
    return kf::com::unregisterServer(table, programPath, kf::com::ServerKind::LocalServer);
}

} // namespace kf::tray
