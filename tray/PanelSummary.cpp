/*
 * Composes the texts the panel shows for a button's scan profile and its destinations.
 * ComposeSummary first settles which enhancement is in use, then takes the lines from
 * enhancedLines, FormatModeLines or a fixed string, and finally cuts them to size. Most format
 * texts come from the string table and are checked against their arguments, so a text and its
 * argument list must change together. Metric output changes both: MetricPageFormat rewrites the
 * conversions to whole numbers and the callers pass integers to match.
 */
#include "tray/PanelSummary.h"

#include "platform/core/Format.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "shared/ResourceStrings.h"
#include "tray/PanelRules.h"
#include "tray/TrayHelpers.h"
#include "tray/TrayOptions.h"

#include <cctype>

namespace kf::tray {
namespace {

using kf::shared::LoadResourceString;

constexpr std::size_t kLineBufferBytes = 260;

void collapseSpaces(std::string& text)
{
    // The search resumes at the same place after each erase, so a run of any length shrinks to one
    // space.
    for (std::size_t at = text.find("  "); at != std::string::npos; at = text.find("  ", at)) text.erase(at, 1);
}

// The text cut to the summary buffer (259 bytes and its terminator), at a whole character.
std::string fitBuffer(const std::string& text)
{
    char buffer[kLineBufferBytes];
    kf::core::copyToFieldTruncated(buffer, sizeof buffer, text);
    return kf::core::fieldText(buffer);
}

// A format text from the string table, formatted with checked conversions; empty and logged when the text
// does not fit its arguments.
std::string formatOrEmpty(const std::string& format, std::string_view allowed, const std::vector<kf::core::FormatArg>& args,
                          const char* what)
{
    if (auto text = kf::core::formatChecked(format, allowed, args)) return *text;
    kf::core::logWarning(std::string("the panel's ") + what + " format \"" + format + "\" does not fit its values; the line stays empty");
    return {};
}

// Page sizes are held in thousandths of an inch: 8500 is 8.5 inches.
double inches(LONG thousandths) { return thousandths / 1000.0; }

// Without duplex the word is a single space, not an empty text. The doubled spaces this can leave
// are collapsed only in the metric branch of FormatModeLines.
std::string duplexWord(const _KFCONFIG& config) { return config.Duplex >= 1 ? LoadResourceString(1016) : " "; }

std::string cropNote(const _KFCONFIG& config)
{
    // The case with both settings must come first, or the crop test alone would catch it.
    if (config.Crop > 0 && config.Deskew > 0) return LoadResourceString(3074);
    if (config.Crop > 0) return LoadResourceString(3076);
    if (config.Deskew > 0) return LoadResourceString(3075);
    return {};
}

// A single "&" in a Windows label marks the access key and is not drawn, so "Scan & Mail" has to
// be passed as "Scan && Mail". SingleAmpersands undoes this.
std::string doubleAmpersands(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

// These modes show one fixed text, even while an enhancement is in use.
bool isInterfaceOnly(DWORD mode)
{
    return mode == KFCNFGMODE_ISIS || mode == KFCNFGMODE_WIA || mode == KFCNFGMODE_TWAIN || mode == KFCNFGMODE_ZEZIR;
}

// The lines of an enhanced configuration: mode text by data type, or the colour-detect text.
std::string enhancedLines(const _KFCONFIG& config, const std::string& note, bool colourDetect)
{
    const std::string a = formatOrEmpty("%d %s %s", "ds",
                                         {std::int64_t{config.Xresolution}, LoadResourceString(1018), duplexWord(config)}, "resolution");
    const std::string b = FormatPageSize(kPageSizeFormat, config);
    // An id of 0 means that no text fits the data type; the lines then stay empty unless colour
    // detection supplies one.
    unsigned id = 0;
    if (config.DataType == KFCNFGMODE_BITONAL) id = 1121;
    else if (config.DataType == KFCNFGMODE_GREY) id = 1122;
    else if (config.DataType == KFCNFGMODE_COLOR) id = 1123;
    // Set after the chain so that colour detection replaces the text of whatever data type was
    // found.
    if (colourDetect) id = 1124;
    if (!id) return {};
    // Resolution and page size are already finished texts here, so the resource string may hold
    // only string conversions.
    return formatOrEmpty(LoadResourceString(id), "s", {a, b, note}, "enhancement");
}

} // namespace

std::string FormatSuffix(DWORD transfer)
{
    // Only the low 20 bits name the format; higher bits are ignored, and an unlisted value gives
    // no suffix.
    switch (transfer & 0xFFFFF) {
    case KFTRANSFER_BMP: return " (BMP)";
    case KFTRANSFER_JPG: return " (JPG)";
    case KFTRANSFER_TIFF: return " (TIFF)";
    case KFTRANSFER_PDF: return " (PDF)";
    case KFTRANSFER_TXT: return " (TXT)";
    case KFTRANSFER_RTF: return " (RTF)";
    case KFTRANSFER_DOC: return " (DOC)";
    case KFTRANSFER_CSV: return " (CSV)";
    case KFTRANSFER_XLS: return " (XLS)";
    case KFTRANSFER_HTML: return " (HTML)";
    case KFTRANSFER_SPDF: return " (sPDF)";
    case KFTRANSFER_IPDF: return " (nPDF)";
    case KFTRANSFER_GIF: return " (GIF)";
    case KFTRANSFER_PNG: return " (PNG)";
    case KFTRANSFER_JP2: return " (JP2)";
    default: return {};
    }
}

void LocalizeDecimalPoints(std::string& text)
{
    const char separator = GetDecimalSeparator();
    if (separator == '.') return;
    // Starts at 1 because the character before the point is examined: with a comma as separator
    // "8.50" becomes "8,50", while a point after a letter stays.
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i] == '.' && std::isdigit(static_cast<unsigned char>(text[i - 1]))) text[i] = separator;
}

// Turns each "5.2f" conversion into "5d" followed by the unit and leaves the "%" in front of it
// alone. The search begins at 1 because that sign comes first.
std::string MetricPageFormat(std::string format)
{
    const std::string unit = LoadResourceString(1125);
    for (std::size_t p = format.find("5.2f", 1); p != std::string::npos; p = format.find("5.2f", p)) {
        // Five characters go, the four of "5.2f" and the one behind them, such as an inch mark:
        // with the unit "mm", "%5.2f" and its mark become "%5d mm". The min covers a format that
        // ends right after the "f".
        const std::size_t rest = std::min(p + 5, format.size());
        format = format.substr(0, p) + "5d " + unit + format.substr(rest);
    }
    return format;
}

std::string FormatPageSize(const std::string& format, const _KFCONFIG& config)
{
    if (IsMetricMeasurement()) {
        // Whole millimetres, truncated: 8.5 inches is 215 mm here.
        const auto width = static_cast<std::int64_t>(inches(config.PageWidth) * 25.4);
        const auto height = static_cast<std::int64_t>(inches(config.PageHeight) * 25.4);
        std::string text = formatOrEmpty(MetricPageFormat(format), "d", {width, height}, "page size");
        // "%5d" pads 215 with two spaces in front, which would show as a gap.
        collapseSpaces(text);
        return text;
    }
    std::string text = formatOrEmpty(format, "f", {inches(config.PageWidth), inches(config.PageHeight)}, "page size");
    LocalizeDecimalPoints(text);
    return text;
}

// Builds the lines for a scan without enhancement. The arguments must keep the order of the string
// table's conversions: resolution, duplex word, width, height, crop note, intensity and, except
// for black and white, contrast.
std::string FormatModeLines(const _KFCONFIG& config, unsigned formatId, bool blackAndWhite)
{
    const bool metric = IsMetricMeasurement();
    std::string format = LoadResourceString(formatId);
    if (metric) format = MetricPageFormat(format);
    std::vector<kf::core::FormatArg> args{std::int64_t{config.Xresolution}, duplexWord(config)};
    if (metric) {
        // Millimetres rounded to the nearest whole one: 8.5 inches is 216 mm here.
        args.emplace_back(static_cast<std::int64_t>(inches(config.PageWidth) * 25.4 + 0.5));
        // Adding 0.5 before the cast rounds: 11 inches are 279.4 mm, and 279.9 is cut to 279.
        args.emplace_back(static_cast<std::int64_t>(inches(config.PageHeight) * 25.4 + 0.5));
    } else {
        args.emplace_back(inches(config.PageWidth));
        args.emplace_back(inches(config.PageHeight));
    }
    args.emplace_back(cropNote(config));
    args.emplace_back(std::int64_t{config.Intensity});
    if (!blackAndWhite) args.emplace_back(std::int64_t{config.Contrast});
    // The cut to the buffer can come before the last step because collapsing only shortens the
    // text and the decimal separator replaces one byte with one byte.
    std::string text = fitBuffer(formatOrEmpty(format, metric ? "ds" : "dsf", args, "mode"));
    if (metric) collapseSpaces(text);
    else LocalizeDecimalPoints(text);
    return text;
}

// Fills title, marker and lines for one configured button. The marker follows the enhancement in
// use even for interface-only modes, whose lines ignore it.
ButtonSummary ComposeSummary(const _KFCONFIG& config, DWORD transfer, const SummaryContext& context)
{
    ButtonSummary summary;
    const std::string vrsConfig = kf::core::fieldText(config.VRSConfig);
    bool vrsInUse = context.vrsAvailable && !vrsConfig.empty();
    bool lucentaInUse = false;
    std::string lucentaSettings;
    if (context.lucentaAvailable) {
        auto read = context.readConfigString ? context.readConfigString("LucentaConfig") : std::nullopt;
        // The default settings are tried only when the first read gave nothing and the profile
        // names a VRS configuration. A first read that succeeds with an empty text is final and
        // leaves Lucenta unused.
        if (!read && !vrsConfig.empty() && context.readConfigString) read = context.readConfigString("Default/LucentaConfig");
        if (read) {
            lucentaInUse = !read->empty();
            lucentaSettings = *read;
        }
        // Availability of Lucenta alone rules VRS out, even when no Lucenta settings were found;
        // the plain mode lines are shown then.
        vrsInUse = false;
    }
    const bool interfaceOnly = isInterfaceOnly(config.DataType);

    // The ampersands are doubled after the suffix is added, so the title is ready for a label.
    // Code that needs the plain name has to pass it through SingleAmpersands.
    summary.title = doubleAmpersands(kf::core::fieldText(config.name) + FormatSuffix(transfer));
    if (lucentaInUse) summary.marker = ButtonSummary::Marker::Lucenta;
    else if (vrsInUse) summary.marker = ButtonSummary::Marker::VirtualReScan;

    std::string lines;
    if (!interfaceOnly && lucentaInUse) {
        lines = enhancedLines(config, LoadResourceString(3135), GetAutoColorDetect(lucentaSettings));
    } else if (!interfaceOnly && vrsInUse) {
        lines = enhancedLines(config, LoadResourceString(3073), IsFlagTrue(vrsConfig.c_str()));
    } else {
        switch (config.DataType) {
        case KFCNFGMODE_BITONAL: lines = FormatModeLines(config, 1027, true); break;
        case KFCNFGMODE_GREY: lines = FormatModeLines(config, 1028, false); break;
        case KFCNFGMODE_COLOR: lines = FormatModeLines(config, 1029, false); break;
        case KFCNFGMODE_AUTOSCAN:
            lines = formatOrEmpty(LoadResourceString(1030), "ds", {std::int64_t{config.Xresolution}, duplexWord(config)}, "auto mode");
            break;
        case KFCNFGMODE_ISIS: lines = LoadResourceString(1006); break;
        case KFCNFGMODE_WIA: lines = LoadResourceString(1007); break;
        case KFCNFGMODE_TWAIN:
            lines = LoadResourceString(1008);
            summary.twainShown = true;
            break;
        case KFCNFGMODE_ZEZIR: lines = LoadResourceString(1009); break;
        default: break;   // no mode applies: the lines stay empty
        }
    }
    lines = fitBuffer(lines);
    // The buffer limit holds for the whole text, this one for each line. TruncateLines also drops
    // empty lines, so the number of lines can change here.
    if (context.shortenLines) TruncateLines(lines, kSummaryLineMax);
    summary.lines = lines;
    return summary;
}

std::pair<std::string, std::string> UnconfiguredSummary(bool promptConfigure)
{
    if (promptConfigure) return {LoadResourceString(1010), LoadResourceString(1012)};
    return {LoadResourceString(1011), LoadResourceString(1013)};
}

// Shares its first text with the unconfigured summary that does not prompt; only the second text
// tells the two apart.
std::pair<std::string, std::string> UndefinedSummary() { return {LoadResourceString(1011), LoadResourceString(1014)}; }

// Takes the text after the last "{" and leaves out closing braces: "{id}{Mail}" gives "Mail".
// Without an opening brace the name is empty, whereas linkFolderName uses the whole signature.
std::string DestinationName(std::string_view signature)
{
    const std::size_t brace = signature.rfind('{');
    if (brace == std::string_view::npos) return {};
    std::string name;
    for (const char c : signature.substr(brace + 1))
        if (c != '}') name += c;
    return name;
}

// Empty pieces between two separators are kept and count towards maxPieces, but a separator at the
// very end adds none. Whatever lies beyond maxPieces is dropped.
std::vector<std::string> SplitFurtherDestinations(std::string_view linkEx, std::size_t maxPieces)
{
    std::vector<std::string> pieces;
    while (!linkEx.empty() && pieces.size() < maxPieces) {
        const std::size_t end = linkEx.find('\x03');
        pieces.emplace_back(linkEx.substr(0, end));
        if (end == std::string_view::npos) break;
        linkEx.remove_prefix(end + 1);
    }
    return pieces;
}

std::string SingleAmpersands(std::string text)
{
    // The search moves on past the "&" that was kept, so it is not paired again: "&&&&" becomes
    // "&&", not "&".
    for (std::size_t p = text.find("&&"); p != std::string::npos; p = text.find("&&", p + 1)) text.erase(p, 1);
    return text;
}

} // namespace kf::tray
