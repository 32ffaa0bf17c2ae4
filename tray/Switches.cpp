/*
 * Reads the program's command line as one text, which joinArguments puts together from the
 * argument array and the other two functions search.
 */
#include "tray/Switches.h"

#include "platform/core/Text.h"

namespace kf::tray {

Switch parseSwitches(std::string_view commandLine)
{
    constexpr struct {
        std::string_view name;
        Switch value;
    } kSwitches[] = {
        {"UnregServer", Switch::UnregServer},
        {"RegServer", Switch::RegServer},
        {"Simulate", Switch::Simulate},
        {"StandAlone", Switch::StandAlone},
        {"Configure", Switch::Configure},
    };
    // '-' and '/' are single bytes that never occur inside a multibyte UTF-8 character.
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        // In "--RegServer" the first "-" leaves "-RegServer", which matches nothing; the second
        // leaves "RegServer", which does.
        if (commandLine[i] != '-' && commandLine[i] != '/') continue;
        const std::string_view rest = commandLine.substr(i + 1);
        for (const auto& candidate : kSwitches)
            if (kf::core::equalsNoCase(rest, candidate.name)) return candidate.value;
    }
    return Switch::None;
}

bool isStartedByActivation(std::string_view commandLine)
{
    for (std::size_t at = commandLine.find("-Embedding"); at != std::string_view::npos; at = commandLine.find("-Embedding", at + 1)) {
        const std::size_t end = at + std::string_view("-Embedding").size();
        // The word must stand alone: "-EmbeddingX" is passed over and the search goes on behind
        // it.
        if ((at == 0 || commandLine[at - 1] == ' ') && (end == commandLine.size() || commandLine[end] == ' ')) return true;
    }
    return false;
}

std::string joinArguments(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        // Nothing is quoted, so an argument with a blank in it reads like two.
        line += argv[i];
    }
    return line;
}

} // namespace kf::tray
