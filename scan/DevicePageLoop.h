#pragma once
// The device-object page loop: acquires the pages of a job through the scanner's device object, from the
// paper check through every side of every sheet to the end of acquisition, writing each side to its
// page file and queueing each sheet on the job's page queue.
#include "interfaces/ScanInfo.h"
#include "scan/DeviceScanSupport.h"
#include "scan/JobSupport.h"

#include <cstdint>
#include <string>

struct IKFTDevice;

namespace kf::scan {

class ScanJob;
struct JobSettings;

// Runs acquisition for a job whose settings are read, whose record is prepared (PrepareScanParameters),
// whose name templates are expanded (ExpandJobTokens) and whose device job has begun. Returns when
// acquisition has ended (the end-job command sent); the caller goes on with the end of the job. Raises
// HResultError for every failure that ends the job (the job's status and error text are set where the
// failure names them), and the device error handler's choices (0xC0333333 to deliver what was scanned).
// job.pageInProgress tells the caller's error handling whether a page is still open on the device.
// freeSpace answers the temporary folder's free bytes for the disk checks between blocks and sheets.
void RunDevicePageLoop(ScanJob& job, JobSettings& settings, IKFTDevice* device, _KFSCANINFO& record,
                       const AcquisitionClock& clock = systemClock(), const FreeSpaceSource& freeSpace = systemFreeSpace());

// The transfer block size B for a record: WidthBytes × (Lines / 6), or WidthBytes when that exceeds
// 5242879, or 65000 for compressed pages; never less than one line. The buffer holds 1.5 × B.
std::int64_t TransferBlockSize(const _KFSCANINFO& record, int compressionMode);

// Prepares the first sheet's page files and makes the job's busy event and its named twin (once per job).
// A page worker start is a later step. Answers S_OK, E_OUTOFMEMORY when the names cannot be made, or the
// page files' failure; raises E_INVALIDARG when the front page is still open.
HRESULT StartPageWorker(ScanJob& job, const JobSettings& settings, const _KFSCANINFO& record,
                        const std::string& eventDisplayName);

} // namespace kf::scan
