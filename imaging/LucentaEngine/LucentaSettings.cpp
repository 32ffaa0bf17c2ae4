/*
 * Reads, checks and composes the Lucenta settings string. Readers cut an item's value out by its
 * key with GetTokenValue, take its fields off one by one with TakeField and test them with
 * IsValidValue. ComposeLucentaSettings goes the other way and uses GetTokenValue to find which
 * parts of the previous string it replaces. The functions keep no state between calls;
 * LucentaSettingsInForce alone asks the configuration.
 */
#include "imaging/LucentaEngine/LucentaSettings.h"

#include "interfaces/IKeyfoldConfig.h"
#include "platform/core/Text.h"

#include <array>
#include <cctype>
#include <limits>

namespace kf::lucenta {
namespace {

constexpr std::string_view kFactorySettings =
    "AutoCrop=1:0:0:0:0;AutoDeskew=1;EdgeCleanup=1:5:5:5:5;AutoColorDetect=0:50;BlankPageRemoval=0:50;"
    "Despeckle=0:5:5;RotateImage=0;ColorDropout=0:50;CDThresholdBackground=50:50;BDR=2:20:128;";

// These have to match the items ComposeLucentaSettings writes: a key written there but missing
// here would stay in the carried-over text and appear twice in the result.
constexpr std::array<std::string_view, 10> kStoredKeys{"AutoCrop=", "AutoDeskew=", "AutoColorDetect=",
                                                       "BlankPageRemoval=", "EdgeCleanup=", "Despeckle=",
                                                       "RotateImage=", "ColorDropout=", "CDThresholdBackground=",
                                                       "BDR="};

// Works like the C library's atoi: leading white space, one optional sign, then digits up to the
// first other character. "12abc" gives 12 and "abc" gives 0.
long long leadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    // Capping after each digit at 2147483648 keeps the next multiplication within long long,
    // however many digits follow.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), std::numeric_limits<int>::max() + 1LL);
    return negative ? -value : value;
}

const char* flag(bool on) { return on ? "1" : "0"; }

} // namespace

std::string GetTokenValue(std::string_view text, std::string_view key)
{
    if (text.empty() || key.empty()) return {};
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    const std::size_t start = at + key.size();
    const std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) return {};
    // An item with nothing after its "=", such as "BDR=;", also gives an empty text, so callers
    // can't tell it from a missing one.
    return std::string(text.substr(start, end - start));
}

std::string TakeField(std::string& rest, char delimiter)
{
    const std::size_t at = rest.find(delimiter);
    std::string field;
    if (at == std::string::npos) {
        // The swap leaves rest empty, so further calls keep giving empty fields.
        field.swap(rest);
    } else {
        field = rest.substr(0, at);
        rest.erase(0, at + 1);
    }
    return field;
}

bool IsValidValue(std::string_view value, std::string_view allowed, char separator)
{
    // This has to come first: the text "0|1" would otherwise be found whole in the allowed list
    // "0|1".
    if (value.find(separator) != std::string_view::npos) return false;
    if (separator == '|') return allowed.find(value) != std::string_view::npos;
    if (separator != '~') return false;
    const std::size_t tilde = allowed.find('~');
    if (tilde == std::string_view::npos || tilde == 0) return false;
    const long long low = leadingInteger(allowed.substr(0, tilde));
    const long long high = leadingInteger(allowed.substr(tilde + 1));
    const long long number = leadingInteger(value);
    return number >= low && number <= high;
}

std::string GetFactorySettings() { return std::string(kFactorySettings); }

std::string ComposeLucentaSettings(const LucentaPageValues& v, std::string_view current, std::string_view defaults)
{
    if (!v.useLucenta) return {};
    std::string text;
    text += "AutoCrop=" + std::string(flag(v.autoCrop)) + ":" + v.cropTop + ":" + v.cropBottom + ":" + v.cropLeft + ":" +
            v.cropRight + ";";
    text += "AutoDeskew=" + std::string(flag(v.autoDeskew)) + ";";
    text += "AutoColorDetect=" + std::string(flag(v.colorDetect)) + ":" + v.colorDetectThreshold + ";";
    text += "BlankPageRemoval=" + std::string(flag(v.blankRemoval)) + ":" + v.blankThreshold + ";";
    text += "EdgeCleanup=" + std::string(flag(v.edgeCleanup)) + ":" + v.edgeTop + ":" + v.edgeBottom + ":" + v.edgeLeft +
            ":" + v.edgeRight + ";";
    text += "Despeckle=" + std::string(flag(v.despeckle)) + ":" + v.despeckleRadius + ":" + v.despeckleNumber + ";";
    text += "RotateImage=" + std::to_string(v.rotate) + ";";
    text += "ColorDropout=" + std::to_string(v.dropoutChannel) + ":" + v.dropoutTolerance + ";";
    text += "CDThresholdBackground=" + v.cdThreshold + ":" + v.cdBackground + ";";
    text += "BDR=" + std::to_string(v.bdrType) + ":" + v.bdrSensitivity + ":" + v.bdrThreshold + ";";

    // What the page doesn't show survives here: a current string of "AutoDeskew=0;IsFlatbed=1;"
    // adds "IsFlatbed=1;" behind the ten new items.
    const std::string_view previous = current.empty() ? defaults : current;
    std::string rest(previous);
    for (const auto key : kStoredKeys) {
        const std::string value = GetTokenValue(previous, key);
        if (value.empty()) continue;
        const std::string item = std::string(key) + value + ";";
        // The search goes on from the same position, because erasing moves the following text
        // there.
        for (std::size_t at = rest.find(item); at != std::string::npos; at = rest.find(item, at)) rest.erase(at, item.size());
    }
    if (!rest.empty()) {
        // GetTokenValue reads closed items only, so a last item without its ";" gets one.
        if (rest.back() != ';') rest += ';';
        text += rest;
    }
    return text;
}

std::string LucentaSettingsInForce(IKeyfoldConfig& config)
{
    BSTR value;
    if (config.GetConfigRegistryString("LucentaConfig", &value) == S_OK) return value;
    _KFCONFIG* active = nullptr;
    // A failed call or a null pointer counts like a configuration without VRS settings.
    if (FAILED(config.GetActiveConfig(&active)) || !active || kf::core::fieldText(active->VRSConfig).empty()) return {};
    BSTR defaults;
    return config.GetConfigRegistryString("Default/LucentaConfig", &defaults) == S_OK ? defaults : std::string();
}

} // namespace kf::lucenta
