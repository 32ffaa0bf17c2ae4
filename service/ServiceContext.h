#pragma once
// What the parts of the device service share: the device table, this machine's identity, the event log
// and its entries.
#include "platform/service/EventLog.h"
#include "service/DeviceTable.h"

#include <atomic>
#include <string>
#include <string_view>

namespace kf::deviceservice {

// The service's name: its display name, event-log source and unit description.
constexpr const char* kServiceName = "Keyfold 4.0 Monitor";
constexpr const char* kUnitName = "keyfold4-monitor.service";

// Event-log entries.
namespace Entry {
constexpr unsigned Installed = 100, Removed = 101, NotRemoved = 102, NoControlHandler = 103, InitFailed = 104,
                   Started = 105, Unsupported = 106, Information = 107, Stopped = 108, NoDeviceNotices = 109,
                   FoundHardware = 110, NoConsoleObject = 111, NoListener = 112;
}
// The text of entry id with its one insertion string.
std::string entryText(unsigned id, std::string_view insert = {});

class ServiceContext {
public:
    explicit ServiceContext(kf::service::EventLog& log) : m_log(log) {}

    DeviceTable& table() { return m_table; }
    const HostIdentity& host() const { return m_host; }
    void setHost(HostIdentity host) { m_host = std::move(host); }
    bool isServiceMode() const { return m_serviceMode; }
    void setServiceMode(bool on) { m_serviceMode = on; m_log.setSystemLog(on); }

    // Entry id with its insertion string.
    void entry(unsigned id, std::string_view insert = {});
    // A trace (entry 107), written only while tracing is on; cut to 255 bytes.
    void trace(std::string_view text);
    // Entry 111 with text, unless the same HRESULT was the last one logged this way (hr 0: always).
    void consoleFailure(std::string_view text, HRESULT hr = 0);

private:
    kf::service::EventLog& m_log;
    DeviceTable m_table;
    HostIdentity m_host;
    bool m_serviceMode = false;
    std::atomic<HRESULT> m_lastConsoleFailure{0};
};

} // namespace kf::deviceservice
