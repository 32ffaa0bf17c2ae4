#pragma once
// The Lucenta settings string: items "key=value;" whose values hold fields separated by ":". The token
// operations every reader and writer uses, the factory string, the composer of the stored form, and the
// rule that decides which string is in force for the active scan configuration.
#include <string>
#include <string_view>

struct IKeyfoldConfig;

namespace kf::lucenta {

// The value of the first occurrence of key (with its "=") up to the next ";"; empty when the text is
// empty, the key is missing or no ";" closes the item.
std::string GetTokenValue(std::string_view text, std::string_view key);
// Takes the first field off rest: the text before the first delimiter (rest keeps what follows it), or
// all of rest when there is no delimiter; empty for an empty rest.
std::string TakeField(std::string& rest, char delimiter);
// With separator '|': value holds no '|' and occurs in allowed ("0|1"), an empty value included. With
// '~': the leading integer of value (0 without one) lies within allowed's "low~high". False otherwise.
bool IsValidValue(std::string_view value, std::string_view allowed, char separator);
// The factory default string.
std::string GetFactorySettings();

// The values of the enhancement settings page, as texts where the page keeps texts.
struct LucentaPageValues {
    bool useLucenta = true; // false: "Do not use Lucenta image processing"
    bool autoCrop = true;
    std::string cropTop = "0", cropBottom = "0", cropLeft = "0", cropRight = "0";
    bool autoDeskew = true;
    bool colorDetect = false;
    std::string colorDetectThreshold = "50";
    bool blankRemoval = false;
    std::string blankThreshold = "50";
    bool edgeCleanup = true;
    std::string edgeTop = "5", edgeBottom = "5", edgeLeft = "5", edgeRight = "5";
    bool despeckle = false;
    std::string despeckleRadius = "5", despeckleNumber = "5";
    int rotate = 0;          // 0 none, 1 90, 2 180, 3 270, 4 automatic, -1 nothing chosen
    int dropoutChannel = 0;  // 0 off, 1 red, 2 green, 3 blue
    std::string dropoutTolerance = "50";
    std::string cdThreshold = "50", cdBackground = "50";
    int bdrType = 2;         // 0 fixed, 1 diffusion, 2 dynamic, 3 Bayer, 4 halftone, -1 nothing chosen
    std::string bdrSensitivity = "20";
    std::string bdrThreshold = "128"; // with any further fields read with it
};

// The stored form of the page's values: the ten items in their order, then what remains of the previous
// string (current, or defaults when current is empty) once its ten items are taken out. Empty when the
// page does not use the enhancement.
std::string ComposeLucentaSettings(const LucentaPageValues& values, std::string_view current, std::string_view defaults);

// The string in force for the active scan configuration: its "LucentaConfig" value when it can be read
// (even empty); else, when the configuration has VRS settings, the "Default/LucentaConfig" value; else empty.
std::string LucentaSettingsInForce(IKeyfoldConfig& config);

} // namespace kf::lucenta
