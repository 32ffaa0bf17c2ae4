#pragma once
// Outgoing interfaces: an object that fires events offers, through IConnectionPointContainer, one
// IConnectionPoint per event interface; a client advises its sink there and gets a cookie that withdraws it.
// SinkConnections is the ready-made connection point of one event interface: it keeps the advised sinks
// and hands the firing code a snapshot of them.
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

using DWORD = std::uint32_t;

constexpr HRESULT CONNECT_E_NOCONNECTION = makeHResult(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = makeHResult(0x80040202);

struct IConnectionPointContainer;

// One event interface of an object. The enumeration of connections is not offered.
struct IConnectionPoint : IUnknown {
    static constexpr IID iid = makeGuid("B196B286-BAB4-101A-B69C-00AA00341D07");
    // The event interface this point fires.
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    // Connects sink, which must answer the event interface (else CONNECT_E_CANNOTCONNECT); *cookie names it.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    // Withdraws the connection of cookie; CONNECT_E_NOCONNECTION for a cookie not (or no longer) connected.
    virtual HRESULT Unadvise(DWORD cookie) = 0;
};

// The object's event interfaces by IID. The enumeration of points is not offered.
struct IConnectionPointContainer : IUnknown {
    static constexpr IID iid = makeGuid("B196B284-BAB4-101A-B69C-00AA00341D07");
    // The point of event interface iid (AddRef'ed), or CONNECT_E_NOCONNECTION with null.
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;
};

namespace kf::com {

// The connection point of event interface Sink. Thread-safe; sinks are called outside its lock, so a sink
// may unadvise itself while an event is being fired.
template <typename Sink> class SinkConnections final : public ComObject<SinkConnections<Sink>, IConnectionPoint> {
public:
    HRESULT GetConnectionInterface(IID* iid) override
    {
        if (!iid) return E_POINTER;
        *iid = Sink::iid;
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        ComPtr<Sink> events;
        if (FAILED(sink->QueryInterface(Sink::iid, reinterpret_cast<void**>(events.put())))) return CONNECT_E_CANNOTCONNECT;
        std::lock_guard lock(m_mutex);
        *cookie = ++m_lastCookie;
        m_sinks.emplace(*cookie, std::move(events));
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override
    {
        ComPtr<Sink> leaving;  // released outside the lock: a remote sink's release is a call
        std::lock_guard lock(m_mutex);
        const auto found = m_sinks.find(cookie);
        if (found == m_sinks.end()) return CONNECT_E_NOCONNECTION;
        leaving = std::move(found->second);
        m_sinks.erase(found);
        return S_OK;
    }

    // The sinks connected now, in the order they were advised.
    std::vector<ComPtr<Sink>> sinks() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<ComPtr<Sink>> connected;
        for (const auto& [cookie, sink] : m_sinks) connected.push_back(sink);
        return connected;
    }
    // Drops every connection (the firing object is going away).
    void clear()
    {
        std::map<DWORD, ComPtr<Sink>> leaving;
        std::lock_guard lock(m_mutex);
        leaving.swap(m_sinks);
    }

private:
    mutable std::mutex m_mutex;
    std::map<DWORD, ComPtr<Sink>> m_sinks;
    DWORD m_lastCookie = 0;
};

} // namespace kf::com
