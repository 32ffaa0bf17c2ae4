#pragma once
// The texts the panel shows for a button: the title (configuration name and file format), the three mode
// lines (mode and resolution, page size, image settings or the enhancement in use) and the marker of an
// enhancement. Format texts come from the string table and are checked before use: a text with a
// conversion the arguments do not fit gives an empty line and a log line. No window is needed.
#include "interfaces/KeyfoldRecords.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::tray {

// The page format of the summary's page line and of the tooltips.
inline constexpr const char* kPageSizeFormat = "%5.2f\" x %5.2f\"";
// The summary label's line length: longer lines are cut to 39 characters and "...".
inline constexpr int kSummaryLineMax = 42;

// " (PDF)", " (sPDF)" ... of the transfer code's low 20 bits; empty for any other code.
std::string FormatSuffix(DWORD transfer);
// The user's decimal separator in place of each "." that follows a digit (after earlier replacements);
// nothing when the separator is ".".
void LocalizeDecimalPoints(std::string& text);
// The metric form of a page format: each "5.2f" after the first character and the inch mark after it
// become "5d " and the millimetre unit (string 1125).
std::string MetricPageFormat(std::string format);
// The page size of the configuration in the format: inches with the user's decimal separator, or whole
// millimetres (truncated) with runs of spaces collapsed in a metric locale.
std::string FormatPageSize(const std::string& format, const _KFCONFIG& config);
// The three mode lines of a configuration without enhancement from format text formatId (1027-1029):
// resolution, duplex word, page size (millimetres rounded), crop note, brightness and, unless
// blackAndWhite, contrast. At most 259 bytes.
std::string FormatModeLines(const _KFCONFIG& config, unsigned formatId, bool blackAndWhite);

// What the summary shows for one configuration.
struct ButtonSummary {
    enum class Marker { None, VirtualReScan, Lucenta };
    std::string title;     // for the label: "&" doubled
    std::string lines;     // shortened to kSummaryLineMax; empty when no mode applies
    Marker marker = Marker::None;
    bool twainShown = false;   // the lines name the TWAIN interface
};

// The panel's facts the summary needs: which enhancements may be offered, and a reader of the active
// configuration's values ("LucentaConfig", "Default/LucentaConfig"); nothing when a read fails.
struct SummaryContext {
    bool vrsAvailable = false;
    bool lucentaAvailable = false;
    std::function<std::optional<std::string>(const std::string& value)> readConfigString;
    // The summary label cuts long lines; a tooltip shows them whole.
    bool shortenLines = true;
};

ButtonSummary ComposeSummary(const _KFCONFIG& config, DWORD transfer, const SummaryContext& context);

// The texts of a button without a usable configuration: title and lines.
std::pair<std::string, std::string> UnconfiguredSummary(bool promptConfigure);
// The texts shown when composing the summary failed.
std::pair<std::string, std::string> UndefinedSummary();

// The destination name a link signature carries: the text after its last "{" with every "}" removed;
// empty for a signature without "{".
std::string DestinationName(std::string_view signature);
// The signatures of a button's further destinations (its LinkEx value): pieces separated by 0x03, a
// trailing 0x03 ending the list; at most maxPieces are taken.
std::vector<std::string> SplitFurtherDestinations(std::string_view linkEx, std::size_t maxPieces = 256);
// Every "&&" of the text as "&".
std::string SingleAmpersands(std::string text);

} // namespace kf::tray
