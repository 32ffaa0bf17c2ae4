#pragma once
// The scan job as the TWAIN connection sees it: the job driver's start of a TWAIN scan, the site that
// wraps the job, its device and settings for the connection and the page transfer, and the status a
// TWAIN condition code gives the job.
#include "scan/JobDevice.h"
#include "scan/JobSupport.h"
#include "scan/ScanJob.h"
#include "scan/TwainJobSite.h"

namespace kf::scan {

class JobTwainSite final : public TwainJobSite {
public:
    JobTwainSite(ScanJob& job, JobDevice& jobDevice, FreeSpaceSource freeSpace = systemFreeSpace());

    HRESULT deviceNameText(std::string& names, std::string& selected) override;
    bool isMultiUnit() override { return m_jobDevice.isMultiUnit; }
    bool shouldAbandon() override;
    bool isAbandoned() override { return m_job.isAbandoned; }
    void abandon() override { m_job.isAbandoned = true; }
    void setConditionCode(TW_UINT16 code) override { m_job.twainConditionCode = code; }
    void setTwainWindow(HWND window) override { m_job.twainWindow = window; }
    bool hasTempSpace() override;
    bool ensureWorker() override;
    bool instantDeliveryGuarded() override;
    void clearInstantDelivery() override;
    bool multiPageFormat() override;
    std::uint64_t availableMemory() override;
    bool askCancelWholeJob(HWND owner) override;
    void showLowDisk() override;
    bool queueSingle(const TwainPage& page) override;
    bool queuePair(const TwainPage& front, const TwainPage& back) override;

private:
    // Gives the page file its final name, normalises it and fills entry; false (nothing left under the
    // final name) when the page cannot be named or its bitmap is refused. The page counter advances.
    bool namePage(const TwainPage& page, bool pair, bool front, PageQueueEntry& entry, std::string& finalName);
    void append(std::vector<PageQueueEntry> entries);

    ScanJob& m_job;
    JobDevice& m_jobDevice;
    FreeSpaceSource m_freeSpace;
};

// The job's start of a TWAIN scan: busy events, then the connection through the manager when the
// configuration's DataType is exactly TWAIN (other driver interfaces: E_NOTIMPL, nothing loaded).
HRESULT StartTwainScan(ScanJob& job, JobDevice& jobDevice, const FreeSpaceSource& freeSpace = systemFreeSpace());

// The job status of a TWAIN condition code; 0 leaves the status as it is.
DWORD StatusOfTwainCondition(DWORD conditionCode);

} // namespace kf::scan
