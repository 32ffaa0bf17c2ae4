// The scan process with a scripted job body (ScriptedJob.h): JobRunner's server code for tests. Its
// "-RegServer" registers it as KF4Scan in the class table of the current KEYFOLD_ROOT. Each start as a
// server adds a line with its pid to "scan-process-starts" in KEYFOLD_ROOT, so that tests can count the
// scan processes a caller started.
#include "platform/core/SpecialFolders.h"
#include "scan/ScanServer.h"
#include "scan/tests/ScriptedJob.h"
#include "shared/ResourceStrings.h"

#include <unistd.h>

#include <fstream>
#include <string_view>

namespace {

void recordServerStart(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-Embedding") {
            // One short appending write per process, so lines of processes starting together never mix.
            std::ofstream(kf::core::keyfoldRoot() / "scan-process-starts", std::ios::app) << (std::to_string(::getpid()) + "\n") << std::flush;
            return;
        }
}

} // namespace

int main(int argc, char** argv)
{
    recordServerStart(argc, argv);
    // It stands in for JobRunner: the same string table.
    kf::shared::SetResourceModule("JobRunner");
    return kf::scan::runScanServer(argc, argv, &kf::scan::testing::runScriptedJob);
}
