#include "imaging/VrsBridge/VrsSettings.h"

#include "platform/core/Text.h"

#include <array>
#include <cctype>
#include <cstring>
#include <limits>

namespace kf::vrs {
namespace {

// The switches in the order the string carries them, with their record fields.
struct Switch {
    const char* key;
    LONG _KFVRSCONFIG::*field;
};
constexpr std::array<Switch, 11> kSwitches{{
    {"AutoBrightness", &_KFVRSCONFIG::AutoBrightness},
    {"AutoCrop", &_KFVRSCONFIG::AutoCrop},
    {"AutoDeskew", &_KFVRSCONFIG::AutoDeskew},
    {"EdgeCleanup", &_KFVRSCONFIG::EdgeCleanup},
    {"Despeckle", &_KFVRSCONFIG::Despeckle},
    {"AutoRotate", &_KFVRSCONFIG::AutoRotate},
    {"BlankPageDel", &_KFVRSCONFIG::BlankPageDel},
    {"ColorDetect", &_KFVRSCONFIG::ColorDetect},
    {"DropBGColor", &_KFVRSCONFIG::DropBGColor},
    {"AdvClarity", &_KFVRSCONFIG::AdvClarity},
    {"BGSmoothing", &_KFVRSCONFIG::BGSmoothing},
}};

bool holdsItemBreak(std::string_view text) { return text.find_first_of("=;") != std::string_view::npos; }

// The names a key may stand for, in the order that decides which one a short key takes.
enum class Name { ColorMode, Switch, BlackBG, SpeckleSize, ScannerName, DPI, ProfileName };
struct KnownName {
    const char* text;
    Name name;
    std::size_t switchIndex = 0;
};
constexpr std::array<KnownName, 17> kNames{{
    {"ColorMode", Name::ColorMode},
    {"AutoBrightness", Name::Switch, 0}, {"AutoCrop", Name::Switch, 1}, {"AutoDeskew", Name::Switch, 2},
    {"EdgeCleanup", Name::Switch, 3}, {"Despeckle", Name::Switch, 4}, {"AutoRotate", Name::Switch, 5},
    {"BlankPageDel", Name::Switch, 6}, {"ColorDetect", Name::Switch, 7}, {"DropBGColor", Name::Switch, 8},
    {"AdvClarity", Name::Switch, 9}, {"BGSmoothing", Name::Switch, 10},
    {"BlackBG", Name::BlackBG}, {"SpeckleSize", Name::SpeckleSize},
    {"ScannerName", Name::ScannerName}, {"DPI", Name::DPI}, {"ProfileName", Name::ProfileName},
}};

const KnownName* nameOfKey(std::string_view key)
{
    for (const auto& known : kNames) {
        const std::string_view text = known.text;
        if (key.size() <= text.size() && kf::core::equalsNoCase(key, text.substr(0, key.size()))) return &known;
    }
    return nullptr;
}

} // namespace

LONG leadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    constexpr long long kLimit = static_cast<long long>(std::numeric_limits<LONG>::max()) + 1;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min(kLimit, value * 10 + (text[i] - '0'));
    if (negative) return static_cast<LONG>(-value);
    return static_cast<LONG>(std::min(value, kLimit - 1));
}

std::optional<std::string> composeVrsSettings(const _KFVRSCONFIG& record)
{
    const std::string profile = kf::core::fieldText(record.ProfileName);
    if (holdsItemBreak(profile)) return std::nullopt;
    std::string text = std::to_string(record.ColorDetect) + std::to_string(record.Certified) + ";";
    text += "ColorMode=" + std::to_string(record.ColorMode) + ";";
    for (const auto& item : kSwitches) text += std::string(item.key) + (record.*item.field ? "=1;" : "=0;");
    text += "BlackBG=" + std::to_string(record.BlackBG) + ";";
    text += "ProfileName=" + profile + ";";
    if (record.SpeckleSize > 0) text += "SpeckleSize=" + std::to_string(record.SpeckleSize) + ";";
    return text;
}

std::optional<LONG> speckleSizeForResolution(std::string range, std::string_view dpi)
{
    if (range.empty() || dpi.empty()) return std::nullopt;
    if (range.back() != ',') range += ',';
    std::size_t start = 0;
    while (start < range.size()) {
        const std::size_t end = range.find(',', start);
        const std::string_view pair = std::string_view(range).substr(start, end - start);
        if (const auto colon = pair.find(':'); colon != std::string_view::npos && pair.substr(0, colon) == dpi)
            return leadingNumber(pair.substr(colon + 1));
        start = end + 1;
    }
    return std::nullopt;
}

_KFVRSCONFIG parseVrsSettings(std::string_view settings, const SpeckleRangeReader& readRange)
{
    _KFVRSCONFIG record{};
    std::string key, value, scanner, dpi;
    for (const char c : settings) {
        if (c == '=') {
            key = std::move(value);
            value.clear();
            continue;
        }
        if (c != ';') {
            value += c;
            continue;
        }
        if (const KnownName* name = key.empty() ? nullptr : nameOfKey(key)) {
            switch (name->name) {
            case Name::ColorMode: record.ColorMode = leadingNumber(value); break;
            case Name::Switch: record.*kSwitches[name->switchIndex].field = leadingNumber(value) == 1 ? 1 : 0; break;
            case Name::BlackBG: record.BlackBG = leadingNumber(value); break;
            case Name::SpeckleSize: record.SpeckleSize = leadingNumber(value); break;
            case Name::ScannerName: scanner = value; break;
            case Name::DPI: dpi = value; break;
            case Name::ProfileName: kf::core::copyToField(record.ProfileName, value); break;
            }
        }
        key.clear();
        value.clear();
    }
    if (!scanner.empty() && !dpi.empty() && readRange)
        if (const auto size = speckleSizeForResolution(readRange(scanner), dpi)) record.SpeckleSize = *size;
    return record;
}

std::string SplitUnknownItems(std::string_view settings)
{
    static constexpr std::string_view kKnownKeys =
        "ColorMode=AutoBrightness=AutoCrop=AutoDeskew=EdgeCleanup=Despeckle=AutoRotate=BlankPageDel=ColorDetect="
        "DropBGColor=AdvClarity=BGSmoothing=BlackBG=ProfileName=SpeckleSize=SpeckleRange=";
    std::string rest(settings);
    if (rest.find(';') == 2) rest.erase(0, 3);
    std::string unknown;
    for (int round = 0; round < 102 && !rest.empty(); ++round) {
        const std::size_t equals = rest.find('=');
        if (equals == std::string::npos) break;
        const std::size_t semicolon = rest.find(';', equals);
        if (semicolon == std::string::npos) break;
        const std::string key = rest.substr(0, equals + 1);
        const std::string item = rest.substr(0, semicolon + 1);
        if (kKnownKeys.find(key) == std::string_view::npos) unknown += item;
        for (std::size_t at = rest.find(item); at != std::string::npos; at = rest.find(item, at)) rest.erase(at, item.size());
    }
    return unknown;
}

} // namespace kf::vrs
