// The upgrade thread: after a new device appeared or the installed software changed it makes the default
// profiles again, writes the LCD profile lists still missing, and tells the panel and the watch timer
// that it is done.
#include "interfaces/TrayMessages.h"
#include "platform/com/Activation.h"
#include "platform/core/Text.h"
#include "tray/ExeModule.h"
#include "tray/TrayHandler.h"
#include "tray/TrayWindow.h"

#include <vector>

namespace kf::tray {

namespace {

constexpr WPARAM kAllEvents = 0xFFFE;
constexpr LPARAM kEventConfigChanged = 2;
constexpr DWORD kWatchTimerPeriodMs = 1000;

} // namespace

void CTrayHandler::writeLcdProfileLists()
{
    // The lists are written to the devices with no lock held (a device call serves incoming calls while it
    // waits, and the refresh they may start takes the lock); only the flags' update is serialised.
    const HardwareSnapshot table = m_table.snapshot();
    std::vector<HardwareRecord> written;
    for (const auto& record : *table)
        if ((record.flags & kHardwareLcdProfiles) && !(record.flags & kHardwareProfilesWritten) &&
            WriteLCDProfileList(record.clsid, kf::core::fieldText(record.name), -1))
            written.push_back(record);
    if (written.empty()) return;
    std::lock_guard refresh(Module().refreshLock);
    // A new snapshot carries the flag; readers of the old one keep theirs unchanged.
    m_table.update([&](HardwareTable& current) {
        bool changed = false;
        for (auto& record : current)
            for (const auto& done : written)
                if (isSameDevice(record, done) && !(record.flags & kHardwareProfilesWritten)) {
                    record.flags |= kHardwareProfilesWritten;
                    changed = true;
                }
        return changed;
    });
}

bool CTrayHandler::startUpgradeThread()
{
    std::lock_guard lock(m_upgradeMutex);
    // The previous run ended its work when it restarted the watch timer; only its last steps may remain.
    if (m_upgradeThread.joinable()) m_upgradeThread.join();
    m_upgradeThread = std::thread(UpgradeThread, this);
    return true;
}

void CTrayHandler::joinUpgradeThread()
{
    std::lock_guard lock(m_upgradeMutex);
    if (m_upgradeThread.joinable()) m_upgradeThread.join();
}

void UpgradeThread(CTrayHandler* handler)
{
    WriteLog("CTrayHandler::UpgradeThread() START\r\n");
    const bool com = SUCCEEDED(CoInitialize(nullptr));
    WriteLog("CTrayHandler::UpgradeThread() GenerateDefaults START\r\n");
    // The scanners the device service reports now: those without a template of their own get theirs.
    Module().GenerateDefaults(true, true, localScanners(*handler->hardwareTable()));
    WriteLog("CTrayHandler::UpgradeThread() GenerateDefaults END\r\n");
    handler->writeLcdProfileLists();
    if (const HWND panel = Module().panelWindow.load()) PostMessage(panel, WM_EVENTCONFIG, kAllEvents, kEventConfigChanged);
    if (const HWND tray = handler->trayWindow()) SetTimer(tray, kWatchTimer, kWatchTimerPeriodMs);
    if (com) CoUninitialize();
    WriteLog("CTrayHandler::UpgradeThread() END\r\n");
}

} // namespace kf::tray
