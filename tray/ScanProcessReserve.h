#pragma once
// ScanProcessReserve: the scan process kept ready for the tray's next job. Starting a scan process (program
// start, bus name, class registration) costs a few hundred milliseconds; the tray starts one when it starts
// and again after each job, holds its KF4Scan object, and hands it to the next job, so that a press waits for
// no process start. The held object keeps its process running on purpose while the tray runs; once the
// reserve lets it go (the tray ends, or dies and leaves the bus), the process ends after its idle time as
// any unused scan process does. Every scan process still runs one job only.
#include "interfaces/IKF4Scan.h"
#include "platform/com/ComPtr.h"

#include <condition_variable>
#include <mutex>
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
    // A KF4Scan object for one job, in *scan: the ready process's while it still runs; the one being started
    // once it is there; otherwise one created now. The caller's own failure to create one is returned as
    // CoCreateInstance returns it. Any thread; jobs that ask at once each get a process of their own.
    HRESULT take(ComPtr<IKF4Scan>& scan);
    // Lets the held object go (its process then ends by itself) and starts no more until open. Any thread.
    void close();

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
