#include "platform/print/testing/PrivateCups.h"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace kf::testing {

bool hasPrivateCups()
{
    const char* server = std::getenv("CUPS_SERVER");
    return server && std::string_view(server) == KF_CUPS_SOCKET;
}

std::filesystem::path privateCupsFolder()
{
    return std::filesystem::path(KF_CUPS_SOCKET).parent_path();
}

bool hasPdfOutput()
{
    return hasPrivateCups() && std::filesystem::exists(privateCupsFolder() / "pdf-output");
}

std::vector<std::filesystem::path> spooledDocuments(int jobId)
{
    // The server spools document n of job id as "d<id, 5 digits>-<n, 3 digits>".
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "d%05d-", jobId);
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(privateCupsFolder() / "spool", error))
        if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string jobState(int jobId)
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    std::string state;
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id != jobId) continue;
        switch (jobs[i].state) {
        case IPP_JSTATE_PENDING: state = "pending"; break;
        case IPP_JSTATE_HELD: state = "held"; break;
        case IPP_JSTATE_PROCESSING: state = "processing"; break;
        case IPP_JSTATE_STOPPED: state = "stopped"; break;
        case IPP_JSTATE_CANCELED: state = "canceled"; break;
        case IPP_JSTATE_ABORTED: state = "aborted"; break;
        case IPP_JSTATE_COMPLETED: state = "completed"; break;
        }
    }
    cupsFreeJobs(count, jobs);
    return state;
}

std::filesystem::path waitForPdf(int jobId, int timeoutSeconds)
{
    // Ghostscript behind cups-pdf takes seconds per job on a loaded machine; the wait ends as soon as the
    // job is complete and its file is there.
    const std::string suffix = "-job_" + std::to_string(jobId) + ".pdf";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string state = jobState(jobId);
        if (state == "canceled" || state == "aborted") return {};
        if (state == "completed") {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(privateCupsFolder() / "pdf", error)) {
                const std::string name = entry.path().filename().string();
                if (name.size() > suffix.size() && name.ends_with(suffix)) return entry.path();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

} // namespace kf::testing
