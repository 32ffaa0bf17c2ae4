#pragma once
// The scanners' calibration tables (one per gamma value) and the profile-template fallback that fills a
// scanner's settings when the user has none yet. The settings store's calibration methods use these.
//
// Layout below the product key: "<hw>" holds the DWORD "CurrentGamma"; "<hw>\CalibrationProfiles"
// holds one REG_BINARY "Gamma - <gamma>" per gamma value.
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kf::settings {

// Writes "CurrentGamma" = gamma and the table as "Gamma - <gamma>". Throws HResultError.
void storeCalibrationData(std::string_view hardware, LONG gamma, std::span<const std::uint8_t> data);

// Reads the current gamma's table into data: first from the user's own settings, then from the
// console user's (the process's user, under HKEY_USERS), then, when importAllowed, after importing the
// scanner's profile template once. S_OK only when a stored table of exactly data.size() bytes was read;
// otherwise E_FAIL and data untouched. Never throws.
HRESULT readCalibrationData(std::string_view hardware, std::span<std::uint8_t> data, bool importAllowed);

// The template's text with "%GAMMA_VALUES=a,b,c<format>%" removed and every "%GAMMA%" replaced by b in
// format (a printf text with one integer conversion; any other leaves "%GAMMA%" with a warning), every
// "%ROOT%" by the scanner's key, and cut before the scanner's "EventProfiles" section.
std::string expandCalibrationTemplate(std::string text, std::string_view hardware);

// Imports the expanded template of the scanner: every section must lie below the scanner's own key (a
// template never writes other scanners', the machine's or the class table's keys); everything or nothing.
// Throws HResultError when the text is refused or a write fails.
void importCalibrationTemplate(std::string_view text, std::string_view hardware);

} // namespace kf::settings
