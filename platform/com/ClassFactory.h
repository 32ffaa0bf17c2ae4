#pragma once
// Class objects and the table in which a server (plug-in module or local server program) declares its
// classes: class ids, ProgIDs, description, threading model, categories and create function. The same
// table gives registration, unregistration and the class objects.
#include "platform/com/ComObject.h"
#include "platform/core/Types.h"

#include <span>

struct IClassFactory : IUnknown {
    static constexpr IID iid = makeGuid("00000001-0000-0000-C000-000000000046");
    // Creates an object of the class; outer aggregates it (see ObjectBase::createInstance).
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** object) = 0;
    // Keeps the server loaded (lock TRUE) until the matching unlock.
    virtual HRESULT LockServer(BOOL lock) = 0;
};
constexpr IID IID_IClassFactory = IClassFactory::iid;

namespace kf::com {

using CreateInstanceFunction = HRESULT (*)(IUnknown* outer, const IID& iid, void** object);

// One class of a server. Texts are null when the class has none.
struct ClassEntry {
    CLSID clsid;
    const char* progId = nullptr;                   // "TrvKF4.Widget.1"
    const char* versionIndependentProgId = nullptr; // "TrvKF4.Widget", with CurVer naming progId
    const char* description = nullptr;              // default value of the class key and of its ProgIDs
    const char* threadingModel = nullptr;           // in-process classes: "Apartment", "Both" or "Free"
    std::span<const CATID> categories = {};         // component categories the class implements
    CreateInstanceFunction create = nullptr;        // usually &CClass::createInstance
    bool programmable = false;                      // marked "Programmable": scripts may automate it
};

// Everything a server registers: its classes and, when appId is not null, its AppID named appName. A
// local server's program file name always points to the AppID ("AppID\\<file name>"); a plug-in
// module's file name does so when appIdByFileName is set.
struct ServerTable {
    std::span<const ClassEntry> classes;
    GUID appId = GUID_NULL;
    const char* appName = nullptr;
    bool appIdByFileName = false;
};

// A class object that makes instances with one create function. It counts as a live object of its module
// while held, so a module is never unloaded under a client's class object.
class [[gnu::visibility("hidden")]] ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
public:
    explicit ClassFactory(CreateInstanceFunction create) : m_create(create) {}

    HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        return m_create(outer, riid, object);
    }
    HRESULT LockServer(BOOL lock) override
    {
        lock ? lockModule() : unlockModule();
        return S_OK;
    }

private:
    CreateInstanceFunction m_create;
};

} // namespace kf::com
