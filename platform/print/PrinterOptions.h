#pragma once
// The printer settings a user may choose for a queue, as its print server offers them: each option with
// the values the queue supports and its default.
#include <string>
#include <vector>

namespace kf::print {

struct PrinterOptionChoices {
    std::string name;                    // "media", "sides" ...
    std::string defaultValue;            // empty when the queue names none
    std::vector<std::string> supported;  // in the server's order, in the print system's option syntax
};

// The options offered for printer settings, in this order: media, media-source, print-color-mode,
// print-quality, printer-resolution, sides. An option the queue supports no value of is left out.
// Throws HResultError (E_FAIL with the print system's text) when the queue cannot be asked.
std::vector<PrinterOptionChoices> printerOptionChoices(const std::string& queue);

} // namespace kf::print
