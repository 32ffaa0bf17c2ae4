/*
 * Keeps the tray program alive while something holds a lock on it, hands work from other threads
 * to the main thread, and writes the status texts and the log. Lock and Unlock move a count; when
 * it falls to zero the monitor thread is woken, and after a quiet period it posts WM_QUIT to the
 * main thread. QueueJob stores an item and posts its serial, with which the main thread calls
 * ProcessJob. The main thread id must therefore be set before jobs are queued or the monitor
 * starts. The free functions reach the newest module through one atomic pointer.
 */
#include "tray/ExeModule.h"

#include "interfaces/TrayMessages.h"
#include "platform/core/Locale.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Time.h"
#include "platform/registry/Registry.h"
#include "platform/shell/DefaultHandler.h"
#include "shared/ResourceStrings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kf::tray {

namespace {

std::atomic<CExeModule*> g_module{nullptr};

constexpr const char* kLogKey = "software\\trevalon\\keyfold 4.0\\TrayWatch";

} // namespace

TrayLogSettings readTrayLogSettings()
{
    TrayLogSettings settings;
    try {
        const auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kLogKey);
        if (key) {
            // A value that is not a DWORD is passed over, so the default stands. For LogSize, 10
            // keeps the 2097152 default and 11 is taken.
            if (const auto value = key->readValue("LogEnabled"); value && value->dword())
                settings.enabled = *value->dword() != 0;
            if (const auto value = key->readValue("LogSize"); value && value->dword() && *value->dword() > 10)
                settings.sizeLimit = *value->dword();
            if (const auto value = key->readValue("LogFile"); value && value->text()) {
                const std::filesystem::path path(value->text()->substr(0, 260));
                // A relative path is dropped; the path then stays empty and the fallback below
                // fills it.
                if (path.is_absolute()) settings.path = path;
            }
        }
    } catch (...) {
        // Values read before the failure stay in settings; only the remaining ones keep their
        // defaults.
        kf::core::logWarning("TrayWatch: the log settings cannot be read; defaults are used");
    }
    if (settings.path.empty()) {
        try {
            settings.path = kf::core::folderPath(kf::core::Folder::Logs) / "TrayWatch.log";
        } catch (...) {
        }
    }
    return settings;
}

CExeModule::CExeModule() : m_metric(kf::core::currentLocale().isMetric)
{
    // Manual reset and signalled from the start, so it stays signalled for every waiter until the
    // handle is closed.
    m_activeEvent = CreateSecureEvent(EVENT_ALL_ACCESS, TRUE, TRUE, "KF4Active");
    g_module = this;
}

CExeModule::~CExeModule()
{
    // Runs first, while Module() can still answer this object.
    CloseDevices();
    if (m_monitor.joinable()) {
        // The flag is set before the event, so the woken monitor sees it and ends without posting
        // WM_QUIT. The join is required: destroying a joinable std::thread terminates the program.
        m_stopMonitor = true;
        SetEvent(m_shutdownEvent);
        m_monitor.join();
    }
    if (m_activeEvent) CloseHandle(m_activeEvent);
    CExeModule* self = this;
    // Clears the pointer only if it still names this object; destroying an older module leaves a
    // newer one in place.
    g_module.compare_exchange_strong(self, nullptr);
}

LONG CExeModule::Lock() { return ++m_lockCount; }

LONG CExeModule::Unlock()
{
    const LONG count = --m_lockCount;
    if (count == 0) {
        // Marked before the event is set: if the monitor's wait times out between the two steps,
        // it sees the activity and waits again instead of quitting.
        m_activity = true;
        if (const HANDLE event = m_shutdownEvent.load()) SetEvent(event);
    }
    return count;
}

bool CExeModule::StartMonitor()
{
    const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!event) return false;
    // Stored before the thread starts, so an Unlock from here on can wake it. A count that reached
    // zero earlier wakes nothing. The thread gets the handle by value because it clears the member
    // itself at its end.
    m_shutdownEvent = event;
    m_monitor = std::thread([this, event] { monitor(event); });
    return true;
}

void CExeModule::monitor(HANDLE shutdownEvent)
{
    const HANDLE active = CreateSecureEvent(EVENT_ALL_ACCESS, FALSE, FALSE, "TRAYWATCH_IS_ACTIVE");
    for (;;) {
        WaitForSingleObject(shutdownEvent, INFINITE);
        if (m_stopMonitor) break;
        // Each further signal restarts the idle period. With releases to zero at 0 ms and 1000 ms,
        // the earliest quit is at about 2200 ms. If a lock is held when the wait times out, the
        // outer loop sleeps until the count next reaches zero.
        do {
            m_activity = false;
        } while (WaitForSingleObject(shutdownEvent, kIdleMs) == WAIT_OBJECT_0 && !m_stopMonitor);
        if (m_stopMonitor || (!m_activity && m_lockCount == 0)) break;
    }
    if (active) CloseHandle(active);
    // Cleared before the handle is closed, so a later Unlock finds zero and signals nothing.
    m_shutdownEvent = 0;
    CloseHandle(shutdownEvent);
    if (!m_stopMonitor) PostThreadMessage(m_mainThreadId, WM_QUIT, 0, 0);
}

DWORD CExeModule::QueueJob(const JobItem& item)
{
    DWORD serial = 0;
    {
        std::lock_guard lock(m_jobLock);
        serial = ++m_jobSerial;
        // Stored before the message is posted, so the main thread finds the item however soon it
        // handles the serial.
        m_jobs.emplace(serial, item);
    }
    PostThreadMessage(m_mainThreadId, WM_PROCESSJOB, serial, 0);
    return serial;
}

void CExeModule::ProcessJob(DWORD serial)
{
    JobItem item;
    {
        std::lock_guard lock(m_jobLock);
        const auto it = m_jobs.find(serial);
        if (it == m_jobs.end()) return;
        // Taken out under the lock but run after it is released: m_jobLock is not recursive, and a
        // job step may take long or queue another job.
        item = std::move(it->second);
        m_jobs.erase(it);
    }
    switch (item.kind) {
    case 1: AddDevice(item.device, item.number1, item.number2, item.number3, item.number4); break;
    case 2: SelectLCDProfile(item.device, item.number1, 1); break;
    case 3: DeviceState(item.device, item.number1); break;
    case 4: ButtonJob(item.device, item.number1, item.number2); break;
    default: break;
    }
}

void CExeModule::AddDeviceJob(const std::string& device, DWORD number1, DWORD number2, DWORD number3, DWORD number4)
{
    QueueJob(JobItem{device, 1, number1, number2, number3, number4});
}

std::size_t CExeModule::DiscardJobs()
{
    std::lock_guard lock(m_jobLock);
    const std::size_t count = m_jobs.size();
    // Messages already posted stay in the main thread's queue; ProcessJob finds no item for their
    // serials and returns. The serial counter is not reset, so new jobs do not reuse those
    // numbers.
    m_jobs.clear();
    return count;
}

DWORD CExeModule::PrivateAddStatus(bool now, DWORD type, DWORD timeout, const std::string& format,
                                   const std::vector<kf::core::FormatArg>& inserts)
{
    try {
        // The stored text, as the window will show it; a later message shown now may already have
        // emptied the queue when this line is written.
        std::string text;
        const DWORD id = m_status.add(now, type, timeout, format, inserts, &text);
        // The tray window animates the queue only while it holds messages: it is told of each one.
        if (const HWND tray = trayWindow.load()) PostMessage(tray, WM_STATUSQUEUED, 0, 0);
        WriteLog("-- Status%s: %lu : '%s'\r\n", now ? "NOW" : "", static_cast<unsigned long>(id), text.c_str());
        return id;
    } catch (...) {
        WriteLog("CExeModule::PrivateAddStatus() ==> Caught Exception.");
        return 0;
    }
}

DWORD CExeModule::AddStatusNow(DWORD type, DWORD timeout, const char* format, const std::vector<kf::core::FormatArg>& inserts)
{
    try {
        // A null format becomes an empty text. This try also covers building the string argument,
        // which happens before PrivateAddStatus enters its own.
        return PrivateAddStatus(true, type, timeout, format ? format : "", inserts);
    } catch (...) {
        WriteLog("CExeModule::AddStatusNow(LPCTSTR) ==> Caught Exception.");
        return 0;
    }
}

DWORD CExeModule::AddStatusNow(DWORD type, DWORD timeout, unsigned stringId, const std::vector<kf::core::FormatArg>& inserts)
{
    try {
        return PrivateAddStatus(true, type, timeout, kf::shared::LoadResourceString(stringId), inserts);
    } catch (...) {
        WriteLog("CExeModule::AddStatusNow(UINT) ==> Caught Exception.");
        return 0;
    }
}

DWORD CExeModule::AddStatus(DWORD type, DWORD timeout, unsigned stringId, const std::vector<kf::core::FormatArg>& inserts)
{
    try {
        return PrivateAddStatus(false, type, timeout, kf::shared::LoadResourceString(stringId), inserts);
    } catch (...) {
        WriteLog("CExeModule::AddStatus(UINT) ==> Caught Exception.");
        return 0;
    }
}

bool CExeModule::IsMailClientInstalled()
{
    const auto program = kf::shell::defaultSchemeHandler("mailto");
    if (program) WriteLog("CExeModule::IsMailClientInstalled %s\r\n", program->c_str());
    return program.has_value();
}

void CExeModule::configureLog(const TrayLogSettings& settings)
{
    // The file is set before writing is enabled, so the first WriteLog line already goes to the
    // configured file.
    kf::core::configureLogFile({settings.path, settings.sizeLimit});
    m_logEnabled = settings.enabled;
}

CExeModule* ModuleIfAny() { return g_module.load(); }

CExeModule& Module()
{
    CExeModule* module = g_module.load();
    if (!module) std::abort();  // a program or test builds its module before anything reaches it
    return *module;
}

void WriteLog(const char* format, ...)
{
    const CExeModule* module = g_module.load();
    if (!module || !module->isLogEnabled() || !format) return;
    try {
        va_list args;
        va_start(args, format);
        va_list copy;
        va_copy(copy, args);
        // The first pass only measures and uses up the copied argument list; the second writes
        // with the original. A formatting error gives a negative size, and then only the identity
        // line is written.
        const int size = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
        if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
        va_end(args);
        std::string account = kf::core::userName();
        if (account.empty()) account = "UNKNOWN";
        char identity[512];
        std::snprintf(identity, sizeof identity, "************PID: %d, AcnNAME: %s, TID: %u, TC: %u\r\n",
                      kf::core::currentProcessId(), account.c_str(), kf::core::currentThreadId(), kf::core::tickCount());
        // One write: the message and its identity line stay together whatever other threads write.
        kf::core::writeLogText(text + identity);
    } catch (...) {
    }
}

HANDLE CreateSecureEvent(DWORD access, BOOL manualReset, BOOL initialState, const char* name)
{
    (void)access;  // the kernel-object layer gives every object its owner's (and the scanner group's) access
    const HANDLE event = CreateEvent(nullptr, manualReset, initialState, name);
    if (!event)
        WriteLog("CScanEngine::CreateSecureEvent EXCEPTION 0x%08X\r\n", static_cast<unsigned>(GetLastError()));
    return event;
}

} // namespace kf::tray
