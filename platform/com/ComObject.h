#pragma once
// The object base of component classes: IUnknown for a class and the list of its interfaces, with
// thread-safe reference counts, aggregation for the classes that allow it, and a count of the live
// objects of each module (the program or plug-in module that compiles the class).
//
//   class CFoo : public kf::com::ComObject<CFoo, IFoo, IBar> { ... };              // refuses aggregation
//   class CBaz : public kf::com::AggregatableComObject<CBaz, IBaz> { ... };        // may be aggregated
//
// The class implements only the methods of its interfaces. QueryInterface answers IUnknown, every listed
// interface, and the interface that a listed one derives from when it names it with
// `using BaseInterface = IParent;`. Overridable hooks:
//   HRESULT finalConstruct() override;                                 // set-up that may fail, run with a
//                                                                      // reference held; failure destroys it
//   HRESULT queryOtherInterface(const IID&, void**) override;          // any IID not in the list
// Objects come from CFoo::createInstance (the create function of a class table) or CFoo::make(args...)
// and die with their last Release; never create one with new or on the stack.
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"
#include "platform/core/HResult.h"

#include <atomic>
#include <utility>

namespace kf::com {

namespace detail {

struct ModuleCounters {
    std::atomic<long> objects{0};
    std::atomic<long> locks{0};
};
// One per module: hidden visibility gives each plug-in module and the program counters of their own.
[[gnu::visibility("hidden")]] inline ModuleCounters g_moduleCounters;

// The pointer for iid when interface I (or an interface it derives from) is that interface.
template <typename I> void* interfacePointer(I* object, const IID& iid)
{
    if (iid == I::iid) return object;
    if constexpr (requires { typename I::BaseInterface; })
        return interfacePointer<typename I::BaseInterface>(object, iid);
    else
        return nullptr;
}

} // namespace detail

// Live objects and locks of the calling module (counted by ObjectBase and lockModule).
inline long liveObjectCount() { return detail::g_moduleCounters.objects.load(); }
inline long moduleLockCount() { return detail::g_moduleCounters.locks.load(); }
// Keeps the calling module loaded while work runs that holds no object (IClassFactory::LockServer).
inline void lockModule() { ++detail::g_moduleCounters.locks; }
inline void unlockModule() { --detail::g_moduleCounters.locks; }
// S_OK when the calling module holds no live object and no lock, else S_FALSE: DllCanUnloadNow's answer.
inline HRESULT canUnloadModule() { return liveObjectCount() == 0 && moduleLockCount() == 0 ? S_OK : S_FALSE; }

template <typename Derived, bool kAggregatable, typename First, typename... Rest>
class ObjectBase : public First, public Rest... {
public:
    // IUnknown of every interface: delegates to the controlling IUnknown (the outer object's when aggregated).
    HRESULT QueryInterface(const IID& iid, void** object) override { return m_controlling->QueryInterface(iid, object); }
    ULONG AddRef() override { return m_controlling->AddRef(); }
    ULONG Release() override { return m_controlling->Release(); }

    // Creates an object and answers its interface iid; outer aggregates it (only with IID_IUnknown, and only
    // for an aggregatable class: CLASS_E_NOAGGREGATION otherwise). The create function of a class table.
    static HRESULT createInstance(IUnknown* outer, const IID& iid, void** object) noexcept;
    // Creates an object for our own code; throws HResultError when finalConstruct fails.
    template <typename... Args> static ComPtr<Derived> make(Args&&... args);

    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

protected:
    ObjectBase() { ++detail::g_moduleCounters.objects; }
    virtual ~ObjectBase() { --detail::g_moduleCounters.objects; }

    virtual HRESULT finalConstruct() { return S_OK; }
    virtual HRESULT queryOtherInterface(const IID&, void**) { return E_NOINTERFACE; }

    // The controlling IUnknown: the outer object's when aggregated, this object's own otherwise. Not AddRef'ed.
    IUnknown* controllingUnknown() const { return m_controlling; }
    bool isAggregated() const { return m_controlling != &m_inner; }

private:
    // The object's own, non-delegating IUnknown: it holds the reference count.
    class Inner final : public IUnknown {
    public:
        explicit Inner(ObjectBase& owner) : m_owner(owner) {}
        HRESULT QueryInterface(const IID& iid, void** object) override { return m_owner.queryOwnInterface(iid, object); }
        ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
        ULONG Release() override
        {
            const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
            if (left == 0) delete static_cast<Derived*>(&m_owner);
            return left;
        }

    private:
        ObjectBase& m_owner;
        std::atomic<ULONG> m_refs{0};
    };

    HRESULT queryOwnInterface(const IID& iid, void** object)
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IUnknown::iid) {
            m_inner.AddRef();
            *object = static_cast<IUnknown*>(&m_inner);
            return S_OK;
        }
        void* found = detail::interfacePointer(static_cast<First*>(this), iid);
        IUnknown* owner = static_cast<First*>(this);
        ((found = found ? found : detail::interfacePointer(static_cast<Rest*>(this), iid)), ...);
        if (!found) return queryOtherInterface(iid, object);
        owner->AddRef();
        *object = found;
        return S_OK;
    }

    Inner m_inner{*this};
    IUnknown* m_controlling = &m_inner;
};

template <typename Derived, bool kAggregatable, typename First, typename... Rest>
HRESULT ObjectBase<Derived, kAggregatable, First, Rest...>::createInstance(IUnknown* outer, const IID& iid,
                                                                           void** object) noexcept
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && (!kAggregatable || iid != IUnknown::iid)) return CLASS_E_NOAGGREGATION;
    Derived* created = nullptr;
    try {
        created = new Derived();
    } catch (...) {
        return kf::core::hresultFromCurrentException("creating an object");
    }
    ObjectBase& base = *created;
    if (outer) base.m_controlling = outer;
    base.m_inner.AddRef(); // holds the object while it sets up; the last Release below destroys a failure
    HRESULT hr = E_FAIL;
    try {
        hr = base.finalConstruct();
    } catch (...) {
        hr = kf::core::hresultFromCurrentException("setting up an object");
    }
    if (SUCCEEDED(hr)) hr = base.m_inner.QueryInterface(iid, object);
    base.m_inner.Release();
    return hr;
}

template <typename Derived, bool kAggregatable, typename First, typename... Rest>
template <typename... Args>
ComPtr<Derived> ObjectBase<Derived, kAggregatable, First, Rest...>::make(Args&&... args)
{
    ComPtr<Derived> created(new Derived(std::forward<Args>(args)...));
    kf::core::throwIfFailed(static_cast<ObjectBase&>(*created).finalConstruct(), "setting up an object");
    return created;
}

// The base of a class that refuses aggregation.
template <typename Derived, typename... Interfaces>
using ComObject = ObjectBase<Derived, false, Interfaces...>;
// The base of a class that an outer object may aggregate.
template <typename Derived, typename... Interfaces>
using AggregatableComObject = ObjectBase<Derived, true, Interfaces...>;

} // namespace kf::com
