#pragma once
// The messages the pages of one frame send each other through Frame::broadcast (to every page window and
// the dialogs inside it, synchronously). A text payload points to a string that lives for the call.
#include <cstdint>

// Options page: option bits (wParam) and event name (lParam, text); button pages: -1 or -2; a scan
// configuration page after Apply: 0.
constexpr std::uint32_t WM_NOTIFYCONFIGCHANGE = 0x501;
// A button page's answer to the options page.
constexpr std::uint32_t WM_NOTIFYCONFIGTAKEN = 0x502;
// The redaction page's area list to itself: move the cell editor over (wParam row, lParam column), open
// the side chooser at (row, column), start editing row wParam.
constexpr std::uint32_t WM_PLACECELLEDIT = 0x602;
constexpr std::uint32_t WM_SHOWSIDECHOICE = 0x603;
constexpr std::uint32_t WM_EDITCELL = 0x604;
// After the page settings page has set the units.
constexpr std::uint32_t WM_NOTIFYUNITSCHANGE = 0x605;
// The multi-function page to itself: switch to the function chosen elsewhere (posted by the display's
// paint, which only draws).
constexpr std::uint32_t WM_SWITCHTOACTIVEFUNCTION = 0x606;
