#pragma once
// How a job's failures become the status Scan answers: the driver's error handler for an HRESULT that ends
// acquisition, and the settling of the status of a job that ended without a page worker.
#include "interfaces/IKFTDevice.h"
#include "platform/core/Types.h"
#include "scan/ScanJob.h"

namespace kf::scan {

// Device and job statuses the driver sets or tests.
namespace JobStatus {
constexpr DWORD Failed = 0xC0000000;
constexpr DWORD NoPaper = 0xC0000001;
constexpr DWORD PaperJam = 0xC0000005;
constexpr DWORD LidOpen = 0xC0000006;
constexpr DWORD NotFound = 0xC0000007;
constexpr DWORD Locked = 0xC0000008;
constexpr DWORD InternalFault = 0xC000000A;
constexpr DWORD PleaseUnlock = 0xC000000B;
constexpr DWORD Cancelled = 0xC0000014;
constexpr DWORD NoDocumentInTime = 0xC0000016;
constexpr DWORD DriverNotLoaded = 0xC0000017;
constexpr DWORD NothingTransferred = 0xC0000018;
constexpr DWORD NoInterface = 0xC000001A;
constexpr DWORD FeederNeedsCleaning = 0xC000001B;
constexpr DWORD DoubleFeed = 0xC000001D;
constexpr DWORD LowDisk = 0xC000001E;
constexpr DWORD VrsBusy = 0xC000001F;
constexpr DWORD ContinuePastProblem = 0xC0333333; // the user continued past a device problem
constexpr HRESULT PageTransferPending = static_cast<HRESULT>(0x80210008);
} // namespace JobStatus

// Applies an error that ended acquisition to the job: E_PENDING and E_FAIL ask the device (may be null)
// for the status, any other error appends its system text and maps into the status. E_OUTOFMEMORY is the
// full disk's status (LowDisk) only when a space check set that status before it threw. Sets or clears the
// abandon flag. Answers whether the device must get an end of page and an end of job.
bool ApplyJobError(ScanJob& job, HRESULT error, IKFTDevice* device);

// The status of a job that ended with no page worker. abandoningError is the error that set the abandon
// flag (S_OK when none did): such a job keeps that error's code instead of ending as a success.
void SettleWithoutWorker(ScanJob& job, HRESULT abandoningError);

} // namespace kf::scan
