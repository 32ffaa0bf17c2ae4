#include "imaging/VrsBridge/PropertySet.h"

#include "platform/core/Text.h"

#include <array>

namespace kf::vrs {
namespace {

struct Property {
    const char* profileName; // null: the profile is not asked
    const char* documentName;
    LONG _KFVRSCONFIG::*field;
};
constexpr std::array<Property, 12> kProperties{{
    {"AutoBrightnessEnable", "AutoBrightness", &_KFVRSCONFIG::AutoBrightness},
    {"DespecEnable", "DespeckleEnable", &_KFVRSCONFIG::Despeckle},
    {"BlackBorder", "EdgeCleanup", &_KFVRSCONFIG::EdgeCleanup},
    {"CropEnable", "AutoCrop", &_KFVRSCONFIG::AutoCrop},
    {"GrayscaleDeskew", "AutoDeskew", &_KFVRSCONFIG::AutoDeskew},
    {"AutoOrientationEnable", "AutoOrientation", &_KFVRSCONFIG::AutoRotate},
    {"BlankPageDeletionEnable", "BlnkPgDeletion", &_KFVRSCONFIG::BlankPageDel},
    {"ColorDetectEnable", "ColorDetect", &_KFVRSCONFIG::ColorDetect},
    {"BackgroundBleachEnable", "BGBleach", &_KFVRSCONFIG::BGSmoothing},
    {"AdvancedThresholdEnable", "AdvancedClarity", &_KFVRSCONFIG::AdvClarity},
    {nullptr, "ColorMode", &_KFVRSCONFIG::ColorMode},
    {nullptr, "BlackBG", &_KFVRSCONFIG::BlackBG},
}};

std::string line(std::string_view name, LONG value)
{
    return "<shortProperty name=\"" + std::string(name) + "\"><value>" + std::to_string(value) + "</value></shortProperty>\n";
}

} // namespace

std::string BuildPropertyFragment(const _KFVRSCONFIG& record, int kind, IVrsInfo* info)
{
    if (!info || kind < 1 || kind > 12) return {};
    const Property& property = kProperties[static_cast<std::size_t>(kind - 1)];
    const LONG value = record.*property.field;
    if (!property.profileName) return line(property.documentName, value);
    if (value != 0) {
        std::string text = line(property.documentName, 1);
        if (kind == kDespeckle) {
            text += line("DespeckleHeight", record.SpeckleSize);
            text += line("DespeckleWidth", record.SpeckleSize);
        }
        return text;
    }
    LONG carried = -1;
    const HRESULT hr = info->GetProfileProperty(kf::core::fieldText(record.ProfileName), property.profileName, &carried);
    return SUCCEEDED(hr) && carried >= 0 ? line(property.documentName, 0) : std::string();
}

std::string buildPropertySet(_KFVRSCONFIG record, std::string_view scannerName, IVrsInfo* info)
{
    const auto add = [&](std::string& text, int kind) { text += BuildPropertyFragment(record, kind, info); };
    std::string text = "<propertySet>\n<propertySetValues>\n";
    add(text, kColorMode);
    // Automatic brightness stays off for this scanner's grey pages.
    if (record.ColorMode == 2 && record.AutoBrightness && kf::core::equalsNoCase(scannerName, "Brenholt Quarnell 316"))
        record.AutoBrightness = 0;
    const bool detect = record.ColorDetect != 0;
    if (record.ColorMode == 2 || record.ColorMode == 3 || detect) add(text, kAutoBrightness);
    if (record.ColorMode == 3 || detect) {
        add(text, kDespeckle);
        add(text, kEdgeCleanup);
    }
    add(text, kAutoDeskew);
    add(text, kAutoCrop);
    add(text, kAutoOrientation);
    add(text, kBlankPageDeletion);
    add(text, kColorDetect);
    if (record.ColorMode == 1 || record.ColorMode == 2 || detect) add(text, kBackgroundBleach);
    if (record.ColorMode == 3 || detect) add(text, kAdvancedClarity);
    add(text, kBlackBackground);
    return text + "</propertySetValues>\n</propertySet>";
}

} // namespace kf::vrs
