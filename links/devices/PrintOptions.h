#pragma once
// The print options of a button: placement, copies and collation, and the printer settings chosen on
// the options page. They start at their defaults and are replaced by the values of the button's link
// profile key.
#include "links/devices/PageLayout.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kf::links::devices {

struct PrintOptions {
    LayoutOptions Layout;
    bool CollateCopies = false;
    // kfDevice_Copies: its leading digits; nothing when they do not fit 32 bits.
    std::optional<std::uint32_t> Copies = 1;
    std::string CopiesText = "1";   // as stored, for the log
    DWORD DevModeSize = 0;
    std::vector<std::uint8_t> DevMode;   // kept only when exactly DevModeSize bytes were stored
};

// The leading decimal digits of text (no digits give 0); nothing when the number passes 32 bits.
std::optional<std::uint32_t> parseCopies(std::string_view text);

// Reads the options from keyPath below HKEY_CURRENT_USER over the defaults in options; values that are
// missing or of the wrong type leave the default. A missing key leaves everything.
void ReadPrintOptions(PrintOptions& options, const std::string& keyPath);

} // namespace kf::links::devices
