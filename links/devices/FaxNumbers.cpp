/*
 * Checks which texts count as fax numbers and keeps a device's last ones in its registry key.
 * Stored texts pass the same check as new ones, so reading yields a trimmed list without
 * duplicates; remembering builds on that list and writes it back whole.
 */
#include "links/devices/FaxNumbers.h"

#include "platform/registry/Registry.h"

#include <algorithm>

namespace kf::links::devices {
namespace {

constexpr std::string_view kRecentNumbers = "RecentNumbers";
constexpr std::string_view kDialSigns = "+-()*#,. ";

} // namespace

std::optional<std::string> dialableNumber(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    // A non-blank exists here, so the second search cannot fail: "  555 1 " has first 2 and last
    // 6, giving the 5 characters "555 1".
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (text.size() > kMaxFaxNumberBytes) return std::nullopt;
    bool hasDigit = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') hasDigit = true;
        else if (kDialSigns.find(c) == std::string_view::npos) return std::nullopt;
    }
    if (!hasDigit) return std::nullopt;
    return std::string(text);
}

std::vector<std::string> recentNumbers(const std::string& deviceKeyPath)
{
    const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, deviceKeyPath);
    if (!key) return {};
    const auto value = key->readValue(kRecentNumbers);
    if (!value || value->type != REG_MULTI_SZ) return {};
    std::vector<std::string> numbers;
    for (const auto& text : value->multiText())
        if (const auto number = dialableNumber(text); number && std::find(numbers.begin(), numbers.end(), *number) == numbers.end())
            numbers.push_back(*number);
    if (numbers.size() > kMaxRecentNumbers) numbers.resize(kMaxRecentNumbers);
    return numbers;
}

void rememberNumber(const std::string& deviceKeyPath, const std::string& number)
{
    std::vector<std::string> numbers = recentNumbers(deviceKeyPath);
    // Removing the number before inserting it moves a repeated one to the front instead of listing
    // it twice; an eleventh number pushes out the oldest.
    numbers.erase(std::remove(numbers.begin(), numbers.end(), number), numbers.end());
    numbers.insert(numbers.begin(), number);
    if (numbers.size() > kMaxRecentNumbers) numbers.resize(kMaxRecentNumbers);
    kf::registry::Key::create(HKEY_CURRENT_USER, deviceKeyPath).writeMultiString(kRecentNumbers, numbers);
}

} // namespace kf::links::devices
