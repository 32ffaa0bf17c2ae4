#pragma once
// One option of a SANE device as a frontend shows it: its group, kind, unit, limits and value. Values are
// texts, so that they can be shown, kept in a file and set again: "yes" or "no", whole numbers, decimal
// numbers with "." whatever the locale, or the text itself.
#include <optional>
#include <string>
#include <vector>

namespace kf::sane {

enum class OptionKind { Switch, Integer, Decimal, Text, Action };

struct SaneOption {
    std::string name;          // SANE's name of the option, the key of everything else
    std::string title;
    std::string description;
    std::string group;         // the title of the group the option stands in; empty before the first group
    OptionKind kind = OptionKind::Text;
    std::string unit;          // "mm", "dpi", "%", "pixels", "bits", "µs" or empty
    int count = 1;             // values of an array
    bool active = true;        // the device uses it with the other options as they are set now
    bool settable = false;     // a frontend may set it
    bool readable = false;     // a frontend may read it
    bool advanced = false;
    std::optional<double> minimum;  // a range of numbers, with its step (0: any value in it)
    std::optional<double> maximum;
    double step = 0;
    std::vector<std::string> choices;  // the values allowed, when the device lists them
    std::vector<std::string> values;   // one text per element; empty when inactive or not readable

    friend bool operator==(const SaneOption&, const SaneOption&) = default;
};

} // namespace kf::sane
