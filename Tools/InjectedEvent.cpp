#include "Tools/InjectedEvent.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kf::tools {

namespace {

constexpr char kImageSeparator = '\x03';

// The value of the first option that has a following argument.
const std::string* firstValue(const std::vector<std::string>& arguments, std::string_view option)
{
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option) return &arguments[i + 1];
    return nullptr;
}

bool holdsAny(std::string_view value, std::initializer_list<std::string_view> parts)
{
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return value.find(part) != std::string_view::npos; });
}

bool endsTheString(std::string_view value) { return value.find_first_of("\x03\r\n") != std::string_view::npos; }
bool isSafeName(std::string_view value) { return !endsTheString(value) && !holdsAny(value, {"##", "#<", "#>"}); }
bool isSafePath(std::string_view value) { return !endsTheString(value) && !holdsAny(value, {"#<", "#>"}); }

} // namespace

bool asksForUsage(const std::vector<std::string>& arguments)
{
    constexpr std::array<std::string_view, 4> kHelp{"-h", "/h", "-?", "/?"};
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) {
        return std::find(kHelp.begin(), kHelp.end(), a) != kHelp.end();
    });
}

InjectedEventResult buildInjectedEvent(const std::vector<std::string>& arguments)
{
    InjectedEventResult result;
    std::vector<const std::string*> names, paths;
    std::string text = "EVENTFEEDER#:";

    const std::string* scanner = firstValue(arguments, "-s");
    text += scanner ? *scanner : "UNDEFINED_SCANNER";
    if (scanner) names.push_back(scanner);

    if (const std::string* button = firstValue(arguments, "-b")) {
        text += "##b" + *button;
        names.push_back(button);
    } else if (const std::string* number = firstValue(arguments, "-n")) {
        text += "##n" + *number;
        names.push_back(number);
    } else {
        text += "##uUNDEFINED_BUTTON";
    }

    bool hasFiles = false;
    if (const std::string* jobFile = firstValue(arguments, "-f")) {
        text += "#<" + *jobFile;
        paths.push_back(jobFile);
        hasFiles = true;
    } else {
        // Every -i takes all the arguments after it, to the end of the command line.
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments[i] != "-i") continue;
            text += "#>";
            for (std::size_t j = i + 1; j < arguments.size(); ++j) {
                if (j > i + 1) text += kImageSeparator;
                text += arguments[j];
                paths.push_back(&arguments[j]);
            }
            hasFiles = true;
        }
    }
    if (!hasFiles) return result;

    for (const std::string* name : names)
        if (!isSafeName(*name)) return {std::nullopt, InjectedEventError::UnsafeValue, *name};
    for (const std::string* path : paths)
        if (!isSafePath(*path)) return {std::nullopt, InjectedEventError::UnsafeValue, *path};
    result.text = std::move(text);
    return result;
}

} // namespace kf::tools
