#pragma once
// The world of the panel's offscreen tests and benchmark: virtual scanners described below the current
// KEYFOLD_ROOT, the device table's records of them, the desktop the panel slides out on, and an opened
// panel whose slide has ended.
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/ui/testing/UiDriver.h"
#include "tray/KeyfoldPanel.h"

#include <filesystem>
#include <string>

namespace kf::tray::testing {

// Writes the description of a virtual scanner with these buttons (comma-separated) where the virtual
// scanner module finds it; registering the module afterwards registers the scanner's class.
inline void writeVirtualScanner(const std::string& file, const std::string& clsid, const std::string& name,
                                const std::string& shortName, const std::string& buttons)
{
    const std::filesystem::path scanners = kf::core::ensureFolder(kf::core::Folder::CommonAppData) / "VirtualScanners";
    std::filesystem::create_directories(scanners);
    kf::core::writeFileAtomically(scanners / file, "[Device]\nClassId=" + clsid + "\nName=" + name + "\nShortName=" +
                                                       shortName + "\nButtons=" + buttons + "\n");
}

// A device of the table, as the device service reports it.
inline HardwareRecord deviceRecord(const std::string& clsid, const std::string& name, const std::string& shortName,
                                   DWORD flags = kHardwarePresent)
{
    HardwareRecord r{};
    r.clsid = *GUID::parse(clsid);
    kf::core::copyToField(r.name, name);
    kf::core::copyToField(r.shortName, shortName);
    r.address = 0x7777;
    r.flags = flags;
    return r;
}

// The panel's environment on a fixed desktop: a work area above a taskbar at the bottom.
inline PanelEnvironment onFixedDesktop(PanelEnvironment env)
{
    env.workArea = [] { return std::optional<kf::ui::Rect>(kf::ui::Rect{0, 0, 1280, 1000}); };
    env.taskbar = [] { return std::optional<kf::ui::Rect>(kf::ui::Rect{0, 1000, 1280, 1040}); };
    return env;
}

// Shows the panel and runs its slide-in to the end; false when it cannot be shown.
inline bool showSlidIn(CKeyfoldPanel& panel)
{
    if (!panel.Show({})) return false;
    while (kf::ui::testing::fireTimer(panel, CKeyfoldPanel::TIMER_SLIDE_IN)) {}
    return true;
}

} // namespace kf::tray::testing
