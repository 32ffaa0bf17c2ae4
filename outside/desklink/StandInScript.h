#pragma once
// The scriptable state of the DeskLink stand-in: one INI file in its own data folder, read again at every
// call, so a test changes the stand-in's behaviour between calls without restarting it; and the journal,
// one line per call with the pid first. The test side (testing/DeskLinkScript.h) writes the same file.
//
//   [DeskLink]
//   Location=<folder>            the location (root) folder; default: the user's Documents folder
//   CurrentFolder=<folder>       the selected folder; none when empty
//   Loading=now|never|<ms>       when the loading event is set after start (default now)
//   RefusedFolders=<a>|<b>       folders FolderFromPath and CreateSubfolder refuse (paths as given)
//   RefusedNames=<a>|<b>|*       item names NameAvailable refuses ("*": every name)
//   [Faults]
//   Start=exit                   the program ends before it offers its class
//   <Operation>.<n>=<fault>      the n-th call (from 1) of an operation in this process:
//                                an HRESULT (0x80004005), crash-before, crash-after or hang
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::desklink {

// "<data home>/RuriDidi/DeskLink": the stand-in's own data folder (below KEYFOLD_ROOT in tests).
std::filesystem::path standInDataFolder();
std::filesystem::path standInScriptFile();
std::filesystem::path standInJournalFile();

constexpr std::string_view kScriptSection = "DeskLink";
constexpr std::string_view kFaultSection = "Faults";

// What a scripted fault does to one call.
struct Fault {
    enum class Kind { Answer, CrashBefore, CrashAfter, Hang } kind = Kind::Answer;
    HRESULT answer = S_OK;  // Kind::Answer
};
// Parses a fault text; nothing for an empty or unknown text.
std::optional<Fault> parseFault(std::string_view text);

// The stand-in's reading of the script.
class StandInScript {
public:
    // The fault for this call of operation, counting the call (a process-wide count per operation).
    static std::optional<Fault> nextCall(std::string_view operation);
    static std::string value(std::string_view key);
    static void setValue(std::string_view key, std::string_view value);
    // A "|"-separated list value.
    static std::vector<std::string> list(std::string_view key);
    // Appends "<pid> <operation>(<arguments>) = <answer>" to the journal, flushed before the call answers.
    static void journal(std::string_view operation, const std::vector<std::string>& arguments, std::string_view answer);
    static void journal(std::string_view operation, const std::vector<std::string>& arguments, HRESULT answer);
};

} // namespace kf::desklink
