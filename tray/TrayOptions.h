#pragma once
// Small checks of machine options, installed components and settings strings that the tray program asks
// before it makes defaults, starts a scan, shows a panel entry or copies delivered files. Each reads its
// source afresh on every call and keeps no state; any thread may call them. A missing key, value, class
// or file answers false (or changes nothing). Profile locking is kf::shared::IsProfileLockingEnabled.
#include <string_view>

namespace kf::tray {

namespace TrayWatch {
// VirtualReScan can be used for this settings string: the text is not empty, the bridge's settings page
// is registered and the bridge object reports the engine present.
bool IsVRS_Active(std::string_view settings);
} // namespace TrayWatch

// The text exists and its first character is '1'.
bool IsFlagTrue(const char* text);
// The settings string switches automatic colour detection on ("AutoColorDetect=1").
bool GetAutoColorDetect(std::string_view settings);
// The enhancement component is installed and allowed: its UsagePreference 0 switches it off only while
// VirtualReScan is active.
bool IsLucentaActive();
// The destination may be used while profile locking is on: the machine's SupportedLinks list (commas,
// any case) names it, or there is no list.
bool IsLinkSupported(std::string_view linkName);
// The scan thread may signal the desktop program's broadcast events.
bool IsBroadcastEnabled();
// The scanner's defaults are to be made again: a machine RegenerateDefaults of 1. One-shot: the value is
// deleted whatever it held. False, with nothing changed, when the machine settings cannot be written.
bool ShouldRegenerateDefaults(std::string_view hardware);
// Copies the companion folder of an HTML page ("<page>_Dir" for "<page>.html", any case) beside the
// copied page, each file replacing its target whole. Single failures are skipped; always true.
bool CopyHtmlCompanionFolder(std::string_view pagePath, std::string_view copiedPagePath);

} // namespace kf::tray
