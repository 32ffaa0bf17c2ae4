#pragma once
// The scan settings page's rules that need no window: the device's resolution text as a list, the
// resolution a record ends up with on that list, configuration names and the high-resolution models.
#include "platform/core/Types.h"

#include <string>
#include <string_view>
#include <vector>

namespace kf::config {

// The resolutions the page offers, in the device's order.
struct ResolutionList {
    std::vector<LONG> values;
    // The index of the last entry; -1 when the list is empty.
    int lastIndex() const { return static_cast<int>(values.size()) - 1; }
};

// The device's resolution text ("75,100,300"): each piece's leading decimal digits, kept when they make
// a positive number not above maximum. A piece that is not such a number is skipped, so an empty piece
// never becomes 0 dpi. The text is device input: any length, read piece by piece.
ResolutionList parseResolutions(std::string_view text, LONG maximum);

// The largest resolution offered: 2400 for a high-resolution model, else 1200.
LONG maximumResolution(std::string_view model);
// Whether the model is one of the installation's high-resolution models (data file
// "config/HighResolutionModels.txt", one name a line, compared without regard to case).
bool isHighResolutionModel(std::string_view model);

// The list index for the record's resolution: while it is missing from the list, both resolutions are
// halved; once the horizontal one is below 200, both become the first entry above 200 (index 0 when
// there is none, resolutions unchanged). xResolution and yResolution are changed in place. -1 for an
// empty list (nothing changed).
int chooseResolution(const ResolutionList& list, LONG& xResolution, LONG& yResolution);

// Not empty and not made of blanks only.
bool IsValidConfigurationName(std::string_view name);
// The longest start of name that fits the record's name field with its terminator (63 bytes), cut at a
// whole UTF-8 character.
std::string fitConfigurationName(std::string_view name);

} // namespace kf::config
