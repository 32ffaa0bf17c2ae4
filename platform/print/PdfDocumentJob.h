#pragma once
// A PDF document printed as it is: the file goes to the print server as application/pdf, whose own
// filters render its pages, in a job of its own.
#include "platform/print/PrintJob.h"

#include <filesystem>
#include <string>

namespace kf::print {

// Whether file begins as a PDF document does ("%PDF-"); false when it cannot be read.
bool isPdfDocument(const std::filesystem::path& file);

// Sends the PDF file to queue as one job with the given title and options (copies, collation and scaling
// are the caller's to set). Answers the job id once the server accepted the whole document. Throws
// HResultError E_FAIL (any job made is cancelled) when the file cannot be read, the queue refuses the job
// or the document does not arrive whole.
int printPdfDocument(const std::string& queue, const std::string& title, const std::filesystem::path& file,
                     const JobOptions& options);

} // namespace kf::print
