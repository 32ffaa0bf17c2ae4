// TransferAgent: uploads the files of one job file to an FTP, FTPS or SFTP server.
//
//   TransferAgent <job file>
//
// Exit codes: 0 every file sent and deleted; 1 an error was reported and every file was kept;
// 255 the job ended before any session was tried (no job file, unreadable job file or settings, no protocol).
#include "agents/AgentLog.h"
#include "agents/TransferAgent/TransferJob.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"
#include "shared/ResourceStrings.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

kf::agents::TransferJob* g_job = nullptr;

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
    // Everything after the program name is the job file path.
    std::string jobFile;
    for (int i = 1; i < argc; ++i) jobFile += (i > 1 ? " " : "") + std::string(argv[i]);
    if (jobFile.empty()) {
        showBox(argc, argv, "Job file not passed as a command parameter.", "FTP Link Error");
        return kf::agents::kExitEndedEarly;
    }

    kf::shared::SetResourceModule("TransferAgent");
    kf::agents::AgentLog log(kf::agents::AgentVariant::Transfer);
    log.setMessageBox([&](std::string_view text, std::string_view caption) { showBox(argc, argv, text, caption); });
    log.StartAgentLog(kf::shared::LoadResourceString(1000), jobFile);

    kf::agents::TransferJob job(log);
    g_job = &job;
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
    const int code = job.run(jobFile);
    g_job = nullptr;
    return code;
}
