/*
 * Wraps a named mutex whose name is built from the SANE device name; m_held records whether this
 * object owns it, and acquire, release and the destructor all go by that flag.
 */
#include "platform/sane/NamedDeviceHold.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/kobj/KernelObjects.h"

#include <cctype>

namespace kf::sane {

NamedDeviceHold::NamedDeviceHold(const std::string& saneName)
{
    m_handle = CreateMutex(nullptr, FALSE, lockName(saneName).c_str());
    if (!m_handle) kf::core::throwWin32(GetLastError(), "device lock " + lockName(saneName));
}

NamedDeviceHold::~NamedDeviceHold()
{
    release();
    CloseHandle(m_handle);
}

bool NamedDeviceHold::acquire(std::chrono::milliseconds timeout)
{
    // A second acquire must not wait on the mutex again: the one release that follows would then
    // not undo both.
    if (m_held) return true;
    const DWORD wait = WaitForSingleObject(m_handle, static_cast<DWORD>(timeout.count()));
    // An abandoned lock was left by a holder that died: it is ours now.
    m_held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
    return m_held;
}

void NamedDeviceHold::release()
{
    if (!m_held) return;
    m_held = false;
    if (!ReleaseMutex(m_handle)) kf::core::logWarning("device lock released by a thread that does not hold it");
}

std::string NamedDeviceHold::lockName(const std::string& saneName)
{
    std::string name = "Global\\KFSaneDevice!";
    // isalnum needs a non-negative value, hence unsigned char; "net:pc/a" becomes "net:pc_a".
    for (unsigned char c : saneName) name += std::isalnum(c) || c == '-' || c == '.' || c == ':' ? static_cast<char>(c) : '_';
    return name;
}

} // namespace kf::sane
