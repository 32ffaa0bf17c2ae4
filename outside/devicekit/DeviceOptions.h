#pragma once
// IDeviceOptions: the settings of a scanner beyond the scan record, as the scanner's own configuration
// page shows and changes them. Every device object answers the interface; one whose device has no such
// settings answers E_NOTIMPL to its calls. The page reaches it through the object its frame hands it, in
// the same process. Values are texts: "yes" or "no", whole numbers, decimal numbers with ".", or text.
#include "platform/com/Unknown.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kf::devicekit {

struct DeviceOption {
    enum class Kind { Switch, Integer, Decimal, Text, Action };
    std::string name;          // the key the values are given by
    std::string title;
    std::string description;
    std::string group;         // the title of the group it stands in
    std::string unit;          // shown after a value
    Kind kind = Kind::Text;
    int count = 1;             // values of an array
    bool active = true;        // the device uses it with the other options as they are set now
    bool changeable = false;   // a value chosen on the page is kept and set for every later scan
    bool setByScan = false;    // every scan sets it from the button's scan configuration
    std::optional<double> minimum;
    std::optional<double> maximum;
    double step = 0;
    std::vector<std::string> choices;  // the values allowed, when the device lists them
    std::vector<std::string> values;   // one text per element; empty when inactive or unreadable
};

struct IDeviceOptions : IUnknown {
    static constexpr IID iid = makeGuid("6DAE79E1-1D0D-4C93-BE42-5B601B748E0E");
    // The options of the selected unit, read from the device, with the values the next scan starts from.
    virtual HRESULT ReadOptions(std::vector<DeviceOption>* options) = 0;
    // Sets the values (option name to text) on the device and keeps them for every later scan; answers
    // the options as the device then reports them. When the device refuses one, nothing is kept, the
    // answer is the failure and refusal holds the reason, fit to show to the user.
    virtual HRESULT WriteOptions(const std::map<std::string, std::string>& values, std::vector<DeviceOption>* options,
                                 std::string* refusal) = 0;

protected:
    ~IDeviceOptions() = default;
};

} // namespace kf::devicekit
