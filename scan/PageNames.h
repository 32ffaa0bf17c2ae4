#pragma once
// The job's output names: the job stage of its name templates, the date stage that makes the base
// names of its pages, and the page stage that names and opens the page files of each sheet.
#include "interfaces/ScanInfo.h"
#include "platform/core/HResult.h"
#include "platform/core/Types.h"

#include <cstdint>
#include <string>

struct IKFTDevice;

namespace kf::scan {

class ScanJob;
struct JobSettings;

// Replaces the job tokens of nameTemplate in place and records the job's page-size limits from the device
// (its capability text, the minimum-page commands and the record's bed sizes). Remembers the form of the
// template with "{BatchID}" kept, so a new batch id can be drawn when a page name is taken. Throws
// HResultError with the device's failure, or E_INVALIDARG (with the job's error text saying why) for a
// template whose names would hold a character that the options page forbids in a file name (\ / : * ? "
// < > | or a control character). Answers S_OK.
HRESULT ExpandJobTokens(ScanJob& job, const JobSettings& settings, IKFTDevice* device, std::string& nameTemplate,
                        _KFSCANINFO& record);

// folderPrefix followed by the template with its date and time tokens expanded for the moment.
std::string ExpandDateTokens(const std::string& folderPrefix, const std::string& nameTemplate,
                             std::int64_t secondsSinceEpoch);
// Sets the job's base names (the page template in the job's folder, or in the temporary folder for a job
// without one; the documents' template without a folder) at the current moment. Throws HResultError when
// the temporary folder cannot be made.
void SetPageBaseNames(ScanJob& job, const JobSettings& settings);

// Puts the names of the next page into the job's page records: side 0 the front (and the back with
// duplex), 1 the front only, 2 the back only.
void ExpandPageTokens(ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record, int side);
// Names and opens the page files of the next sheet (sides as ExpandPageTokens). A taken name draws a new
// batch id (the names keep their form); a template without a batch id whose name is taken fails with
// HRESULT_FROM_WIN32(ERROR_FILE_EXISTS). Answers 0; throws HResultError.
DWORD PreparePageFiles(ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record, int side);

} // namespace kf::scan
