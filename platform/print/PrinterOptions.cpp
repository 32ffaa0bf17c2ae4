/*
 * Asks a queue's print server which values it supports for a fixed list of options, and turns the
 * answers into option text. One connection serves all the lookups. Supported values and defaults
 * both go through valueText, so they are spelled alike and can be compared as strings.
 */
#include "platform/print/PrinterOptions.h"

#include "platform/print/CupsConnection.h"

#include <algorithm>

namespace kf::print {
namespace {

// The order here is the order of the result.
constexpr const char* kOfferedOptions[] = {"media", "media-source", "print-color-mode", "print-quality", "printer-resolution", "sides"};

// One value of an attribute in the option syntax cupsAddOption takes; empty for kinds no option takes.
std::string valueText(ipp_attribute_t* attribute, int index)
{
    switch (ippGetValueTag(attribute)) {
    case IPP_TAG_KEYWORD:
    case IPP_TAG_NAME:
    case IPP_TAG_TEXT: {
        const char* text = ippGetString(attribute, index, nullptr);
        return text ? text : "";
    }
    case IPP_TAG_ENUM:
    case IPP_TAG_INTEGER:
        return std::to_string(ippGetInteger(attribute, index));
    case IPP_TAG_RESOLUTION: {
        ipp_res_t units = IPP_RES_PER_INCH;
        int y = 0;
        const int x = ippGetResolution(attribute, index, &y, &units);
        const std::string unit = units == IPP_RES_PER_CM ? "dpcm" : "dpi";
        // 600 by 600 dots per inch gives "600dpi", 600 by 1200 gives "600x1200dpi".
        return x == y ? std::to_string(x) + unit : std::to_string(x) + "x" + std::to_string(y) + unit;
    }
    default:
        return {};
    }
}

} // namespace

std::vector<PrinterOptionChoices> printerOptionChoices(const std::string& queue)
{
    CupsConnection connection;
    CupsQueue printer(connection, queue);
    std::vector<PrinterOptionChoices> offered;
    for (const char* name : kOfferedOptions) {
        PrinterOptionChoices option{name, {}, {}};
        if (ipp_attribute_t* supported = cupsFindDestSupported(printer.http(), printer.dest(), printer.info(), name)) {
            for (int i = 0; i < ippGetCount(supported); ++i) {
                std::string value = valueText(supported, i);
                // Kinds without option text arrive here empty and are dropped. A repeated value is
                // kept once, at its first place, so the server's order survives.
                if (!value.empty() && std::find(option.supported.begin(), option.supported.end(), value) == option.supported.end())
                    option.supported.push_back(std::move(value));
            }
        }
        if (option.supported.empty()) continue;
        // The default is taken as the queue states it, without a check that it is among the
        // supported values.
        if (ipp_attribute_t* fallback = cupsFindDestDefault(printer.http(), printer.dest(), printer.info(), name))
            option.defaultValue = valueText(fallback, 0);
        offered.push_back(std::move(option));
    }
    return offered;
}

} // namespace kf::print
