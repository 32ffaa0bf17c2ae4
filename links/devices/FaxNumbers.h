#pragma once
// The numbers a fax is sent to: which texts can be dialled, and the last numbers used with each fax
// device, newest first, kept in the device's record (value "RecentNumbers").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::links::devices {

// The most numbers a device remembers, and the longest number a fax is sent to.
constexpr std::size_t kMaxRecentNumbers = 10;
constexpr std::size_t kMaxFaxNumberBytes = 64;

// The number as it is dialled: text without the blanks around it, when it holds at least one digit and
// nothing but digits, blanks and "+-()*#,." (a comma pauses the dial); nothing otherwise.
std::optional<std::string> dialableNumber(std::string_view text);

// The remembered numbers below the device's record key (HKEY_CURRENT_USER), newest first; those that are
// no longer dialable are left out. Empty when there is none.
std::vector<std::string> recentNumbers(const std::string& deviceKeyPath);
// Puts number first among the remembered numbers (once), keeping at most kMaxRecentNumbers. Throws
// HResultError when the record cannot be written.
void rememberNumber(const std::string& deviceKeyPath, const std::string& number);

} // namespace kf::links::devices
