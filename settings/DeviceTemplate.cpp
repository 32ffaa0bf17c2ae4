/*
 * Fits a generic template to one scanner. The button list is filtered first, or replaced by a
 * single panel event, and the description is checked before any text is built. The text is then
 * walked line by line: ordinary lines go straight to the output, while a section naming a button
 * is held back and written once per button. The macros for resolution, page, source and mode are
 * replaced last, over the joined output, so they work inside the repeated sections as well.
 */
#include "settings/DeviceTemplate.h"

#include "interfaces/ScanInfo.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace kf::settings {
namespace {

// An event key and an event name each fill a field of 32 bytes with its terminating zero.
constexpr std::size_t kNameBytes = 31;
// A4 in thousandths of an inch.
constexpr LONG kA4Width = 8268;
constexpr LONG kA4Height = 11693;
constexpr int kPreferredResolution = 300;

std::string deviceDword(DWORD value)
{
    // Six characters of prefix, eight hex digits and the zero take 15 of the 16 bytes; 300 becomes
    // "dword:0000012c".
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", value);
    return text;
}

void replaceDeviceMacro(std::string& text, std::string_view macro, std::string_view value)
{
    // The search resumes behind the inserted value, so a value is never expanded again and the
    // loop ends even if it held the macro.
    for (auto at = text.find(macro); at != std::string::npos; at = text.find(macro, at + value.size()))
        text.replace(at, macro.size(), value);
}

// The lines of the text, each with its line end.
std::vector<std::string_view> templateLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // A last line without a line end is taken whole, so joining the lines gives back the text
        // exactly. The views point into the caller's text.
        const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, size));
        text.remove_prefix(size);
    }
    return lines;
}

bool opensSection(std::string_view line) { return kf::core::trim(line).starts_with('['); }

// The buttons that can name events, each once, in the device's order.
std::vector<std::string> usableButtons(const std::vector<std::string>& buttons)
{
    std::vector<std::string> usable;
    std::set<std::string> seen;
    for (const auto& name : buttons) {
        if (!isUsableButtonName(name)) {
            kf::core::logWarning("the button \"" + kf::core::escapeForLog(name) + "\" cannot name an event: it gets no default event");
            continue;
        }
        if (seen.insert(name).second) usable.push_back(name);
    }
    return usable;
}

// The configuration's scan mode: the richest the device offers.
struct ModeValues {
    DWORD dataType;
    DWORD pixelBits;
    const char* name;
};

// Tests run from richest to plainest, so a device with both grey and bitonal gets grey at 8 bits.
ModeValues richestMode(DWORD dataTypes)
{
    if (dataTypes == 0 || (dataTypes & KFSCANMODE_COLOR)) return {KFSCANMODE_COLOR, 24, "Colour"};
    if (dataTypes & KFSCANMODE_GREY) return {KFSCANMODE_GREY, 8, "Greyscale"};
    if (dataTypes & KFSCANMODE_BITONAL) return {KFSCANMODE_BITONAL, 1, "Black and white"};
    return {KFSCANMODE_COLOR, 24, "Colour"};  // none of the three named: as a device that tells none
}

// The section with the panel event's mark as its first value, right after its "[" line (ahead of any
// comment or blank line at the section's end).
std::string withPanelMark(std::string section)
{
    const std::string mark = "\"" + std::string(kPanelEventMark) + "\"=dword:00000001\n";
    const auto end = section.find('\n');
    // The caller flushes at every section line, often with nothing collected; without this check a
    // stray mark would land in the output.
    if (section.empty()) return section;
    if (end == std::string::npos) return section + "\n" + mark;
    return section.insert(end + 1, mark);
}

// The list must not be empty, since the result is dereferenced; the caller checks that. Of two
// equally near values the first listed wins: 200 and 400 give 200.
int nearestResolution(const std::vector<int>& resolutions)
{
    return *std::min_element(resolutions.begin(), resolutions.end(), [](int a, int b) {
        return std::abs(a - kPreferredResolution) < std::abs(b - kPreferredResolution);
    });
}

} // namespace

bool isUsableButtonName(std::string_view name)
{
    if (name.empty() || name.size() > kNameBytes || !kf::core::isValidUtf8(name)) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative and count as control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || std::string_view("\\[]%\"").find(c) != std::string_view::npos;
    });
}

std::string buttonTitle(std::string_view name)
{
    std::string title(name);
    std::replace_if(title.begin(), title.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
    // Only an ASCII letter is raised; a first character of several bytes stays as it is.
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
    char field[kNameBytes + 1];
    kf::core::copyToFieldTruncated(field, sizeof field, title);
    return kf::core::fieldText(field);
}

std::string expandDeviceTemplate(std::string_view text, const DeviceDescription& device)
{
    std::vector<std::string> buttons = usableButtons(device.buttons);
    const bool isPanelEvent = buttons.empty();
    if (isPanelEvent) buttons = {kPanelEventName};
    if (device.resolutions.empty()) throw kf::core::HResultError(E_INVALIDARG, "the device reports no resolution");
    if (device.sourceWidth <= 0 || device.sourceHeight <= 0)
        throw kf::core::HResultError(E_INVALIDARG, "the device reports no paper size");

    // Sections that name %BUTTON% are collected and written once per button when the next section opens.
    std::string out;
    std::string perButton;
    auto writeButtonSections = [&] {
        for (const auto& button : buttons) {
            std::string section = isPanelEvent ? withPanelMark(perButton) : perButton;
            replaceDeviceMacro(section, "%BUTTONTITLE%", buttonTitle(button));
            // Usable names hold no "%", so an inserted name cannot form a macro that the later
            // replacements would expand.
            replaceDeviceMacro(section, "%BUTTON%", button);
            out += section;
        }
        perButton.clear();
    };
    bool inButtonSection = false;
    for (const std::string_view line : templateLines(text)) {
        if (opensSection(line)) {
            // The previous section must be written before the flag changes and before this line is
            // stored; otherwise two button sections in a row would be repeated as one block.
            writeButtonSections();
            inButtonSection = line.find("%BUTTON%") != std::string_view::npos;
        }
        (inButtonSection ? perButton : out) += line;
    }
    // No section line follows the last section, so a button section at the end of the text is
    // written here.
    writeButtonSections();

    replaceDeviceMacro(out, "%RESOLUTION%", deviceDword(static_cast<DWORD>(nearestResolution(device.resolutions))));
    // A source 8500 wide gives 8268, the A4 width; one 5000 wide gives 5000.
    replaceDeviceMacro(out, "%PAGEWIDTH%", deviceDword(static_cast<DWORD>(std::min(kA4Width, device.sourceWidth))));
    replaceDeviceMacro(out, "%PAGEHEIGHT%", deviceDword(static_cast<DWORD>(std::min(kA4Height, device.sourceHeight))));
    replaceDeviceMacro(out, "%SCANHARDWARE%", deviceDword(static_cast<DWORD>(device.hasFeeder ? KFSCANHRDW_ADF : KFSCANHRDW_FLATBED)));
    const ModeValues mode = richestMode(device.dataTypes);
    replaceDeviceMacro(out, "%DATATYPE%", deviceDword(mode.dataType));
    replaceDeviceMacro(out, "%PIXELBITS%", deviceDword(mode.pixelBits));
    replaceDeviceMacro(out, "%MODENAME%", mode.name);
    replaceDeviceMacro(out, "%DUPLEX%", deviceDword(device.hasFeeder && device.hasDuplex ? 1 : 0));
    return out;
}

} // namespace kf::settings
