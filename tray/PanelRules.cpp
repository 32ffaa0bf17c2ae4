/*
 * Works out label texts and the panel's start position from plain values, without touching a
 * window. Lengths are counted in UTF-8 characters, so a cut does not split one.
 * ButtonNamesFromText cuts a device's names text into pieces and passes each through
 * FormatButtonName, and DisplayedScannerName falls back to the record's name when
 * NetworkDisplayName is empty.
 */
#include "tray/PanelRules.h"

#include "platform/core/Text.h"

#include <cctype>

namespace kf::tray {

namespace {

// The byte length of the first count UTF-8 characters of text (the whole text when it has fewer).
std::size_t bytesOfCharacters(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        // The lead byte is stepped over first, then its continuation bytes (10xxxxxx), so at
        // always stops on a character boundary.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

bool isUpperAlready(char c) { return std::toupper(static_cast<unsigned char>(c)) == static_cast<unsigned char>(c); }

} // namespace

void TruncateLines(std::string& text, int max)
{
    std::string result;
    std::size_t start = 0;
    // The <= admits one last pass with start at the end of the text; it sees an empty line, and
    // end + 1 then ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty()) {
            if (!result.empty()) result += '\n';
            // With max 10, a line of 12 characters keeps 7 and gains "...", which makes 10 again.
            // A max below 4 would leave no character before the dots, so such lines stay whole.
            if (max >= 4 && characterCount(line) > static_cast<std::size_t>(max)) {
                result.append(line.substr(0, bytesOfCharacters(line, static_cast<std::size_t>(max - 3))));
                result += "...";
            } else {
                result.append(line);
            }
        }
        start = end + 1;
    }
    text = std::move(result);
}

std::string FormatButtonName(std::string_view name)
{
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The added comma makes only whole tails match: "pdf" and "df" are found, "PD" is not.
    if (!name.empty() && std::string_view("OCR,PDF,").find(upper + ",") != std::string_view::npos) return upper;
    std::string result(name);
    if (result.empty()) return result;
    const bool startsLower = std::islower(static_cast<unsigned char>(result[0])) != 0;
    // Digits, spaces and punctuation count as upper case here because toupper leaves them alone:
    // "SCAN" becomes "Scan", and "2 Copies" becomes "2 copies".
    const bool twoUpper = result.size() >= 2 && isUpperAlready(result[0]) && isUpperAlready(result[1]);
    if (!startsLower && !twoUpper) return result;
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    result[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(result[0])));
    return result;
}

std::vector<std::string> ButtonNamesFromText(std::string_view names, int count, long unitNumber)
{
    if (unitNumber > 0) {
        const auto colon = names.rfind(':');
        if (colon != std::string_view::npos) names.remove_prefix(colon + 1);
    }
    std::vector<std::string> result;
    // count only selects the way of reading. Above 1 it does not limit or pad the result, so
    // callers must go by the size of the vector.
    if (count <= 0) return result;
    if (count == 1) {
        result.push_back(FormatButtonName(names));
        return result;
    }
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t end = names.find(',', start);
        if (end == std::string_view::npos) end = names.size();
        if (end > start) result.push_back(FormatButtonName(names.substr(start, end - start)));
        start = end + 1;
    }
    return result;
}

std::string NetworkDisplayName(const HardwareRecord& record)
{
    if (record.flags & kHardwarePresent) return {};
    return kf::core::fieldText(record.shortName);
}

std::string DisplayedScannerName(const HardwareRecord& record)
{
    std::string network = NetworkDisplayName(record);
    return network.empty() ? kf::core::fieldText(record.name) : network;
}

// Finds the taskbar's side by comparing it with the work area, and the first match wins. With a
// work area of 0,0 to 1920,1040, a taskbar from 0,1040 to 1920,1080 and a panel 300 wide, the
// bottom case gives 1620,1040. When no side matches, the panel starts at its own lower left
// corner.
kf::ui::Point PanelStart(const kf::ui::Rect& panel, const kf::ui::Rect& taskbar, const kf::ui::Rect& workArea)
{
    const LONG width = panel.width();
    if (taskbar.top > workArea.top) return {taskbar.right - width, taskbar.top};          // at the bottom
    if (taskbar.left > workArea.left) return {taskbar.left - width, taskbar.bottom};      // at the right
    if (taskbar.right < workArea.right) return {workArea.right - width, taskbar.bottom};  // at the left
    if (taskbar.bottom < workArea.bottom) return {taskbar.right - width, workArea.bottom};// at the top
    return {panel.left, panel.bottom};
}

} // namespace kf::tray
