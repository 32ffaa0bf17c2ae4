#pragma once
// The root of every component interface: reference counting and interface discovery by IID.
// Every interface is an abstract class deriving from IUnknown that states its IID as
// `static constexpr IID iid`, so that uuidOf<T>() and ComPtr<T> can find it.
#include "platform/core/Guid.h"
#include "platform/core/HResult.h"

#include <cstdint>

// ULONG is the reference count type of AddRef and Release.
using ULONG = std::uint32_t;

struct IUnknown {
    static constexpr IID iid = makeGuid("00000000-0000-0000-C000-000000000046");

    // Answers S_OK and an AddRef'ed pointer in *object, or E_NOINTERFACE with *object null.
    virtual HRESULT QueryInterface(const IID& riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default; // objects are destroyed through Release only
};

constexpr IID IID_IUnknown = IUnknown::iid;

template <typename T> constexpr const IID& uuidOf() { return T::iid; }
