// RelayAgent: mails the files of one job file through an SMTP server.
//
//   RelayAgent <job file>
//
// Exit codes: 0 the message was sent and every file deleted; 1 an error was reported (the files stay
// unless the message was sent); 255 the job ended before its settings were loaded.
#include "agents/AgentBox.h"
#include "agents/AgentLog.h"
#include "agents/RelayAgent/RelayJob.h"
#include "shared/ResourceStrings.h"

#include <csignal>
#include <string>

namespace {

kf::agents::RelayJob* g_job = nullptr;

extern "C" void onTerminate(int)
{
    if (g_job) g_job->terminate();
}

} // namespace

int main(int argc, char** argv)
{
    // The link starts the agent with exactly one argument, the job file.
    if (argc != 2 || !*argv[1]) {
        kf::agents::showAgentBox(argc, argv, "Job file not passed as a command parameter.", "SMTP Link Error");
        return kf::agents::kRelayExitEndedEarly;
    }
    const std::string jobFile = argv[1];

    kf::shared::SetResourceModule("RelayAgent");
    kf::agents::AgentLog log(kf::agents::AgentVariant::Relay);
    log.StartAgentLog(kf::shared::LoadResourceString(1000), jobFile);

    kf::agents::RelayJob job(log);
    g_job = &job;
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
    const int code = job.run(jobFile);
    g_job = nullptr;
    return code;
}
