#pragma once
// The classes this process offers, its bus names, and the end of an unused server. Private to this layer.
#include "platform/ipc/LocalServer.h"

#include <QDBusMessage>

#include <mutex>
#include <string>
#include <vector>

class QTimer;

namespace kf::ipc::detail {

class Bus;

class Classes {
public:
    explicit Classes(Bus& bus) : m_bus(bus) {}

    HRESULT add(const CLSID& clsid, std::string className, InstanceFactory factory, ClassUse use, DWORD* cookie);
    HRESULT revoke(DWORD cookie);
    // CreateInstance(clsid text, iid text, started by this client) -> (HRESULT, object path); on the bus
    // thread.
    void createInstance(const QDBusMessage& message);

    void exitWhenUnused(DWORD idleMs, DWORD threadId);
    NameClaim claimProgramName();

    static std::string programName();
    static std::string processName();

private:
    struct ClassObject {
        DWORD cookie = 0;
        CLSID clsid{};
        std::string className;
        InstanceFactory factory;
        ClassUse use = ClassUse::Multiple;
        DWORD apartment = 0;
        bool used = false;
    };
    HRESULT claimNamesLocked(ClassUse use);
    NameClaim claimProgramNameLocked();
    void releaseNamesLocked();
    void creationDone();
    void reviewIdle();  // on the bus thread

    Bus& m_bus;
    std::mutex m_mutex;
    std::vector<ClassObject> m_classes;
    DWORD m_nextCookie = 1;
    bool m_ownsProcessName = false;
    bool m_ownsProgramName = false;
    bool m_stopping = false;
    int m_creating = 0;
    DWORD m_idleMs = 0;
    DWORD m_quitThread = 0;
    QTimer* m_idleTimer = nullptr;  // bus thread
};

} // namespace kf::ipc::detail
