// A plug-in module for the component layer's tests: two classes, one of them aggregatable.
#include "platform/com/Module.h"
#include "platform/com/tests/plugin/TestInterfaces.h"

#include <atomic>

namespace {

// Belongs to the loaded module, so it starts again at 0 when the module has been unloaded and is
// loaded anew. A test can tell a fresh copy from one that stayed.
std::atomic<LONG> g_gadgetsMade{0};

class CWidget final : public kf::com::ComObject<CWidget, ITestWidget, ITestCounter> {
public:
    HRESULT GetName(std::string* name) override
    {
        if (!name) return E_POINTER;
        *name = "widget";
        return S_OK;
    }
    HRESULT Increment(LONG* value) override
    {
        if (!value) return E_POINTER;
        *value = ++m_count;
        return S_OK;
    }

private:
    // Counts per object, so two widgets count apart; the first Increment gives 1.
    std::atomic<LONG> m_count{0};
};

class CGadget final : public kf::com::AggregatableComObject<CGadget, ITestGadget> {
public:
    CGadget() { ++g_gadgetsMade; }
    HRESULT GetCreatedSinceLoad(LONG* count) override
    {
        if (!count) return E_POINTER;
        *count = g_gadgetsMade;
        return S_OK;
    }
};

// Counts itself among the module's live objects as every object does, but its last Release goes on in
// this module after the count has reached zero, as any Release does for a moment.
class CSlowRelease final : public ITestSlowRelease {
public:
    static HRESULT createInstance(IUnknown* outer, const IID& iid, void** object) noexcept
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The new object starts with one reference, held by this function. QueryInterface adds the
        // caller's, and the Release below gives up the first. For an unknown interface that
        // Release is the last one: the object is deleted and the caller's pointer stays null.
        auto* created = new CSlowRelease;
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IUnknown::iid && iid != ITestSlowRelease::iid) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<ITestSlowRelease*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The result is kept in a local because m_refs may no longer be read after the delete.
        const ULONG left = --m_refs;
        if (left == 0) {
            // Copied out first, since the member goes with the object but the wait comes after the
            // delete.
            ReleaseGate* gate = m_gate;
            delete this; // the module's count reaches zero here
            if (gate) gate->arriveAndWait();
        }
        return left;
    }
    HRESULT HoldLastRelease(ReleaseGate* gate) override
    {
        // The gate is only borrowed: it must outlive the last Release, which waits on it until
        // letGo is called.
        m_gate = gate;
        return S_OK;
    }

private:
    // The counter goes up and down with the object's life. The constructor is private, so objects
    // come from createInstance and are on the heap, as delete this requires.
    CSlowRelease() { ++kf::com::detail::g_moduleCounters.objects; }
    ~CSlowRelease() { --kf::com::detail::g_moduleCounters.objects; }

    std::atomic<ULONG> m_refs{1};
    ReleaseGate* m_gate = nullptr;
};

constexpr CATID kWidgetCategories[] = {CATID_TestAll};
constexpr CATID kGadgetCategories[] = {CATID_TestAll, CATID_TestGadgets};

// The slow-release class gives no program ids and is reached by its CLSID. Only the widget sets
// programmable.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_TestWidget, .progId = "KfTest.Widget.1", .versionIndependentProgId = "KfTest.Widget",
     .description = "Widget Class", .threadingModel = "Both", .categories = kWidgetCategories,
     .create = &CWidget::createInstance, .programmable = true},
    {.clsid = CLSID_TestGadget, .progId = "KfTest.Gadget.1", .versionIndependentProgId = "KfTest.Gadget",
     .description = "Gadget Class", .threadingModel = "Apartment", .categories = kGadgetCategories,
     .create = &CGadget::createInstance},
    {.clsid = CLSID_TestSlowRelease, .description = "Slow Release Class", .threadingModel = "Both",
     .create = &CSlowRelease::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses, .appId = APPID_TestPlugin, .appName = "KfComTestPlugin"};

} // namespace

KF_COM_MODULE(kServer)
