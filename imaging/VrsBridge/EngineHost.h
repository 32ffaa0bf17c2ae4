#pragma once
// The bridge's side of the engine host: each engine call runs in a VrsEngineHost process started from the
// bridge module's folder, so a crash in the engine ends that process only. Each call waits for its host at
// most hostCallLimit(); a host still running then is killed and the call fails as for a crash.
#include "platform/core/HResult.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace kf::vrs {

// How long one call of the host (one page, an open, a close) may take: the DWORD "HostCallSeconds" of the
// user's VirtualReScan key when it holds a number from 1 on, else kHostCallLimit.
inline constexpr std::chrono::seconds kHostCallLimit{300};
std::chrono::milliseconds hostCallLimit();

// How one "process" call of the host ended.
struct HostOutcome {
    enum class Kind {
        Result,     // the engine returned: number (0 success) and, for an error, errorText
        Exception,  // the engine raised an exception: exception holds its HRESULT
        NoEntry,    // the library exports no ProcessImageEx
        Failed,     // the host crashed, was killed, outlived its limit, could not start or load the library:
                    // reason says which
    };
    Kind kind = Kind::Failed;
    int number = -1;
    HRESULT exception = S_OK;
    std::string errorText;
    std::string reason;
};

// Whether the host loads the library; reason tells why not.
bool hostOpensEngine(const std::filesystem::path& library, std::string* reason);
// Runs ProcessImageEx on one page in a host process.
HostOutcome hostProcessesPage(const std::filesystem::path& library, const std::string& input, const std::string& profile,
                              const std::string& document, const std::string& output);
// Calls CloseVRS and termcmd in a host process; a failure is logged.
void hostClosesEngine(const std::filesystem::path& library);

} // namespace kf::vrs
