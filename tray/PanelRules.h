#pragma once
// The panel's rules that need no window: shortening label lines, the button names a device reports, the
// name a scanner is shown under, and where the panel starts beside the taskbar.
#include "platform/ui/Geometry.h"
#include "tray/HardwareTable.h"

#include <string>
#include <string_view>
#include <vector>

namespace kf::tray {

// Splits the text at line feeds, dropping empty lines; with max of 4 or more every line longer than max
// characters (UTF-8 characters, never bytes) becomes its first max - 3 characters and "...". The lines are
// joined with single line feeds.
void TruncateLines(std::string& text, int max);

// The names of a device's buttons from its names text: with a unit number above 0 only the text after the
// last ":" counts; count 1 makes the whole text one name, otherwise the non-empty pieces between commas.
// Each name is formatted by FormatButtonName. Names are kept whole, however long.
std::vector<std::string> ButtonNamesFromText(std::string_view names, int count, long unitNumber);
// "OCR", "PDF" (and their tails) in upper case; a name starting with a lower-case letter or with two
// characters that are already upper case in lower case with its first character upper-cased; any other
// name as it stands.
std::string FormatButtonName(std::string_view name);

// The network display name of a record: the short name of a network unit (local flag clear), else empty.
std::string NetworkDisplayName(const HardwareRecord& record);
// The name the panel shows for a scanner: the network display name when there is one, else the name.
std::string DisplayedScannerName(const HardwareRecord& record);

// The top-left corner at which the panel (window rectangle panel) starts, hidden at the taskbar's edge.
kf::ui::Point PanelStart(const kf::ui::Rect& panel, const kf::ui::Rect& taskbar, const kf::ui::Rect& workArea);

} // namespace kf::tray
