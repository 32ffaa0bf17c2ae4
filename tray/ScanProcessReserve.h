#pragma once
// ScanProcessReserve: the scan process kept ready for the tray's next job. Starting a scan process (program
// start, bus name, class registration) costs a few hundred milliseconds; the tray starts one when it starts
// and again after each job, holds its KF4Scan object, and hands it to the next job, so that a press waits for
// no process start. The held object keeps its process running on purpose while the tray runs; once the
// reserve lets it go (the tray ends, or dies and leaves the bus), the process ends at once, as a scan
// process does whose job has been released. Every scan process still runs one job only.
#include "interfaces/IKF4Scan.h"
#include "platform/com/ComPtr.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kf::tray {

class ScanProcessReserve {
public:
    ScanProcessReserve() = default;
    // Lets the held object go and waits for a start under way.
    ~ScanProcessReserve();
    ScanProcessReserve(const ScanProcessReserve&) = delete;
    ScanProcessReserve& operator=(const ScanProcessReserve&) = delete;

    // Opens the reserve (again, after close) and starts a scan process in the background. Any thread.
    void open();
    // Starts a scan process in the background when none is ready or starting, unless closed. Any thread.
    void replenish();
    // A KF4Scan object for one job, in *scan: the ready process's when it answers a call within
    // kLivenessMs; the one being started once it is there, waited for up to kStartWaitMs; otherwise one
    // created now (within the activation's own bound). A ready process that does not answer is ended. On
    // failure the creation's HRESULT is returned and *failure (when not null) says that the scan program did
    // not answer or could not start. Any thread; jobs that ask at once each get a process of their own.
    HRESULT take(ComPtr<IKF4Scan>& scan, std::string* failure = nullptr);
    // Lets the held object go (its process then ends by itself) and starts no more until open. Any thread.
    void close();

    // How long a ready process has to answer before it counts as stuck, and how long a job waits for a start
    // under way before it starts a process of its own.
    static constexpr int kLivenessMs = 2000;
    static constexpr int kStartWaitMs = 5000;

private:
    void startLocked();
    void prepare();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    ComPtr<IKF4Scan> m_ready;
    bool m_starting = false;
    bool m_closed = true;
    std::thread m_starter;
};

} // namespace kf::tray
