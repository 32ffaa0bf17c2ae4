#pragma once
// CScanEngine: one local scan job's call to the scan process. Run takes a KF4Scan object of a JobRunner of
// its own from the tray's reserve (the process kept ready, or one started now), calls Scan with the job's device and event and a new status sink, and keeps the
// three results. Used by the job's scan thread only.
#include "platform/com/Unknown.h"
#include "tray/ScanJobs.h"
#include "tray/ScanProcessReserve.h"

#include <string>

namespace kf::tray {

class CScanEngine {
public:
    CScanEngine(const ScanJobRecord& job, ScanProcessReserve& scanProcesses);

    // Runs the job; returns when the scan process has answered or was lost. True when the call succeeded
    // and the job answered error code 0 (conversionError() then tells how its delivery went); false when
    // the job failed, or the scan process could not be created or called (errorCode() is then that
    // HRESULT and errorText() empty).
    bool Run();

    // The scan process answered nothing: it died (or was killed) during the call.
    bool lostScanProcess() const { return m_lostScanProcess; }
    // The scan process was lost because it stopped answering the bus and was ended; errorText() says so.
    bool scanProcessStoppedAnswering() const { return m_scanProcessStoppedAnswering; }

    // While the call runs the scan process is asked every kSignOfLifeIntervalMs whether it still answers;
    // after kSignOfLifeLimitMs without an answer it is ended.
    static constexpr int kSignOfLifeIntervalMs = 5000;
    static constexpr int kSignOfLifeLimitMs = 30000;
    DWORD conversionError() const { return m_conversionError; }
    DWORD errorCode() const { return m_errorCode; }
    const std::string& errorText() const { return m_errorText; }

private:
    ScanJobRecord m_job;
    ScanProcessReserve& m_scanProcesses;
    CLSID m_deviceClass;
    DWORD m_eventIndex;
    DWORD m_conversionError = 0;
    DWORD m_errorCode = 0;
    std::string m_errorText;
    bool m_lostScanProcess = false;
    bool m_scanProcessStoppedAnswering = false;
};

} // namespace kf::tray
