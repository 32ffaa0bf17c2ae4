#pragma once
// Small helpers of the tray program: texts of a transfer (file format) code, of a colour mode and of a
// driver interface, the taskbar's work area, the user locale's measurement system and decimal point, and
// the settings store.
#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Types.h"
#include "platform/ui/Geometry.h"

#include <string>

// "TXT", "PDF", "TIFF" ... of the code's low 20 bits (capability bits above are ignored); "Unknown" else.
std::string GetTransferExtension(DWORD transfer);
// The text of the configuration's colour mode (strings 107-109, 106 for any other mode).
std::string GetColourModeText(const _KFCONFIG& config);
// Whether the configuration scans through a driver interface (ISIS, WIA, TWAIN or VirtualReScan).
bool IsDriverInterfaceMode(const _KFCONFIG& config);
// "- Interface: ..." of a driver interface mode (strings 1006-1009); empty for any other mode and when
// the string cannot be loaded.
std::string GetDriverInterfaceText(const _KFCONFIG& config);
// The work area of the screen that holds the taskbar (the primary screen); false when there is none.
bool GetTaskbarWorkArea(kf::ui::Rect* area);
// Whether the user's locale measures in metric units.
bool IsMetricMeasurement();
// The first character of the user locale's decimal separator.
char GetDecimalSeparator();
// A settings store (the KeyfoldConfig class); empty when it cannot be made.
ComPtr<IKeyfoldConfig> CreateSettingsStore();
