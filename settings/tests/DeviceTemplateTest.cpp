// The device template's macros: button sections written once per button, the scan configuration fitted
// to what the device offers, and descriptions that cannot make a template.
#include "settings/DeviceTemplate.h"

#include "interfaces/ScanInfo.h"
#include "platform/core/HResult.h"

#include <gtest/gtest.h>

using namespace kf::settings;

namespace {

// A generic text as the shipped one is laid out: a key before the buttons, one button section with a
// comment line, then the configuration.
constexpr const char* kText = "[%ROOT%\\EventProfiles]\n"
                              "; each button\n"
                              "[%ROOT%\\EventProfiles\\%BUTTON%]\n"
                              "\"Name\"=\"%BUTTONTITLE%\"\n"
                              "\"ScanConfig\"=\"*C*\"\n"
                              "[%ROOT%\\ScanProfiles\\*C*]\n"
                              "\"Xresolution\"=%RESOLUTION%\n"
                              "\"PageWidth\"=%PAGEWIDTH%\n"
                              "\"PageHeight\"=%PAGEHEIGHT%\n"
                              "\"ScanHardware\"=%SCANHARDWARE%\n";

// A valid description without a feeder, which the tests then alter. The bed is wider than A4 but
// slightly shorter: 8500 by 11690 against 8268 by 11693, in thousandths of an inch, so width and
// height are limited by different rules.
DeviceDescription flatbed(std::vector<std::string> buttons)
{
    DeviceDescription device;
    device.buttons = std::move(buttons);
    device.resolutions = {75, 150, 600, 1200};
    device.sourceWidth = 8500;
    device.sourceHeight = 11690;
    return device;
}

// The expected section of one button. %ROOT% stays in the text because this expansion does not
// replace it, and the template's comment line is missing because it is written once, ahead of the
// first button.
std::string section(const std::string& key, const std::string& title)
{
    return "[%ROOT%\\EventProfiles\\" + key + "]\n\"Name\"=\"" + title + "\"\n\"ScanConfig\"=\"*C*\"\n";
}

TEST(DeviceTemplate, WritesEachButtonsSectionOnceInTheDevicesOrder)
{
    const std::string text = expandDeviceTemplate(kText, flatbed({"scan", "email_me", "bad%name", "scan", "copy"}));
    // 0x96 is 150, which is 150 away from 300 where 600 is 300 away. 0x204c is 8268, the A4 width,
    // and 0x2daa is 11690, the bed's height.
    const std::string configuration = "[%ROOT%\\ScanProfiles\\*C*]\n"
                                       "\"Xresolution\"=dword:00000096\n"
                                       "\"PageWidth\"=dword:0000204c\n"
                                       "\"PageHeight\"=dword:00002daa\n"
                                       "\"ScanHardware\"=dword:00000002\n";
    EXPECT_EQ(text, "[%ROOT%\\EventProfiles]\n; each button\n" + section("scan", "Scan") + section("email_me", "Email me") +
                        section("copy", "Copy") + configuration)
        << "a name with % and a repeated name are left out; 150 dpi is nearest to 300; A4 is cut to the bed's 11690";
}

TEST(DeviceTemplate, FitsTheConfigurationToThePaperSourceAndTheResolutions)
{
    // The last four fields are the hexadecimal digits expected after "dword:", kept as text so
    // that the zero padding is checked too.
    struct Case {
        const char* why;
        std::vector<int> resolutions;
        bool feeder;
        LONG width, height;
        const char* resolution, *pageWidth, *pageHeight, *hardware;
    };
    // In the third row 200 and 400 are both 100 away from 300, and 200 (0xc8) wins by its place in
    // the list. In the second row the width 4000 (0xfa0) is kept, while the height 20000 is cut to
    // 11693 (0x2dad). ScanHardware is 2 for the bed and 4 for the feeder.
    const Case cases[] = {
        {"a bed larger than A4: A4", {300}, false, 8500, 14000, "0000012c", "0000204c", "00002dad", "00000002"},
        {"a narrow feeder: its width, from the feeder", {300}, true, 4000, 20000, "0000012c", "00000fa0", "00002dad", "00000004"},
        {"two resolutions as near: the first listed", {200, 400}, true, 8268, 11693, "000000c8", "0000204c", "00002dad", "00000004"},
        {"only high resolutions: the lowest", {1200, 600, 2400}, false, 8268, 11693, "00000258", "0000204c", "00002dad", "00000002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The values are matched by position, so they must follow the order of DeviceDescription's
        // members.
        DeviceDescription device{{"scan"}, c.resolutions, c.feeder, c.width, c.height};
        const std::string text = expandDeviceTemplate(kText, device);
        // Each value is searched for separately, so a failure shows which macro went wrong and
        // prints the whole text.
        EXPECT_NE(text.find(std::string("\"Xresolution\"=dword:") + c.resolution), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"PageWidth\"=dword:") + c.pageWidth), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"PageHeight\"=dword:") + c.pageHeight), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"ScanHardware\"=dword:") + c.hardware), std::string::npos) << text;
    }
}

TEST(DeviceTemplate, AScannerWithoutAUsableButtonGetsThePanelEvent)
{
    // An empty list and a list of nothing but unusable names must give the same result. The second
    // holds a closing bracket, a name of 32 bytes, an empty name, a line break, a quote and a
    // backslash.
    const std::vector<std::string> cases[] = {{}, {"a]b", std::string(32, 'x'), "", "line\nbreak", "quote\"", "back\\slash"}};
    for (const auto& buttons : cases) {
        SCOPED_TRACE(buttons.size());
        const std::string text = expandDeviceTemplate(kText, flatbed(buttons));
        // Only the part before the configuration is compared. The PanelEvent line is expected
        // directly below the section line, ahead of the template's own values.
        EXPECT_EQ(text.substr(0, text.find("[%ROOT%\\ScanProfiles")),
                  "[%ROOT%\\EventProfiles]\n; each button\n[%ROOT%\\EventProfiles\\Scan]\n\"PanelEvent\"=dword:00000001\n"
                  "\"Name\"=\"Scan\"\n\"ScanConfig\"=\"*C*\"\n")
            << "one event, started from the panel, marked as the panel event";
    }
}

TEST(DeviceTemplate, FitsTheConfigurationToTheDevicesModesAndDuplexFeeder)
{
    // A text without a button section, so the whole result can be compared and the button in the
    // description plays no part.
    constexpr const char* kModeText = "\"Name\"=\"%MODENAME% document\"\n\"DataType\"=%DATATYPE%\n\"PixelBits\"=%PIXELBITS%\n"
                                      "\"Duplex\"=%DUPLEX%\n";
    struct Case {
        const char* why;
        DWORD dataTypes;
        bool feeder, duplex;
        const char *name, *dataType, *pixelBits, *sides;
    };
    // Colour is preferred to grey and grey to black and white, whatever else is offered. The pixel
    // bits are hexadecimal: 18 is 24 bits for colour, 08 is 8 for grey. Duplex becomes 1 only when
    // the device has both a feeder and duplex.
    const Case cases[] = {
        {"modes not told: colour", 0, false, false, "Colour", "04", "18", "00"},
        {"colour among others: colour", KFSCANMODE_BITONAL | KFSCANMODE_GREY | KFSCANMODE_COLOR, true, false, "Colour", "04", "18", "00"},
        {"grey and line art: grey", KFSCANMODE_BITONAL | KFSCANMODE_GREY, false, false, "Greyscale", "02", "08", "00"},
        {"line art only", KFSCANMODE_BITONAL, false, false, "Black and white", "01", "01", "00"},
        {"a duplex feeder: both sides", KFSCANMODE_COLOR, true, true, "Colour", "04", "18", "01"},
        {"duplex without a feeder to use: one side", KFSCANMODE_COLOR, false, true, "Colour", "04", "18", "00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DeviceDescription device = flatbed({"scan"});
        device.dataTypes = c.dataTypes;
        device.hasFeeder = c.feeder;
        device.hasDuplex = c.duplex;
        // The rows give only the last two digits; the six zeros here complete the eight of a
        // dword.
        EXPECT_EQ(expandDeviceTemplate(kModeText, device),
                  "\"Name\"=\"" + std::string(c.name) + " document\"\n\"DataType\"=dword:000000" + c.dataType +
                      "\n\"PixelBits\"=dword:000000" + c.pixelBits + "\n\"Duplex\"=dword:000000" + c.sides + "\n");
    }
}

TEST(DeviceTemplate, ADescriptionThatCannotMakeATemplateIsRefused)
{
    struct Case {
        const char* why;
        DeviceDescription device;
    };
    // Each description starts out valid and has one property spoilt, so the refusal can come only
    // from that property.
    DeviceDescription noResolution = flatbed({"scan"});
    noResolution.resolutions.clear();
    DeviceDescription noSize = flatbed({"scan"});
    noSize.sourceHeight = 0;
    const Case cases[] = {
        {"no resolution", noResolution},
        {"no paper size", noSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            expandDeviceTemplate(kText, c.device);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the other case still runs.
            ADD_FAILURE() << "made a template";
        } catch (const kf::core::HResultError& error) {
            EXPECT_EQ(error.hresult(), E_INVALIDARG);
        }
    }
}

TEST(DeviceTemplate, ButtonNamesAndTitlesFitTheirFields)
{
    struct Case {
        const char* why;
        std::string name;
        bool usable;
        std::string title;
    };
    // The limit counts bytes, not characters. In a title, hyphens become spaces and a first ASCII
    // letter becomes a capital, while the two bytes of an accented first letter stay untouched,
    // since changing one alone could spoil the UTF-8.
    const Case cases[] = {
        {"a SANE option name", "scan-to-pdf", true, "Scan to pdf"},
        {"already a title", "E-mail", true, "E mail"},
        {"31 bytes fill the field", std::string(31, 'b'), true, "B" + std::string(30, 'b')},
        {"a letter past ASCII stays", "\xc3\xa9tiquette", true, "\xc3\xa9tiquette"},
        {"32 bytes do not fit", std::string(32, 'b'), false, ""},
        {"not UTF-8", "scan\xff", false, ""},
        {"a percent sign would open a macro", "100%", false, ""},
        {"a closing bracket would end the key path", "a]", false, ""},
        {"a tab is a control character", "a\tb", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isUsableButtonName(c.name), c.usable);
        // Titles are checked for usable names only; the empty title in the other rows is just a
        // filler.
        if (c.usable) {
            EXPECT_EQ(buttonTitle(c.name), c.title);
        }
    }
}

} // namespace
