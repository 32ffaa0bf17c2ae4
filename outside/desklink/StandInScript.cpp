/*
 * Gives a process its scripted behaviour from an INI file and records what it did in a journal
 * file. An operation asks nextCall for its fault, which counts the call and looks up the matching
 * key, and the outcome is reported through journal. Settings are not cached: each lookup reads the
 * file again. The call counts live in the process, so a restarted one counts from 1 again.
 */
#include "outside/desklink/StandInScript.h"

#include "platform/core/IniFile.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

namespace kf::desklink {
namespace {

std::mutex g_callsMutex;
// The transparent comparator lets find take the string_view as it is; a std::string is built just
// for the first call of an operation.
std::map<std::string, int, std::less<>> g_calls;

std::string hresultText(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

} // namespace

std::filesystem::path standInDataFolder()
{
    // UserAppData is "<data home>/Trevalon/Keyfold 4.0": the data home is two levels up.
    return kf::core::folderPath(kf::core::Folder::UserAppData).parent_path().parent_path() / "RuriDidi" / "DeskLink";
}
std::filesystem::path standInScriptFile() { return standInDataFolder() / "DeskLink.ini"; }
std::filesystem::path standInJournalFile() { return standInDataFolder() / "journal.txt"; }

std::optional<Fault> parseFault(std::string_view text)
{
    if (text == "crash-before") return Fault{Fault::Kind::CrashBefore};
    if (text == "crash-after") return Fault{Fault::Kind::CrashAfter};
    if (text == "hang") return Fault{Fault::Kind::Hang};
    if (text.starts_with("0x") || text.starts_with("0X")) {
        const auto number = kf::core::parseInteger(text.substr(2), 16);
        // The range check keeps the number within 32 bits: 0x80004005 parses as 2147500037 and
        // becomes the negative HRESULT E_FAIL through the unsigned cast, while 0x100000000 yields
        // no fault.
        if (number && *number >= 0 && *number <= 0xFFFFFFFFLL)
            return Fault{Fault::Kind::Answer, static_cast<HRESULT>(static_cast<std::uint32_t>(*number))};
    }
    return std::nullopt;
}

std::optional<Fault> StandInScript::nextCall(std::string_view operation)
{
    int call = 0;
    {
        // The lock covers the count alone, so two threads get different numbers and neither waits
        // while the other reads the file.
        const std::lock_guard lock(g_callsMutex);
        auto it = g_calls.find(operation);
        if (it == g_calls.end()) it = g_calls.emplace(std::string(operation), 0).first;
        call = ++it->second;
    }
    const std::string key = std::string(operation) + "." + std::to_string(call);
    // The call is counted whether or not a fault is set: with just "Import.2" scripted, the first
    // Import finds no text and gets no fault.
    return parseFault(kf::core::IniFile::read(standInScriptFile(), kFaultSection, key));
}

std::string StandInScript::value(std::string_view key)
{
    return kf::core::IniFile::read(standInScriptFile(), kScriptSection, key);
}

void StandInScript::setValue(std::string_view key, std::string_view value)
{
    std::filesystem::create_directories(standInDataFolder());
    kf::core::IniFile::write(standInScriptFile(), kScriptSection, key, value);
}

std::vector<std::string> StandInScript::list(std::string_view key)
{
    std::vector<std::string> items;
    // Empty parts are dropped, so "a||b" gives two items and an unset key gives an empty list.
    for (auto& item : kf::core::split(value(key), '|'))
        if (!item.empty()) items.push_back(std::move(item));
    return items;
}

void StandInScript::journal(std::string_view operation, const std::vector<std::string>& arguments, std::string_view answer)
{
    std::string line = std::to_string(kf::core::currentProcessId()) + " " + std::string(operation) + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) line += (i ? ", \"" : "\"") + arguments[i] + "\"";
    line += ") = " + std::string(answer) + "\n";
    std::error_code ec;
    std::filesystem::create_directories(standInDataFolder(), ec);
    // One write per line in append mode: lines of two calls never mix, and a crash right after loses none.
    std::ofstream out(standInJournalFile(), std::ios::app | std::ios::binary);
    out << line;
    out.flush();
}

void StandInScript::journal(std::string_view operation, const std::vector<std::string>& arguments, HRESULT answer)
{
    journal(operation, arguments, hresultText(answer));
}

} // namespace kf::desklink
