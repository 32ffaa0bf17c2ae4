/*
 * Holds the rules for resolutions, high-resolution models and configuration names. A model name
 * sets the maximum, parseResolutions filters the device's text by a maximum, and chooseResolution
 * then fits a record's resolution to the resulting list.
 */
#include "config/ScanSettings.h"

#include "interfaces/KeyfoldRecords.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <fstream>

namespace kf::config {

namespace {

// Leading decimal digits as a number, stopped before it can overflow; 0 without digits.
LONG leadingNumber(std::string_view piece)
{
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) ++i;
    long long value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        // Returning at once keeps value from overflowing on a long run of digits.
        if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<LONG>(value);
}

} // namespace

ResolutionList parseResolutions(std::string_view text, LONG maximum)
{
    ResolutionList list;
    std::size_t start = 0;
    // The test includes start == size, so a trailing comma yields one last empty piece, which
    // reads as 0 and is dropped. With a maximum of 1200, "75,,300dpi,4800" gives 75 and 300.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const LONG value = leadingNumber(piece);
        if (value > 0 && value <= maximum) list.values.push_back(value);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return list;
}

bool isHighResolutionModel(std::string_view model)
{
    std::ifstream file(kf::core::folderPath(kf::core::Folder::InstallData) / "config" / "HighResolutionModels.txt");
    std::string line;
    // If the file cannot be opened, the first getline fails and the model counts as an ordinary
    // one. Skipping blank lines also keeps an empty model name from matching one.
    while (std::getline(file, line)) {
        const std::string_view name = kf::core::trim(line);
        if (name.empty() || name.front() == '#') continue;
        if (kf::core::equalsNoCase(name, kf::core::trim(model))) return true;
    }
    return false;
}

LONG maximumResolution(std::string_view model) { return isHighResolutionModel(model) ? 2400 : 1200; }

int chooseResolution(const ResolutionList& list, LONG& xResolution, LONG& yResolution)
{
    if (list.values.empty()) return -1;
    // With 75, 100 and 300 listed, 600 is halved to 300 and found at index 2. A record at 240
    // drops to 120, which ends the search without another lookup, and both resolutions become 300.
    for (;;) {
        for (std::size_t i = 0; i < list.values.size(); ++i)
            if (list.values[i] == xResolution) return static_cast<int>(i);
        if (xResolution < 200) break;
        xResolution /= 2;
        yResolution /= 2;
        if (xResolution < 200) break;
    }
    for (std::size_t i = 0; i < list.values.size(); ++i) {
        if (list.values[i] > 200) {
            xResolution = yResolution = list.values[i];
            return static_cast<int>(i);
        }
    }
    return 0;
}

bool IsValidConfigurationName(std::string_view name) { return name.find_first_not_of(' ') != std::string_view::npos; }

std::string fitConfigurationName(std::string_view name)
{
    char field[sizeof(_KFCONFIG::name)];
    // Passing the name through a buffer of the field's own size gives the text the record can
    // hold.
    kf::core::copyToFieldTruncated(field, sizeof field, name);
    return kf::core::fieldText(field);
}

} // namespace kf::config
