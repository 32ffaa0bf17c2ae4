// RelayAgent: mails the files of one job file through an SMTP server.
//
//   RelayAgent <job file>
//
// Exit codes: 0 the message was sent and every file deleted; 1 an error was reported (the files stay
// unless the message was sent); 255 the job ended before its settings were loaded.
#include "agents/AgentLog.h"
#include "agents/RelayAgent/RelayJob.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "shared/ResourceStrings.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

kf::agents::RelayJob* g_job = nullptr;

extern "C" void onTerminate(int)
{
    if (g_job) g_job->terminate();
}

bool hasDisplay()
{
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// A message box where the user has a display; standard error otherwise (started from a service or a
// test, nobody could close the box).
void showBox(int& argc, char** argv, std::string_view text, std::string_view caption)
{
    if (hasDisplay()) {
        kf::ui::Application application(argc, argv);
        kf::ui::messageBox(kf::ui::Window(), text, caption, kf::ui::MB_OK);
        return;
    }
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(), static_cast<int>(text.size()), text.data());
}

} // namespace

int main(int argc, char** argv)
{
    // The link starts the agent with exactly one argument, the job file.
    if (argc != 2 || !*argv[1]) {
        showBox(argc, argv, "Job file not passed as a command parameter.", "SMTP Link Error");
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
