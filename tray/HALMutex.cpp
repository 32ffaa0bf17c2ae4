/*
 * Guards one scanner across processes with a named mutex. The constructor settles the names,
 * Create obtains the handle, and Lock and ReleaseAll act on it; without a handle both return
 * false. Where a companion lock exists, these three deal with their own mutex first and then pass
 * the call on. Lock sets m_ownerThread, and while that is non-zero a further Lock is refused.
 */
#include "tray/HALMutex.h"

#include "platform/core/Process.h"
#include "tray/DeviceSettings.h"
#include "tray/ExeModule.h"

namespace kf::tray {

namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";

std::string replaceFirst(std::string text, std::string_view what, std::string_view with)
{
    const auto at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

} // namespace

CHALMutex::CHALMutex(std::string_view deviceName) : m_deviceName(deviceName)
{
    // The companion is built first because it needs the combination model still in m_deviceName;
    // the replacement below takes that text away.
    if (m_deviceName.find(kCombinationModel) != std::string::npos) {
        CDeviceSettings settings(std::string(kCombinationFlatbedModel), deviceSettingsPath());
        std::string feeder;
        if (settings.Read(kCompanionKey, feeder, "") && !feeder.empty())
            m_companion.reset(new CHALMutex(replaceFirst(m_deviceName, kCombinationModel, feeder), CompanionTag{}));
        m_deviceName = replaceFirst(std::move(m_deviceName), kCombinationModel, kCombinationFlatbedModel);
    }
    m_mutexName = std::string(kGlobalPrefix) + m_deviceName;
}

CHALMutex::CHALMutex(std::string_view deviceName, CompanionTag)
    : m_mutexName(std::string(kGlobalPrefix) + std::string(deviceName)), m_deviceName(deviceName)
{
}

CHALMutex::~CHALMutex()
{
    if (m_mutex) CloseHandle(m_mutex);
}

bool CHALMutex::Create()
{
    // Every press of a free device calls Create again: the handle made the first time is kept.
    if (!m_mutex) {
        SECURITY_ATTRIBUTES security;
        m_mutex = CreateMutex(&security, FALSE, m_mutexName.c_str());
        if (!m_mutex) {
            WriteLog("CHALMutex::Create %s failed: %08X\r\n", m_mutexName.c_str(), GetLastError());
            SetLastError(ERROR_SUCCESS);
            return false;
        }
    }
    // A companion that fails makes the result false but leaves this handle open, so the next call
    // goes straight on to the companion.
    return m_companion ? m_companion->Create() : true;
}

void CHALMutex::waitForHandover() const
{
    const std::string name = m_mutexName + " Received";
    const HANDLE handover = OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (!handover) return;
    WaitForSingleObject(handover, kHandoverWaitMs);
    CloseHandle(handover);
}

bool CHALMutex::Lock(DWORD timeoutMs)
{
    // A Win32 mutex lets its owning thread take it again and then wants one release for each wait;
    // refusing here keeps it at one.
    if (m_ownerThread.load() != 0 || !m_mutex) return false;
    const DWORD result = WaitForSingleObject(m_mutex, timeoutMs);
    if (result == WAIT_ABANDONED_0) {
        // The wait made this thread the owner; refusing the lock would leave the device locked for good.
        WriteLog("CHALMutex::Lock %s: its holder ended without releasing it; taken over\r\n", m_mutexName.c_str());
    } else if (result != WAIT_OBJECT_0) {
        return false;
    }
    m_ownerProcess = kf::core::currentProcessId();
    m_ownerThread = kf::core::currentThreadId();
    m_releasingThread = 0;
    waitForHandover();
    // The companion gets the full timeout again and has its own handover wait: with timeoutMs 1000
    // a pair can take 1000 + 5000 + 1000 + 5000 ms.
    if (m_companion && !m_companion->Lock(timeoutMs)) {
        ReleaseMutex(m_mutex);
        m_ownerThread = 0;
        return false;
    }
    return true;
}

bool CHALMutex::IsLocked()
{
    const DWORD result = WaitForSingleObject(m_mutex, kProbeMs);
    // A successful probe, abandoned mutex included, has made this thread the owner, so it must
    // release before answering.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) {
        ReleaseMutex(m_mutex);
        return false;
    }
    return m_companion ? m_companion->IsLocked() : true;
}

bool CHALMutex::ReleaseAll()
{
    if (!m_mutex) return false;
    m_releasingThread = kf::core::currentThreadId();
    m_ownerThread = 0;
    ReleaseMutex(m_mutex);
    return m_companion ? m_companion->ReleaseAll() : true;
}

} // namespace kf::tray
