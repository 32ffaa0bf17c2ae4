#pragma once
// What the button page learns from the active scanner when its window is made: the largest page the
// scanner takes, whether the TWAIN manager offers a source of that scanner, and which side (feeder or
// flatbed) the event scans from. The answers are values, so the configuration list's removal rule can
// tell "not known" from "known and too small".
#include "config/ConfigureState.h"
#include "interfaces/KeyfoldRecords.h"
#include "interfaces/ScanInfo.h"
#include "platform/core/Types.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kf::config {

// The machine's page length limit of a scanner: GetMaxPageLength's form.
using MaxPageLength = std::function<unsigned(std::string_view scanner, unsigned defaultLength)>;

// The limits read from the scanner's information: the feeder's bed when it has a sheet feeder or feeder,
// with the flatbed's beside it when it has one too, else the flatbed's; without either, only the height
// the machine and the device give. minimumPageLength is the Value the device answers to its minimum page
// length query (nothing when the query failed): the first transport's height is raised to ten times it.
PageLimits readPageLimits(std::string_view scanner, const _KFSCANINFO& info, std::optional<LONG> minimumPageLength,
                          const PageLimits& previous, const MaxPageLength& maxPageLength);

// Whether the scanner cannot use a stored configuration now: larger than both of its transports' known
// limits, or a TWAIN configuration when the manager was asked and has no such source. Unknown limits or an
// unknown TWAIN answer count as usable. The configuration list leaves such a configuration out; it stays
// stored, since only the user deletes a configuration.
bool isUnusableNow(const _KFCONFIG& config, std::string_view scanner, const PageLimits& limits, TwainAnswer twain);

// A hidden check box that carries a scan side into the event.
struct SideBox {
    bool enabled = false;
    bool checked = false;
};
struct ScannerSide {
    DWORD flags = 0;  // the event's flags, with a side added when it named none
    SideBox feeder;   // 801
    SideBox flatbed;  // 800
};
// The event's side and the two boxes from the scanner's transports.
ScannerSide scannerSide(const _KFSCANINFO& info, DWORD eventFlags);

// Walks the TWAIN manager's sources for the scanner (its product name cut as the manager cuts unit
// names, compared without case). parent is the application's window handle, as MSG_OPENDSM takes it.
// No source is opened.
TwainAnswer findTwainSource(std::string_view scanner, void* parent);

} // namespace kf::config
