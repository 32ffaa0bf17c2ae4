/*
 * Starts the engine host program once for each engine call, waits for it, and turns its exit
 * status and printed answer into a result for the bridge. The open, page and close calls share
 * runHost, which puts the program's path before the arguments and applies the time limit; each
 * caller then judges the run itself. Opening and closing look at the exit status alone, while a
 * page also needs a readable first output line. endText words the ways a run can end for log lines
 * and reasons.
 */
#include "imaging/VrsBridge/EngineHost.h"

#include "imaging/VrsBridge/VrsEngine.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Run.h"
#include "settings/ProductKey.h"

#include <vector>

namespace kf::vrs {
namespace {

constexpr const char* kHostProgram = "VrsEngineHost";
// runAndCapture reports a process ended by a signal as 128 + the signal's number.
constexpr int kFirstSignalStatus = 128;

// The function passes its own address, which lies in the module that holds this code, so the host
// is looked up beside that module and not beside the program that loaded it.
std::filesystem::path hostProgram()
{
    return kf::core::moduleFolder(reinterpret_cast<const void*>(&hostProgram)) / kHostProgram;
}

// Runs the host; S_OK with its result once it ran, else why it did not start in *reason.
bool runHost(std::vector<std::string> arguments, kf::shell::RunResult* result, std::string* reason)
{
    arguments.insert(arguments.begin(), hostProgram().string());
    if (const HRESULT hr = kf::shell::runAndCapture(arguments, result, hostCallLimit()); FAILED(hr)) {
        *reason = "the engine host " + arguments.front() + " does not start (" + kf::core::nameForHResult(hr) + ")";
        return false;
    }
    return true;
}

// The time limit is tested first, because a host killed for it also leaves an exit status that
// would read as a crash. A status of 139 gives "ended by signal 11"; 128 itself is not above the
// bound and is reported as a plain status.
std::string endText(const kf::shell::RunResult& run)
{
    const int exitCode = run.exitCode;
    if (run.timedOut)
        return "did not answer within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(hostCallLimit()).count()) +
               " s and was ended";
    if (exitCode > kFirstSignalStatus) return "ended by signal " + std::to_string(exitCode - kFirstSignalStatus);
    if (exitCode == kHostLoadFailed) return "cannot load the engine library";
    return "ended with status " + std::to_string(exitCode);
}

} // namespace

// The key is read again on each call, so a changed limit holds from the next host run. A stored 0
// is passed over, since it would leave the host no time at all.
std::chrono::milliseconds hostCallLimit()
{
    try {
        if (const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kf::settings::productPath("VirtualReScan")))
            if (const auto seconds = key->readDword("HostCallSeconds"); seconds && *seconds > 0)
                return std::chrono::seconds(*seconds);
    } catch (const kf::core::HResultError&) {
        // An unreadable store leaves the built-in limit.
    }
    return kHostCallLimit;
}

bool hostOpensEngine(const std::filesystem::path& library, std::string* reason)
{
    kf::shell::RunResult run;
    if (!runHost({"open", library.string()}, &run, reason)) return false;
    if (run.exitCode == 0) return true;
    *reason = "the engine host " + endText(run) + " opening " + library.string();
    return false;
}

HostOutcome hostProcessesPage(const std::filesystem::path& library, const std::string& input, const std::string& profile,
                              const std::string& document, const std::string& output)
{
    HostOutcome outcome;
    kf::shell::RunResult run;
    if (!runHost({"process", library.string(), input, profile, document, output}, &run, &outcome.reason)) return outcome;
    // Without a newline find gives npos, and substr then takes the whole output as the first line.
    const auto newline = run.output.find('\n');
    const std::string first = run.output.substr(0, newline);
    const auto words = kf::core::split(first, ' ');
    // The status is judged before the words, so an answer printed by a host that failed afterwards
    // does not count. outcome.kind still has its default, Failed, on this path.
    if (run.exitCode != 0 || words.empty()) {
        outcome.reason = "the engine host " + endText(run) + " on " + input;
        return outcome;
    }
    if (words.size() == 1 && words[0] == kHostNoEntry) {
        outcome.kind = HostOutcome::Kind::NoEntry;
        return outcome;
    }
    // A number is looked for only in a line of exactly two words; any other count leaves it empty,
    // and the line ends up quoted in the reason below.
    const auto number = words.size() == 2 ? kf::core::parseInteger(words[1]) : std::nullopt;
    if (number && words[0] == kHostResult) {
        outcome.kind = HostOutcome::Kind::Result;
        outcome.number = static_cast<int>(*number);
        if (newline != std::string::npos) outcome.errorText = run.output.substr(newline + 1);
        return outcome;
    }
    if (number && words[0] == kHostException) {
        outcome.kind = HostOutcome::Kind::Exception;
        // The cast through 32 unsigned bits brings a code printed as 2147500037 back to the
        // HRESULT 0x80004005, which is negative as a signed number.
        outcome.exception = static_cast<HRESULT>(static_cast<std::uint32_t>(*number));
        return outcome;
    }
    outcome.reason = "the engine host answered \"" + first + "\" on " + input;
    return outcome;
}

void hostClosesEngine(const std::filesystem::path& library)
{
    kf::shell::RunResult run;
    std::string reason;
    if (!runHost({"close", library.string()}, &run, &reason)) {
        kf::core::logWarning("the VirtualReScan engine is not told to close: " + reason);
        return;
    }
    if (run.exitCode != 0)
        kf::core::logWarning("the VirtualReScan engine's close " + endText(run) + " (" + library.string() + ")");
}

} // namespace kf::vrs
