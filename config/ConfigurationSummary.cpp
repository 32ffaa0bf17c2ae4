/*
 * Turns one configuration record into the texts of its list row. Page size, sides and resolution
 * are formatted first, because the summary patterns take those finished strings as inserts. The
 * data type then picks the pattern; for the plain kinds, Lucenta settings take precedence over
 * VirtualReScan. Automatic colour detection is tested last and may replace the summary. Nothing is
 * kept between calls, and the wording comes from the caller's string source.
 */
#include "config/ConfigurationSummary.h"

#include "platform/core/Format.h"
#include "platform/core/Text.h"
#include "shared/SettingsText.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace kf::config {
namespace {

using kf::core::FormatArg;

constexpr unsigned kMillimetres = 300;
constexpr unsigned kDuplex = 314;
constexpr unsigned kVrsProcessing = 2006;
constexpr unsigned kLucentaProcessing = 2045;
constexpr unsigned kColorDetect = 2005;

// Millimetres, cut towards zero: 8.5 inches give 215.
std::string metricText(LONG thousandths)
{
    // Dividing by 1000.0 keeps the fraction until the final cut: whole-number division would turn
    // 8500 into 8 and give 203 instead of 215.
    return std::to_string(static_cast<long long>(thousandths / 1000.0 * 25.4));
}

// Inches with two decimals, right-aligned to five places, with the user's decimal separator.
std::string inchText(LONG thousandths, char separator)
{
    std::string text = kf::core::formatDouble(thousandths / 1000.0, 2);
    // 8500 gives "8.50" and gets one leading blank; 11000 gives "11.00" and stays. The size test
    // also keeps the unsigned subtraction from wrapping on longer texts.
    if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
    if (separator == ',') std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// The message-style strings of the plain kinds: 306 black-and-white, 307 greyscale, 308 colour; and
// their image-processing forms 2002 to 2004.
struct KindStrings {
    unsigned plain;
    unsigned processed;
    bool withContrast;
};

// An empty result means the type is not a plain kind, and the caller goes on to the
// device-specific kinds.
std::optional<KindStrings> kindStrings(std::uint32_t dataType)
{
    switch (dataType) {
    case KFCNFGMODE_BITONAL: return KindStrings{306, 2002, false};
    case KFCNFGMODE_GREY: return KindStrings{307, 2003, true};
    case KFCNFGMODE_COLOR: return KindStrings{308, 2004, true};
    default: return std::nullopt;
    }
}

// A text used with the inch mark gets the metric unit in its place.
std::string withMetricUnit(std::string pattern, const std::string& unit)
{
    // With the unit "mm", a pattern part such as x" becomes x mm; every inch mark is replaced.
    std::string out;
    for (char c : pattern) {
        if (c == '"') out += ' ' + unit;
        else out += c;
    }
    return out;
}

} // namespace

ConfigurationSummary summarizeConfiguration(const _KFCONFIG& config, const SummaryInputs& inputs,
                                            const StringSource& strings)
{
    ConfigurationSummary row;
    const bool metric = inputs.locale.isMetric;
    const std::string unit = strings(kMillimetres);
    if (metric) {
        row.widthText = metricText(config.PageWidth);
        row.heightText = metricText(config.PageHeight);
    } else {
        row.widthText = inchText(config.PageWidth, inputs.locale.decimalSeparator);
        row.heightText = inchText(config.PageHeight, inputs.locale.decimalSeparator);
    }
    // A one-sided configuration passes one blank as its insert, so resolutionText then ends in two
    // blanks.
    row.duplexText = config.Duplex >= 1 ? strings(kDuplex) : std::string(" ");
    row.resolutionText = std::to_string(config.Xresolution) + " dpi " + row.duplexText;
    row.pageText = metric ? row.widthText + ' ' + unit + " x " + row.heightText + ' ' + unit
                          : row.widthText + "\" x " + row.heightText + '"';
    const bool lucenta = !inputs.lucentaText.empty();
    row.marked = lucenta || inputs.vrs;

    // These patterns take three finished texts in this order: resolution with sides, page size
    // with its units, and the name of the processing.
    const auto processed = [&](unsigned id, unsigned processing) {
        return kf::core::formatMessage(strings(id), {FormatArg{row.resolutionText}, FormatArg{row.pageText},
                                                     FormatArg{strings(processing)}});
    };
    // A type that matches no branch leaves the summary empty, unless colour detection fills it
    // below.
    const auto type = static_cast<std::uint32_t>(config.DataType);
    if (const auto kind = kindStrings(type)) {
        if (lucenta) {
            row.summary = processed(kind->processed, kLucentaProcessing);
        } else if (inputs.vrs) {
            row.summary = processed(kind->processed, kVrsProcessing);
        } else {
            std::string pattern = strings(kind->plain);
            // The unit is swapped before formatting, so only marks in the pattern itself are
            // touched, not the inserted values.
            if (metric) pattern = withMetricUnit(std::move(pattern), unit);
            std::vector<FormatArg> args{FormatArg{std::int64_t{config.Xresolution}}, FormatArg{row.widthText},
                                        FormatArg{row.heightText}, FormatArg{row.duplexText},
                                        FormatArg{std::int64_t{config.Intensity}}};
            // Contrast must stay the sixth insert, after intensity; black-and-white passes only
            // five.
            if (kind->withContrast) args.emplace_back(std::int64_t{config.Contrast});
            row.summary = kf::core::formatMessage(pattern, args);
        }
    } else if (type == KFCNFGMODE_AUTOSCAN) {
        row.summary = kf::core::formatMessage(strings(309), {FormatArg{std::int64_t{config.Xresolution}},
                                                             FormatArg{row.duplexText}});
    } else if (type == KFCNFGMODE_TWAIN) {
        row.summary = strings(310);
    } else if (type == KFCNFGMODE_WIA) {
        row.summary = strings(311);
    } else if (type == KFCNFGMODE_ISIS) {
        row.summary = strings(312);
    } else if (type == KFCNFGMODE_ZEZIR) {
        row.summary = strings(313);
    }

    // Automatic colour detection names itself whatever the kind.
    if (kf::shared::IsAutoColorDetectOn(inputs.lucentaText)) {
        // Overwrites whatever the kind chose above, so this test has to stay after the whole
        // chain.
        row.summary = processed(kColorDetect, kLucentaProcessing);
    } else if (inputs.vrs && config.VRSConfig[0] == '1') {
        // Compares with the character '1', not the number.
        row.summary = processed(kColorDetect, kVrsProcessing);
    }
    return row;
}

} // namespace kf::config
