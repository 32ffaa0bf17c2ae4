#pragma once
// The event string that EventFeeder hands to the tray program, built from its command line:
// "EVENTFEEDER#:" scanner, "##b"/"##n"/"##u" button, then "#<" job file or "#>" images joined by U+0003.
#include <optional>
#include <string>
#include <vector>

namespace kf::tools {

enum class InjectedEventError {
    NoFiles,       // neither a job file nor an image follows its option
    UnsafeValue,   // a value holds a separator of the event string, or a control character that ends it
};

struct InjectedEventResult {
    std::optional<std::string> text;  // set when the string could be built
    InjectedEventError error = InjectedEventError::NoFiles;
    std::string refused;              // the refused value, for UnsafeValue
};

// arguments: the whole command line, the program path first (it takes part in every search).
// The tray program splits the string at its first "##", "#<" and "#>" and the images at U+0003, so such
// texts inside a value would change which scanner, button or file is meant: they are refused, as are
// U+0003, CR and LF anywhere.
InjectedEventResult buildInjectedEvent(const std::vector<std::string>& arguments);

// Whether the arguments ask for the usage (-h, /h, -? or /?; exact).
bool asksForUsage(const std::vector<std::string>& arguments);

} // namespace kf::tools
