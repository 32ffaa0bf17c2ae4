#pragma once
// UnknownBase<I>: IUnknown for a kit object with one interface I: QueryInterface for IUnknown and I (and
// what the class adds through queryOtherInterface), and a thread-safe reference count that deletes the
// object with its last Release. A new object holds one reference, its creator's (ComPtr::attach).
#include "platform/com/Unknown.h"

#include <atomic>

namespace kf::ui {

template <typename I> class UnknownBase : public I {
public:
    HRESULT QueryInterface(const IID& riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == I::iid) *object = static_cast<I*>(this);
        else *object = queryOtherInterface(riid);
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

protected:
    UnknownBase() = default;
    virtual ~UnknownBase() = default;
    // Further interfaces of the class (not AddRef'ed here); nullptr when it has none.
    virtual void* queryOtherInterface(const IID& /*riid*/) { return nullptr; }

private:
    std::atomic<ULONG> m_references{1};
};

} // namespace kf::ui
