/*
 * Points a test at its own print server and looks at what that server did with a job.
 * usePrivateCups or hasPrivateCups has to run before the job helpers, because these talk to
 * CUPS_HTTP_DEFAULT, which is whatever server libcups is set to at that moment. States and
 * attributes are asked of the server, while spooled documents and finished PDFs are found as files
 * in its folder.
 */
#include "platform/print/testing/PrivateCups.h"

#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/CtestRun.h"

#include <cups/cups.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace kf::testing {

namespace {

std::string privateCupsSocket() { return (privateCupsFolder() / "cups.sock").string(); }

} // namespace

std::filesystem::path privateCupsFolder()
{
    return kf::testing::ctestRunFolder(KF_CUPS_DIR);
}

bool usePrivateCups()
{
    const std::string socket = privateCupsSocket();
    ::setenv("CUPS_SERVER", socket.c_str(), 1);
    // libcups may have read CUPS_SERVER already and would then miss the new value, so the server
    // is set directly as well. libcups keeps this setting per thread.
    cupsSetServer(socket.c_str());
    std::error_code error;
    return std::filesystem::is_socket(socket, error);
}

bool hasPrivateCups()
{
    const char* server = std::getenv("CUPS_SERVER");
    if (!server) return false;
    const std::string_view named = server;
    // Any other server ends the check before a setting is changed, which keeps the tests from
    // printing to a real queue.
    if (named != KF_CUPS_SOCKET && named != privateCupsSocket()) return false;
    usePrivateCups();
    return true;
}

bool hasPdfOutput()
{
    // The entry pdf-output is a marker: only its presence counts, not its content.
    return hasPrivateCups() && std::filesystem::exists(privateCupsFolder() / "pdf-output");
}

std::vector<std::filesystem::path> spooledDocuments(int jobId)
{
    // The server spools document n of job id as "d<id, 5 digits>-<n, 3 digits>".
    char prefix[16];
    // Job 7 gives "d00007-". The dash ends the number, so job 12345 does not pick up
    // "d123456-001".
    std::snprintf(prefix, sizeof prefix, "d%05d-", jobId);
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error argument, a spool folder that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(privateCupsFolder() / "spool", error))
        if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
    // A folder is read in no particular order. The zero-padded document numbers make the order of
    // names the order of documents.
    std::sort(files.begin(), files.end());
    return files;
}

std::string jobState(int jobId)
{
    cups_job_t* jobs = nullptr;
    // No queue name and a 0 for "my jobs" ask for the jobs of every queue and user, and the last
    // argument includes finished ones. Without it, a completed job would look unknown.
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

std::optional<std::string> jobAttribute(int jobId, const std::string& name)
{
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    // The server shows a job's private values (its name, its fax number) only to the job's owner.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    // cupsDoRequest frees the request even when it fails, so only the answer is left to delete.
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::optional<std::string> value;
    // Status codes up to this one mean success. Only the first value is read, and an attribute
    // that is not text gives nothing, as ippGetString answers null for it.
    if (answer && ippGetStatusCode(answer) <= IPP_STATUS_OK_CONFLICTING)
        if (ipp_attribute_t* attribute = ippFindAttribute(answer, name.c_str(), IPP_TAG_ZERO))
            if (const char* text = ippGetString(attribute, 0, nullptr)) value = text;
    ippDelete(answer);
    return value;
}

int newestJob(const std::string& queue)
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    // The server numbers its jobs upwards, so the highest id is the newest job.
    int newest = 0;
    for (int i = 0; i < count; ++i) newest = std::max(newest, jobs[i].id);
    cupsFreeJobs(count, jobs);
    return newest;
}

std::string describeJob(int jobId)
{
    std::string text = "job " + std::to_string(jobId) + ": ";
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::string printer;
    // The last error is read at once, before another call to the server can replace it.
    if (!answer || ippGetStatusCode(answer) > IPP_STATUS_OK_CONFLICTING) {
        text += std::string("unknown to the server (") + cupsLastErrorString() + ")";
    } else {
        const std::string state = jobState(jobId);
        text += state.empty() ? "no state" : state;
        text += " (";
        if (ipp_attribute_t* reasons = ippFindAttribute(answer, "job-state-reasons", IPP_TAG_KEYWORD))
            for (int i = 0; i < ippGetCount(reasons); ++i) text += (i ? ", " : "") + std::string(ippGetString(reasons, i, nullptr));
        text += ")";
        if (ipp_attribute_t* message = ippFindAttribute(answer, "job-printer-state-message", IPP_TAG_TEXT))
            text += ", '" + std::string(ippGetString(message, 0, nullptr)) + "'";
        if (ipp_attribute_t* queue = ippFindAttribute(answer, "job-printer-uri", IPP_TAG_URI)) {
            const std::string queueUri = ippGetString(queue, 0, nullptr);
            // The queue name is what follows the last slash: ".../printers/KF-PDF" gives "KF-PDF".
            // It stays empty when the job is unknown, and the printer part below is then skipped.
            printer = queueUri.substr(queueUri.rfind('/') + 1);
        }
    }
    ippDelete(answer);
    if (!printer.empty()) {
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr);
        text += "; printer " + printer + ": ";
        if (!dest) {
            text += "not found";
        } else {
            const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
            const char* reasons = cupsGetOption("printer-state-reasons", dest->num_options, dest->options);
            // The state arrives as the IPP number in text form: 3 is idle, 4 is processing, and
            // other values are shown as stopped.
            text += std::string(state ? (std::string_view(state) == "3" ? "idle" : std::string_view(state) == "4" ? "processing" : "stopped") : "no state");
            if (reasons) text += " (" + std::string(reasons) + ")";
            cupsFreeDests(1, dest);
        }
    }
    std::size_t pdfs = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(privateCupsFolder() / "pdf", error)) {
        (void)entry;
        ++pdfs;
    }
    return text + "; " + std::to_string(pdfs) + " file(s) in the pdf folder";
}

std::filesystem::path waitForPdf(int jobId, int timeoutSeconds)
{
    // The text before the number keeps jobs apart: "-job_7.pdf" does not match the file of job 17,
    // "-job_17.pdf".
    const std::string suffix = "-job_" + std::to_string(jobId) + ".pdf";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string state = jobState(jobId);
        // A job that ended this way will write no file, so waiting for the deadline would be
        // wasted.
        if (state == "canceled" || state == "aborted") return {};
        // The folder is searched only after the job has completed, so that a file still being
        // written is not handed out. If the file is not there yet, the loop tries again until the
        // deadline.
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
