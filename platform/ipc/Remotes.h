#pragma once
// The objects of other processes that this process holds: one remote object per (process, path), with one
// proxy per interface asked for, all sharing the remote object's identity and reference count. Its last
// release gives the leases back to the server. Private to this layer.
#include "platform/ipc/Remoting.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kf::ipc::detail {

class Bus;
class Remotes;

class RemoteObject final : public IUnknown {
public:
    RemoteObject(Remotes& table, Bus& bus, std::string peer, std::string path);
    ~RemoteObject();
    RemoteObject(const RemoteObject&) = delete;
    RemoteObject& operator=(const RemoteObject&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT call(const std::string& busInterface, const MethodBase& method,
                 const std::function<void(Writer&)>& writeArguments,
                 const std::function<void(Reader&, HRESULT)>& readAnswer);
    // A call that the server's object thread answers, waiting at most timeoutMs: the channel's failure, or
    // S_OK for any answer.
    HRESULT ping(int timeoutMs);
    // The proxy for iid, made when first asked for, without asking the server; null without remoting.
    void* proxyFor(const IID& iid);
    // The unique bus name of the process that serves the object.
    const std::string& peer() const { return m_peer; }

private:
    friend class Remotes;

    Remotes& m_table;
    Bus& m_bus;
    const std::string m_peer;
    const std::string m_path;
    std::atomic<ULONG> m_references{0};
    std::uint32_t m_leases = 0;  // guarded by the table's lock
    std::mutex m_mutex;
    std::map<IID, MadeProxy> m_proxies;
};

class Remotes {
public:
    explicit Remotes(Bus& bus) : m_bus(bus) {}
    // The object at path of peer as iid, AddRef'ed, holding the lease that came with the reference; null
    // (and the lease given back) when iid has no remoting here.
    void* unmarshal(const std::string& peer, const std::string& path, const IID& iid);
    ULONG release(RemoteObject& object);

private:
    Bus& m_bus;
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, RemoteObject*> m_objects;
};

} // namespace kf::ipc::detail
