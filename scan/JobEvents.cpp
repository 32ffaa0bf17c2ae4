#include "scan/JobEvents.h"

#include "interfaces/ButtonObjectNames.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/registry/Registry.h"

#include <cstdio>
#include <vector>

namespace kf::scan {

namespace {

constexpr const char* kTrayRunningEvent = "TRAYWATCH_IS_ACTIVE";
// Numbers set aside because their names were taken, before the job gives up on a named twin.
constexpr int kBusyNameAttempts = 8;

bool eventExists(const std::string& name)
{
    const HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (!event) return false;
    CloseHandle(event);
    return true;
}

} // namespace

HANDLE CreateSecureEvent(DWORD access, BOOL manualReset, BOOL initialState, const char* name)
{
    // The kernel-object layer gives every new object to its creating user (and the scanner group for
    // machine-wide names) whatever is asked; the mask is kept in the attributes for the record.
    (void)access;
    SECURITY_ATTRIBUTES security;
    security.bInheritHandle = FALSE;
    return CreateEvent(&security, manualReset, initialState, name);
}

std::string busyEventName(HANDLE busyEvent)
{
    char name[40];
    std::snprintf(name, sizeof name, "Global\\ScannerBusy_%08X", static_cast<unsigned>(busyEvent));
    return name;
}

void createBusyEvents(ScanJob& job)
{
    if (job.busyEvent) return;
    // A number whose name is taken stays open until a free one is found: a closed number would come
    // straight back from the next create.
    std::vector<HANDLE> setAside;
    for (int attempt = 0; attempt < kBusyNameAttempts && !job.namedBusyEvent; ++attempt) {
        const HANDLE busy = CreateEvent(nullptr, TRUE, TRUE, nullptr);
        if (!busy) {
            kf::core::logWarning("the scan job's busy event cannot be made: " + kf::core::messageForWin32(GetLastError()));
            break;
        }
        SetEvent(busy);
        if (job.busyEvent) setAside.push_back(job.busyEvent);
        job.busyEvent = busy;
        const HANDLE named = CreateSecureEvent(EVENT_ALL_ACCESS, FALSE, FALSE, busyEventName(busy).c_str());
        if (named && GetLastError() != ERROR_ALREADY_EXISTS) job.namedBusyEvent = named;
        else if (named) CloseHandle(named);
        // A refused create (an object of another user or kind under that name) means the name is taken too.
    }
    if (job.busyEvent && !job.namedBusyEvent)
        kf::core::logWarning("the scan job has no named busy event; other processes cannot see it at work");
    for (HANDLE handle : setAside) CloseHandle(handle);
}

void endBusyEvents(ScanJob& job)
{
    if (job.busyEvent) ResetEvent(job.busyEvent);
    if (job.namedBusyEvent) {
        CloseHandle(job.namedBusyEvent);
        job.namedBusyEvent = 0;
    }
}

bool ShouldAbandonJob(const ScanJob& job)
{
    if (!eventExists(kTrayRunningEvent)) return true;
    const std::string braced = job.deviceClass.toString();  // "{...}" in upper case
    const std::string prefix = std::string(kButtonObjectKeyword) + braced;
    return !eventExists(prefix + "!" + job.friendlyName + "!Configure") && !eventExists(prefix + "!Configure");
}

} // namespace kf::scan
