#pragma once
// The scan job driver's steps: set-up, device preparation, the choice between a driver interface and the
// device object, the error handler and the end of the job. RunScanJob runs them with the system's clock,
// free space and device classes; tests inject their own.
#include "scan/JobClock.h"
#include "scan/JobDevice.h"
#include "scan/JobSupport.h"
#include "scan/ScanJob.h"

#include <functional>

namespace kf::scan {

// Creates the scanner's device object of a class.
using DeviceFactory = std::function<HRESULT(const GUID& deviceClass, ComPtr<IKFTDevice>& device)>;

struct DriverServices {
    JobClock* clock = nullptr;        // null: the system clock
    FreeSpaceSource freeSpace;        // empty: the file system's answer
    DeviceFactory createDevice;       // empty: the class table, any context
};

class ScanDriver {
public:
    ScanDriver(ScanJob& job, DriverServices services);
    // Runs the job to its end; every failure ends up in the job's status and error text.
    void run();

    // For tests: the state the job ended with.
    const JobDevice& jobDevice() const { return m_jobDevice; }

private:
    void resetJob();
    void acquire();
    void openDevice();
    void readDeviceSettings();
    void prepareRecord();
    void checkDiskSpace();
    void beginJob(bool viaDriverInterface);
    void runDriverInterface();
    // False when the job ends without scanning (VirtualReScan refused the scanner).
    bool prepareDevice();
    void saveHardwareFeature();
    void prepareEdgeCleanup();
    bool qualifiesForDirectPages();
    void handleError(HRESULT error);
    void endJob();

    LONG command(DWORD code, _KFSCANINFO* record);

    ScanJob& m_job;
    DriverServices m_services;
    JobClock& m_clock;
    JobDevice m_jobDevice;
    HRESULT m_abandoningError = S_OK;
};

// Runs the job with the services given.
void RunScanJob(ScanJob& job, DriverServices services);

} // namespace kf::scan
