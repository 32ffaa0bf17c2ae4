#pragma once
// The scan jobs of the tray handler: one record per job, kept in the list while the job's thread runs.
// The thread finds its record by its own thread id.
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "tray/HardwareTable.h"

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kf::tray {

// Job states.
constexpr DWORD kJobQueued = 0x70000;
constexpr DWORD kJobRunning = 0x70001;
constexpr DWORD kJobServing = 0x70002;
constexpr DWORD kJobFinished = 0x70003;
// Event indexes with a meaning of their own.
constexpr DWORD kEventNamed = 0xFFFE;       // the event named in eventName
constexpr DWORD kEventCalibration = 0xFFFF; // a calibration-target scan

struct ScanJobRecord {
    HardwareRecord hardware;     // copy of the device's record
    LONG peerAddress;            // host that asked for the job
    LONG deviceAddress;          // host that owns the device
    DWORD state;
    DWORD threadId;              // the job's scan thread
    DWORD eventIndex;
    char eventName[64];          // event key of the button
    HANDLE stopEvent;            // the handler's stop event
    HWND replyWindow;            // calibration-target scan: window to answer
    DWORD replyMessage;
    LONG resolution;
    LONG xSize;
    LONG ySize;
};

// The list of running jobs and their threads. Thread-safe.
class ScanJobList {
public:
    ~ScanJobList();
    // Starts body on a new thread for the record. The thread runs body only once its record (with the
    // thread's id) is in the list; when the record cannot be added the thread ends without running it.
    // Answers whether the job was started.
    bool start(ScanJobRecord record, std::function<void()> body);
    // The calling thread's record, with its state set to state; nothing when there is none.
    std::optional<ScanJobRecord> claim(DWORD threadId, DWORD state);
    // Removes the thread's record (its state set to finished first).
    void finish(DWORD threadId);
    std::size_t size() const;
    // Waits for every job thread started so far, outside the list's lock.
    void joinAll();

private:
    mutable std::mutex m_mutex;
    std::list<ScanJobRecord> m_records;
    std::vector<std::thread> m_threads;
};

} // namespace kf::tray
