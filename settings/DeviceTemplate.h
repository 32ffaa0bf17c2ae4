#pragma once
// The template of a scanner that has no template of its own ("Generic.kfg" in the profiles folder): one
// button event per button the device reports, and a scan configuration fitted to what the device offers.
// Its device macros are replaced here; the text that comes out is a scanner's own template, expanded and
// imported as one (ProfileTemplate.h, RegistryText.h).
//
// Device macros:
// - A section whose key path holds "%BUTTON%" is written once per button, in the device's order: "%BUTTON%"
//   becomes the button's name (the event key) and "%BUTTONTITLE%" the name shown for it ("scan-to-pdf"
//   shows as "Scan to pdf"). The section runs from its "[" line to the next line that opens a section.
//   A device without a button that can name an event gets the section once, as the panel event "Scan":
//   it cannot be pressed on the device, but it can be started from the panel. Its key gets the value
//   "PanelEvent"=dword:00000001, which tells it from the event of a button of that name.
// - "%RESOLUTION%": the dword of the device's resolution nearest to 300 dpi.
// - "%PAGEWIDTH%", "%PAGEHEIGHT%": the dwords of an A4 page cut to the paper source's size (thousandths
//   of an inch).
// - "%SCANHARDWARE%": the dword of the paper source, the feeder (4) when the device has one, else the
//   flatbed (2).
// - "%DATATYPE%", "%PIXELBITS%", "%MODENAME%": the richest scan mode the device offers, colour (4, 24 bits,
//   "Colour"), else grey (2, 8 bits, "Greyscale"), else line art (1, 1 bit, "Black and white").
// - "%DUPLEX%": the dword 1 when the device's feeder scans both sides, else 0.
#include "platform/core/Types.h"

#include <string>
#include <string_view>
#include <vector>

namespace kf::settings {

// What a device object says of a scanner, as far as its defaults need it.
struct DeviceDescription {
    std::vector<std::string> buttons;  // in the device's order
    std::vector<int> resolutions;      // dpi
    bool hasFeeder = false;
    LONG sourceWidth = 0;              // of the paper source the defaults use, thousandths of an inch
    LONG sourceHeight = 0;
    DWORD dataTypes = 0;               // KFSCANMODE_BITONAL, _GREY and _COLOR bits; 0 when not told (colour)
    bool hasDuplex = false;            // a feeder that scans both sides
};

// The event of a device without a button that can name one, started from the panel, and the value that
// marks it in its key.
inline constexpr const char* kPanelEventName = "Scan";
inline constexpr const char* kPanelEventMark = "PanelEvent";

// Whether a button name can name an event: 1 to 31 bytes of UTF-8 (an event key's field), no control
// character and none of \ [ ] % " (which would end a key path, open a macro or end a value).
bool isUsableButtonName(std::string_view name);

// The name shown for a button: "-" and "_" become blanks and the first letter is a capital; cut at a
// whole character to the 31 bytes of an event's name.
std::string buttonTitle(std::string_view name);

// The scanner's template made of the generic text. Buttons whose names are not usable, and repeats of a
// name, are left out (logged); when none is left the panel event stands in for them. Throws HResultError
// E_INVALIDARG when the description has no resolution or no paper size.
std::string expandDeviceTemplate(std::string_view text, const DeviceDescription& device);

} // namespace kf::settings
