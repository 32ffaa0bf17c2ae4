#pragma once
// CHALMutex: the desktop-wide lock of one scanner, a named mutex "Global\<device name>". A combination
// scanner, whose document feeder is a device of its own, is locked together with that companion device,
// which "DeviceSettings.set" names; the combination device and its flatbed unit share one mutex.
//
// Named mutexes are owned by threads: the thread that locked an object must be the one that releases it.
// One object is used by one thread at a time (the tray window's locks live on the GUI thread).
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace kf::tray {

// The combination model (a scanner with a flatbed unit and a separate feeder unit) and the model name of
// its flatbed unit; a device whose name contains kCombinationModel is locked under the flatbed's name.
constexpr std::string_view kCombinationModel = "Brenholt DS-4750 Combo";
constexpr std::string_view kCombinationFlatbedModel = "Brenholt DS-4750";
// The key of the flatbed model's section that names the feeder unit's model.
constexpr std::string_view kCompanionKey = "ADFComboName";

class CHALMutex {
public:
    // Applies the combination rule to the device name; opens nothing.
    explicit CHALMutex(std::string_view deviceName);
    // Closes the handle and destroys the companion chain.
    ~CHALMutex();
    CHALMutex(const CHALMutex&) = delete;
    CHALMutex& operator=(const CHALMutex&) = delete;

    // Creates or opens the named mutex (not owned), then the companion's. True when this mutex and the whole
    // companion chain have handles. A second call keeps the handles it already has.
    bool Create();
    // Takes this mutex, then the companion's, each within timeoutMs. False at once when this object already
    // holds its lock (whichever thread asks). A mutex whose holder died is taken (and logged). When the
    // companion cannot be locked this mutex is released again: false with nothing held.
    bool Lock(DWORD timeoutMs);
    // Whether somebody holds this mutex (tested with a 100 ms wait) or, when it is free, the companion's.
    bool IsLocked();
    // Releases this mutex and the companion's; false when there is no handle or the companion fails.
    bool ReleaseAll();

    const std::string& mutexName() const { return m_mutexName; }
    const std::string& deviceName() const { return m_deviceName; }
    // The companion device's lock; null for a device without one.
    const CHALMutex* companion() const { return m_companion.get(); }
    // The thread that holds the lock through this object; 0 when it does not hold it.
    DWORD ownerThread() const { return m_ownerThread.load(); }

    // How long a Lock waits for a handover event "<mutex name> Received" when one exists.
    static constexpr DWORD kHandoverWaitMs = 5000;
    // How long IsLocked tries to take the mutex.
    static constexpr DWORD kProbeMs = 100;

private:
    struct CompanionTag {};
    // A companion: its name is used as it stands (no combination rule, so a chain always ends).
    CHALMutex(std::string_view deviceName, CompanionTag);
    void waitForHandover() const;

    std::string m_mutexName;
    std::string m_deviceName;
    HANDLE m_mutex = 0;
    DWORD m_ownerProcess = 0;
    std::atomic<DWORD> m_ownerThread{0};
    DWORD m_releasingThread = 0;
    std::unique_ptr<CHALMutex> m_companion;
};

} // namespace kf::tray
