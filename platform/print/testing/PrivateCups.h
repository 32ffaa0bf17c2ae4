#pragma once
// Test support: the private cupsd of the cups_server ctest fixture. Tests that print start with
//     if (!kf::testing::hasPrivateCups()) GTEST_SKIP() << "needs the cups_server fixture (run through ctest)";
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kf::testing {

// Whether the test runs on the fixture's server: CUPS_SERVER names the socket the fixture's test properties
// set (KF_CUPS_SOCKET, where a server started outside ctest listens) or this run's socket; never the machine's
// own print server. When it does, CUPS_SERVER is pointed at this run's server (usePrivateCups()).
bool hasPrivateCups();
// The folder of this run's server: under ctest "run-<ctest pid>" below the fixture's folder, as the
// cups-fixture script makes it, so that two runs on one build never share a server; else that folder itself.
std::filesystem::path privateCupsFolder();
// Points CUPS_SERVER (for libcups in this process and every program it starts later) at the socket of this
// run's server, for a test that ctest runs without the fixture's environment; whether a server listens there.
bool usePrivateCups();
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
