#pragma once
// ComPtr<T>: owns one reference to an interface pointer; copies AddRef, destruction Releases.
#include "platform/com/Unknown.h"

#include <cstddef>
#include <utility>

template <typename T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to p.
    ComPtr(T* p) : m_p(p) { if (m_p) m_p->AddRef(); }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    template <typename U> ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.get())) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(ComPtr other) noexcept { std::swap(m_p, other.m_p); return *this; }

    // Adopts p without AddRef (a pointer handed out with its reference).
    static ComPtr attach(T* p) { ComPtr c; c.m_p = p; return c; }
    // Gives up ownership without Release.
    T* detach() { return std::exchange(m_p, nullptr); }
    void reset() { if (T* p = std::exchange(m_p, nullptr)) p->Release(); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // For out-parameters: releases the current pointer and answers the slot to fill.
    T** put() { reset(); return &m_p; }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    // QueryInterface for another interface; a null or failing query leaves target empty.
    template <typename U> HRESULT as(ComPtr<U>& target) const
    {
        if (!m_p) { target.reset(); return E_POINTER; }
        return m_p->QueryInterface(uuidOf<U>(), target.putVoid());
    }
    template <typename U> ComPtr<U> as() const { ComPtr<U> target; as(target); return target; }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.m_p == b.m_p; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};

// The object's interface T; empty when there is no object or it does not answer T.
template <typename T> ComPtr<T> queryInterface(IUnknown* object)
{
    ComPtr<T> target;
    if (object && FAILED(object->QueryInterface(uuidOf<T>(), target.putVoid()))) target.reset();
    return target;
}
