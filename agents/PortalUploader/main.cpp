// PortalUploader: uploads the files of one job file into a SharePoint document library.
//
//   PortalUploader <job file>
//
// The job's outcome is in the link log ("Sharepoint Link"); the exit code is 0 when every file was
// uploaded, else 1.
#include "agents/PortalUploader/PortalUploaderJob.h"
#include "shared/LinkLog.h"
#include "shared/ResourceStrings.h"

#include <string>

int main(int argc, char** argv)
{
    kf::shared::SetResourceModule("PortalUploader");
    // The job file is the one argument; without it the job ends with its status (no job file).
    const std::string jobFile = argc > 1 ? argv[1] : "";
    kf::agents::LinkLog log;
    kf::agents::PortalUploaderJob job(log);
    return job.run(jobFile) == kf::agents::kPortalDone ? 0 : 1;
}
