/*
 * Keeps the table of exported objects and counts their leases three ways: per object and peer, per
 * peer, and in total. add creates or reuses an entry, while release and dropPeer take leases away.
 * An entry that loses its last lease leaves both maps under the lock, and its object is then
 * handed to its apartment to be let go. Peers, apartments and the observer are called with the
 * lock dropped, because m_mutex is not recursive.
 */
#include "platform/ipc/Exports.h"

#include "platform/core/HResult.h"
#include "platform/ipc/Bus.h"
#include "platform/ipc/ExportApartment.h"
#include "platform/ipc/Peers.h"
#include "platform/msg/ThreadCalls.h"

#include <algorithm>
#include <vector>

namespace kf::ipc {

namespace {
// 0 means that no scope is active, so current() falls back to the calling thread's own id.
thread_local DWORD t_exportApartment = 0;
}

ExportApartment::ExportApartment(DWORD threadId) : m_previous(t_exportApartment) { t_exportApartment = threadId; }
ExportApartment::~ExportApartment() { t_exportApartment = m_previous; }
DWORD ExportApartment::current() { return t_exportApartment ? t_exportApartment : kf::msg::currentThreadQueueId(); }

} // namespace kf::ipc

namespace kf::ipc::detail {

std::string Exports::add(IUnknown* object, const std::string& peer, const std::string& pathStem)
{
    // COM answers IUnknown with the same pointer whichever interface was asked, so an object
    // passed in through two interfaces still gets one path.
    ComPtr<IUnknown> identity;
    if (!object || FAILED(object->QueryInterface(IID_IUnknown, identity.putVoid())) || !identity)
        throw kf::core::HResultError(E_NOINTERFACE, "an exported object must answer IUnknown");
    bool firstLeaseOfPeer = false;
    std::string path;
    {
        std::lock_guard lock(m_mutex);
        auto known = m_byIdentity.find(identity.get());
        if (known == m_byIdentity.end()) {
            path = "/" + pathStem + "/o" + std::to_string(m_nextId++);
            auto exported = std::make_shared<Export>();
            exported->path = path;
            exported->apartment = ExportApartment::current();
            // This reference also keeps the address used as key in m_byIdentity from being reused
            // by another object.
            exported->identity = identity;
            m_byPath.emplace(path, Entry{exported, {}});
            m_byIdentity.emplace(identity.get(), path);
        } else {
            path = known->second;
        }
        // Each add counts, even for a known object: two adds for one peer need a release of 2.
        ++m_byPath.at(path).leases[peer];
        firstLeaseOfPeer = m_peerLeases[peer]++ == 0;
        ++m_leases;
    }
    if (firstLeaseOfPeer) m_bus.peers().watch(peer);
    notify();
    return path;
}

std::shared_ptr<Export> Exports::find(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_byPath.find(path);
    return it == m_byPath.end() ? nullptr : it->second.exported;
}

void* Exports::interfaceOf(Export& exported, const IID& iid)
{
    auto it = exported.interfaces.find(iid);
    if (it == exported.interfaces.end()) {
        // Typed IUnknown, but it holds the pointer for iid itself, which is what the caller's
        // void* must be. A refusal is not stored, so the object is asked again next time.
        ComPtr<IUnknown> answer;
        if (FAILED(exported.identity->QueryInterface(iid, answer.putVoid())) || !answer) return nullptr;
        it = exported.interfaces.emplace(iid, answer).first;
    }
    return it->second.get();
}

void Exports::release(const std::string& path, const std::string& peer, std::uint32_t count)
{
    std::shared_ptr<Export> retired;
    bool peerDone = false;
    {
        std::lock_guard lock(m_mutex);
        auto entry = m_byPath.find(path);
        if (entry == m_byPath.end()) return;
        auto lease = entry->second.leases.find(peer);
        if (lease == entry->second.leases.end()) return;  // never leased to that peer: nothing to give back
        // A peer that holds 2 leases and gives back 5 loses 2, so the unsigned counts cannot wrap.
        const auto released = std::min(count, lease->second);
        lease->second -= released;
        m_leases -= released;
        if (lease->second == 0) entry->second.leases.erase(lease);
        // Found whenever the peer has a lease here, since both counts change under the same lock.
        auto total = m_peerLeases.find(peer);
        total->second -= released;
        if (total->second == 0) {
            m_peerLeases.erase(total);
            peerDone = true;
        }
        if (entry->second.leases.empty()) {
            // Holds the export past the erase, so the object's destructor cannot run under the
            // lock.
            retired = entry->second.exported;
            m_byIdentity.erase(retired->identity.get());
            m_byPath.erase(entry);
        }
    }
    if (peerDone) m_bus.peers().unwatch(peer);
    if (retired) retire(std::move(retired));
    notify();
}

void Exports::dropPeer(const std::string& peer)
{
    std::vector<std::shared_ptr<Export>> retired;
    {
        std::lock_guard lock(m_mutex);
        m_peerLeases.erase(peer);
        for (auto it = m_byPath.begin(); it != m_byPath.end();) {
            auto lease = it->second.leases.find(peer);
            if (lease != it->second.leases.end()) {
                m_leases -= lease->second;
                it->second.leases.erase(lease);
            }
            if (it->second.leases.empty()) {
                retired.push_back(it->second.exported);
                m_byIdentity.erase(it->second.exported->identity.get());
                it = m_byPath.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& exported : retired) retire(std::move(exported));
    notify();
}

void Exports::retire(std::shared_ptr<Export> exported)
{
    const DWORD apartment = exported->apartment;
    // The export travels in the call and is released there; when the apartment has ended, here.
    auto holder = std::make_shared<std::shared_ptr<Export>>(std::move(exported));
    // Both callbacks share one holder, so whichever runs drops this reference. A call still under
    // way has its own and keeps the object until it ends.
    kf::msg::deliverCall(apartment, [holder] { holder->reset(); }, [holder] { holder->reset(); });
}

std::size_t Exports::leaseCount() const
{
    std::lock_guard lock(m_mutex);
    return m_leases;
}

void Exports::setLeaseObserver(std::function<void(std::size_t)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

void Exports::notify()
{
    std::function<void(std::size_t)> observer;
    std::size_t leases = 0;
    {
        std::lock_guard lock(m_mutex);
        observer = m_observer;
        leases = m_leases;
    }
    if (observer) observer(leases);
}

} // namespace kf::ipc::detail
