#pragma once
// Interfaces, classes and categories of the test plug-in modules.
#include "platform/com/Unknown.h"
#include "platform/core/Types.h"

#include <condition_variable>
#include <mutex>
#include <string>

struct ITestWidget : IUnknown {
    static constexpr IID iid = makeGuid("8E1D5C40-2B7A-4F16-9C3E-5A0B7D214F01");
    virtual HRESULT GetName(std::string* name) = 0;
};

struct ITestCounter : IUnknown {
    static constexpr IID iid = makeGuid("8E1D5C40-2B7A-4F16-9C3E-5A0B7D214F02");
    virtual HRESULT Increment(LONG* value) = 0;
};

struct ITestGadget : IUnknown {
    static constexpr IID iid = makeGuid("8E1D5C40-2B7A-4F16-9C3E-5A0B7D214F03");
    // How many gadgets this copy of the module has made since it was loaded.
    virtual HRESULT GetCreatedSinceLoad(LONG* count) = 0;
};

// Where a last Release waits in its module: the releasing thread says that it got there, the test lets
// it go on. A mutex and a condition, which work across modules (an atomic's wait does not: each module
// keeps its own table of waiters).
struct ReleaseGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;

    void arriveAndWait()
    {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void waitForArrival()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    void letGo()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// An object whose last Release keeps running in its module after the module's count has reached zero.
struct ITestSlowRelease : IUnknown {
    static constexpr IID iid = makeGuid("8E1D5C40-2B7A-4F16-9C3E-5A0B7D214F05");
    // The last Release waits at gate once the object is gone.
    virtual HRESULT HoldLastRelease(ReleaseGate* gate) = 0;
};

// An interface that no test class implements.
struct ITestNobody : IUnknown {
    static constexpr IID iid = makeGuid("8E1D5C40-2B7A-4F16-9C3E-5A0B7D214F04");
};

// Module KfComTestPlugin: a widget (not aggregatable) and a gadget (aggregatable).
constexpr CLSID CLSID_TestWidget = makeGuid("3A6F0B12-7C4D-4E85-B1A9-0D2E6F8C4A11");
constexpr CLSID CLSID_TestGadget = makeGuid("3A6F0B12-7C4D-4E85-B1A9-0D2E6F8C4A12");
// Module KfComTestPlugin: the object with the slow last Release.
constexpr CLSID CLSID_TestSlowRelease = makeGuid("3A6F0B12-7C4D-4E85-B1A9-0D2E6F8C4A14");
// Module KfComTestPluginB: another widget.
constexpr CLSID CLSID_TestOther = makeGuid("3A6F0B12-7C4D-4E85-B1A9-0D2E6F8C4A13");

// Every test class implements the first category, only the gadget the second.
constexpr CATID CATID_TestAll = makeGuid("C4E8A2F0-1D3B-4A5C-8E7F-9B0A1C2D3E01");
constexpr CATID CATID_TestGadgets = makeGuid("C4E8A2F0-1D3B-4A5C-8E7F-9B0A1C2D3E02");
constexpr GUID APPID_TestPlugin = makeGuid("C4E8A2F0-1D3B-4A5C-8E7F-9B0A1C2D3E10");
