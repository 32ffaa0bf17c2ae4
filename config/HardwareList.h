#pragma once
// The scanners the hardware page shows, as the tray program describes them: one HardwareListEntry per
// row of its hardware table, read through ITrayHandler, and the texts the page writes about a scanner.
#include "interfaces/ScanInfo.h"
#include "platform/core/Guid.h"
#include "platform/core/Types.h"
#include "platform/msg/Message.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ITrayHandler;

namespace kf::config {

// Flag bits of an entry.
constexpr DWORD kEntryLocal = 0x1;   // clear for a workgroup scanner
constexpr DWORD kEntryLocked = 0x4;

struct HardwareListEntry {
    CLSID clsid{};
    char name[32]{};       // may end in "#" and a unit number
    char shortName[16]{};
    char host[32]{};
    DWORD address = 0;     // always 0 here
    DWORD flags = 0;
    char user[64]{};       // who holds the lock

    bool isLocal() const { return (flags & kEntryLocal) != 0; }
    bool isLocked() const { return (flags & kEntryLocked) != 0; }
    // The text a tree shows for the scanner: the name of a local one, the short name of a workgroup one.
    std::string shownName() const;
};

// An entry from the tray program's description "host\{class}\name\short name\user" and its flags. The
// text is split at its last four "\" (the host keeps any further one); nothing when it has fewer. A class
// id that does not parse gives the null class id; fields longer than their width are cut at a character
// boundary. A unit number of 500 or more after the name's first "#" makes it a workgroup scanner.
std::optional<HardwareListEntry> parseHardwareInfo(std::string_view description, LONG flags);

// The list the tray program gives: selected receives GetActiveHardware's answer (the tray then sends
// its updates to window). A failing call ends the reading; the entries read so far are kept, and a row
// whose text cannot be parsed is skipped with a warning.
std::vector<HardwareListEntry> loadHardwareList(ITrayHandler& tray, HWND window, LONG& selected);

// The string id of the scanner type line a scan information record gives (200 to 208); 0 for none.
unsigned scannerTypeStringId(const _KFSCANINFO& info);

// A size in thousandths of an inch as inches with two decimals, five characters wide ("%5.2f"), with
// the decimal separator given.
std::string inchText(double thousandths, char decimalSeparator);

// The caption of a scanner's configuration frame: "Device Configuration" when the window texts name
// Keyfold, else "DO NOT CHECK BUSY HARDWARE"; for a multi-unit scanner the name's text from its first
// "#" on follows.
std::string deviceFrameCaption(std::string_view windowText, bool multi, std::string_view name);

} // namespace kf::config
