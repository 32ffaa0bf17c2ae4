#pragma once
// Test support: the private cupsd of the cups_server ctest fixture. Tests that print start with
//     if (!kf::testing::hasPrivateCups()) GTEST_SKIP() << "needs the cups_server fixture (run through ctest)";
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kf::testing {

// Whether CUPS_SERVER names the fixture's socket (never the machine's own print server).
bool hasPrivateCups();
// The fixture's folder.
std::filesystem::path privateCupsFolder();
// Whether the fixture's cups-pdf writes PDF files (the server runs as root in its own mount namespace).
bool hasPdfOutput();
// The PDF cups-pdf wrote for a job ("...-job_<id>.pdf"), once it is complete; empty when the job is
// cancelled or aborted, or none arrives within timeoutSeconds. The wait follows the job's own state:
// Ghostscript behind cups-pdf took 90 s for a six-page job at a load of 25 on 8 cores, so the bound stays far
// above that. A test that gets nothing prints describeJob(jobId).
std::filesystem::path waitForPdf(int jobId, int timeoutSeconds = 480);
// What the server says of a job and its printer, for a failure message: "job 7: processing
// (job-printing); printer KF-PDF: processing, 'Rendering page 2'; 1 file in the pdf folder".
std::string describeJob(int jobId);
// The files the print server holds for a job that has not printed yet (its documents as sent), in order.
std::vector<std::filesystem::path> spooledDocuments(int jobId);
// The state of a job: "pending", "held", "processing", "stopped", "canceled", "aborted", "completed",
// or "" when the server does not know it.
std::string jobState(int jobId);

// The text value of a job's attribute as the server keeps it (an option the job was sent with), or nothing
// when the server knows no such job or attribute.
std::optional<std::string> jobAttribute(int jobId, const std::string& name);
// The id of the newest job on a queue, whatever its state; 0 when the queue has had none.
int newestJob(const std::string& queue);

} // namespace kf::testing
