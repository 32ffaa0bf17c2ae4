#pragma once
// The texts a row of the configuration list shows under the configuration's name: the page size in the
// user's units, the resolution and sides, and a three-line summary chosen by the configuration's kind
// and by the image processing (Lucenta or VirtualReScan) that applies to it.
#include "interfaces/KeyfoldRecords.h"
#include "platform/core/Locale.h"

#include <functional>
#include <string>

namespace kf::config {

// What the row's drawing knows besides the record.
struct SummaryInputs {
    std::string lucentaText;      // the configuration's Lucenta settings; empty without Lucenta
    bool vrs = false;             // VirtualReScan settings apply to the configuration
    kf::core::LocaleInfo locale;  // metric or inch, and the decimal separator
};

struct ConfigurationSummary {
    std::string widthText;       // "215" (metric) or " 8.50" (inch, the user's decimal separator)
    std::string heightText;
    std::string duplexText;      // "Duplex" or one blank
    std::string resolutionText;  // "300 dpi Duplex"
    std::string pageText;        // "215 mm x 279 mm" or 8.50" x 11.00"
    bool marked = false;         // a Lucenta or VirtualReScan row: the name moves right of the marker
    std::string summary;         // the lines drawn under the name
};

// The page's string table, by id (empty for a missing id).
using StringSource = std::function<std::string(unsigned)>;

// The texts of one configuration row.
ConfigurationSummary summarizeConfiguration(const _KFCONFIG& config, const SummaryInputs& inputs,
                                            const StringSource& strings);

} // namespace kf::config
