#include "outside/desklink/testing/DeskLinkScript.h"

#include "outside/desklink/StandInScript.h"
#include "platform/core/IniFile.h"
#include "platform/core/Text.h"

#include <fstream>

namespace kf::testing {

void DeskLinkScript::set(std::string_view key, std::string_view value)
{
    std::filesystem::create_directories(kf::desklink::standInDataFolder());
    kf::core::IniFile::write(kf::desklink::standInScriptFile(), kf::desklink::kScriptSection, key, value);
}

void DeskLinkScript::fault(std::string_view operation, int call, std::string_view fault)
{
    std::filesystem::create_directories(kf::desklink::standInDataFolder());
    // ("Import", 2) gives the key "Import.2", while ("Start", 0) gives the bare "Start", which
    // main reads before it offers its class.
    const std::string key = call == 0 ? std::string(operation) : std::string(operation) + "." + std::to_string(call);
    kf::core::IniFile::write(kf::desklink::standInScriptFile(), kf::desklink::kFaultSection, key, fault);
}

std::vector<std::string> DeskLinkScript::journal()
{
    std::vector<std::string> lines;
    std::ifstream in(kf::desklink::standInJournalFile());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> DeskLinkScript::calls(std::string_view operation)
{
    std::vector<std::string> found;
    for (const auto& line : journal()) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string call = line.substr(space + 1);
        // The "(" closes the name, so asking for "Path" does not return the lines of a longer name
        // that begins with it.
        if (call.starts_with(std::string(operation) + "(")) found.push_back(call);
    }
    return found;
}

int DeskLinkScript::lastPid()
{
    const auto lines = journal();
    if (lines.empty()) return 0;
    return static_cast<int>(kf::core::parseInteger(lines.back().substr(0, lines.back().find(' '))).value_or(0));
}

void DeskLinkScript::clearJournal()
{
    std::error_code ec;
    std::filesystem::remove(kf::desklink::standInJournalFile(), ec);
}

} // namespace kf::testing
