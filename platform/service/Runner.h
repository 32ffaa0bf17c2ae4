#pragma once
// The daemon's run: stop signals, the service manager's notifications and the record of the running
// service that tools read.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kf::service {

// Turns SIGTERM and SIGINT into a call of onStop (with the signal number) on a thread of its own, for
// as long as the object lives. Construct it in main before any other thread starts: the two signals are
// blocked in the calling thread and so in every thread started after it.
class StopSignals {
public:
    explicit StopSignals(std::function<void(int signal)> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Tells the service manager (systemd, through NOTIFY_SOCKET) that start-up is done, or that the stop
// has begun. Without NOTIFY_SOCKET (not started by systemd) nothing happens; answers whether it was told.
bool notifyReady();
bool notifyStopping();

// The record of a running service: its unit, process and start time.
struct RunningService {
    std::string unitName;
    int pid = 0;
    std::uint64_t startTime = 0;  // as kf::core::processStartTime gives it
};
// Publishes this process as the running unitName (a file in the user's temporary folder), until the
// returned object goes. Throws HResultError when the record cannot be written.
class ServiceRecord {
public:
    explicit ServiceRecord(std::string unitName);
    ~ServiceRecord();
    ServiceRecord(const ServiceRecord&) = delete;
    ServiceRecord& operator=(const ServiceRecord&) = delete;

private:
    std::string m_path;
};
// The running service of unitName, when its process still runs; nothing otherwise.
std::optional<RunningService> runningService(const std::string& unitName);

} // namespace kf::service
