// TransferAgent: uploads the files of one job file to an FTP, FTPS or SFTP server.
//
//   TransferAgent <job file>
//
// Exit codes: 0 every file sent and deleted; 1 an error was reported and every file was kept;
// 255 the job ended before any session was tried (no job file, unreadable job file or settings, no protocol).
#include "agents/AgentBox.h"
#include "agents/AgentLog.h"
#include "agents/TransferAgent/TransferJob.h"
#include "shared/ResourceStrings.h"

#include <csignal>
#include <string>

namespace {

kf::agents::TransferJob* g_job = nullptr;

extern "C" void onTerminate(int)
{
    if (g_job) g_job->terminate();
}

} // namespace

int main(int argc, char** argv)
{
    // Everything after the program name is the job file path.
    std::string jobFile;
    for (int i = 1; i < argc; ++i) jobFile += (i > 1 ? " " : "") + std::string(argv[i]);
    if (jobFile.empty()) {
        kf::agents::showAgentBox(argc, argv, "Job file not passed as a command parameter.", "FTP Link Error");
        return kf::agents::kExitEndedEarly;
    }

    kf::shared::SetResourceModule("TransferAgent");
    kf::agents::AgentLog log(kf::agents::AgentVariant::Transfer);
    log.setMessageBox([&](std::string_view text, std::string_view caption) { kf::agents::showAgentBox(argc, argv, text, caption); });
    log.StartAgentLog(kf::shared::LoadResourceString(1000), jobFile);

    kf::agents::TransferJob job(log);
    g_job = &job;
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
    const int code = job.run(jobFile);
    g_job = nullptr;
    return code;
}
