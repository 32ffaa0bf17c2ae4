// VrsEngineHost: runs one call of the VirtualReScan engine library in a process of its own, so that an
// engine that crashes ends this process and not the scan job that asked for the call.
//   VrsEngineHost open <library>                                        loads the library
//   VrsEngineHost process <library> <input> <profile> <document> <output> runs ProcessImageEx on one page
//   VrsEngineHost close <library>                                       calls CloseVRS and then termcmd
// Exit status 0 when the call was made, kHostLoadFailed when the library cannot be loaded,
// kHostUsage for wrong arguments. "process" writes its outcome to standard output (see VrsEngine.h).
#include "imaging/VrsBridge/VrsEngine.h"
#include "platform/core/HResult.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kf::vrs;

constexpr int kWorkBufferBytes = 10240;

int processPage(HMODULE library, char** args)
{
    const auto process = reinterpret_cast<ProcessImageExFunction>(GetProcAddress(library, kProcessImageExName));
    if (!process) {
        std::printf("%s\n", kHostNoEntry);
        return 0;
    }
    std::vector<char> buffer(kWorkBufferBytes, '\0');
    int result = -1;
    try {
        result = process(args[0], args[1], "", args[2], args[3], buffer.data(), static_cast<int>(buffer.size()));
    } catch (const kf::core::HResultError& error) {
        std::printf("%s %u\n", kHostException, static_cast<unsigned>(error.hresult()));
        return 0;
    } catch (...) {
        std::printf("%s %u\n", kHostException, static_cast<unsigned>(E_UNEXPECTED));
        return 0;
    }
    std::printf("%s %d\n", kHostResult, result);
    if (result == 0) return 0;
    // The engine's text for its error follows the result line.
    if (const auto getText = reinterpret_cast<GetVRSErrorTextFunction>(GetProcAddress(library, kGetVRSErrorTextName))) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        int length = 0;
        getText(result, buffer.data(), static_cast<int>(buffer.size()) - 1, &length);
        std::fputs(buffer.data(), stdout);
    }
    return 0;
}

void closeEngine(HMODULE library)
{
    if (const auto close = reinterpret_cast<CloseVRSFunction>(GetProcAddress(library, kCloseVRSName))) close();
    if (const auto term = reinterpret_cast<TermCmdFunction>(GetProcAddress(library, kTermCmdName))) term();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return kHostUsage;
    const std::string_view command = argv[1];
    if (command == "process" ? argc != 7 : argc != 3 || (command != "open" && command != "close")) return kHostUsage;
    // The library is loaded by its absolute path only: a search path would let another file take its place.
    HMODULE library = LoadLibrary(argv[2]);
    if (!library) return kHostLoadFailed;
    int status = 0;
    if (command == "process") status = processPage(library, argv + 3);
    else if (command == "close") closeEngine(library);
    std::fflush(stdout);
    FreeLibrary(library);
    return status;
}
