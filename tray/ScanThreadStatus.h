#pragma once
// The status line that ends a local scan job: which kind, display time and text a job's outcome gets.
// Two tables: one for a job that answered error code 0 (by its conversion error), one for a job that failed
// (by its error code, or by the HRESULT of a scan process that could not be created or called).
#include "platform/core/Format.h"
#include "platform/core/Types.h"
#include "shared/JobFolder.h"

#include <optional>
#include <string>
#include <vector>

namespace kf::tray {

// One status line: a string of the tray's table with inserts, or a finished text (stringId 0).
struct JobStatus {
    DWORD type = 0;
    DWORD time = 0;
    unsigned stringId = 0;
    std::string text;
    std::vector<kf::core::FormatArg> inserts;
};

// The line for a job whose error code is 0, by its conversion error.
JobStatus statusAfterSuccess(DWORD conversionError, const std::string& shortName);
// The second line of a job that answered error code 0 but did not deliver (conversion error not 0) and
// says in its error text where the documents it kept are; nothing otherwise.
std::optional<JobStatus> statusOfKeptDocuments(DWORD conversionError, const std::string& errorText, const std::string& shortName);
// The lines that say how many pages of scan jobs whose process died were saved where, and how many sheets
// are to be scanned again: one per job that had a page or a sheet to tell of.
std::vector<JobStatus> statusOfRecoveredJobs(const std::vector<kf::shared::RecoveredJob>& recovered);
// The line for a failed job: error code (or HRESULT) E and the job's error text T.
JobStatus statusAfterFailure(DWORD errorCode, const std::string& errorText, const std::string& shortName);

// Shows the line at once (CExeModule::AddStatusNow); answers its message number, 0 when it was not queued.
// A finished text is an insert, never a format: a job's text with "%" in it shows as it stands.
DWORD postJobStatus(const JobStatus& status);

// Whether the tray's string table has a non-empty text for id (LoadResourceString answers "NULL" for a
// missing one, which would count as a text).
bool hasResourceString(unsigned id);

} // namespace kf::tray
