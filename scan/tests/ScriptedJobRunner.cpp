// The scan process with a scripted job body (ScriptedJob.h): JobRunner's server code for tests. Its
// "-RegServer" registers it as KF4Scan in the class table of the current KEYFOLD_ROOT.
#include "scan/ScanServer.h"
#include "scan/tests/ScriptedJob.h"
#include "shared/ResourceStrings.h"

int main(int argc, char** argv)
{
    // It stands in for JobRunner: the same string table.
    kf::shared::SetResourceModule("JobRunner");
    return kf::scan::runScanServer(argc, argv, &kf::scan::testing::runScriptedJob);
}
