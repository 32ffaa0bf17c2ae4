#pragma once
// The objects this process serves to others: one path per object, the thread that exported it (its
// apartment), and the leases each client holds on it. Private to this layer.
#include "platform/com/ComPtr.h"
#include "platform/core/Types.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kf::ipc::detail {

class Bus;

struct Export {
    std::string path;
    DWORD apartment = 0;
    ComPtr<IUnknown> identity;
    // Interfaces asked for so far, each holding one reference; used on the apartment only.
    std::map<IID, ComPtr<IUnknown>> interfaces;
};

class Exports {
public:
    explicit Exports(Bus& bus) : m_bus(bus) {}

    // Exports object from the calling thread for peer and adds one lease for it; answers the path.
    // pathStem names the path ("/<pathStem>/<n>"). Throws HResultError when object has no identity.
    std::string add(IUnknown* object, const std::string& peer, const std::string& pathStem);
    std::shared_ptr<Export> find(const std::string& path) const;
    // The interface of an export for one call; on its apartment. Null when the object does not answer iid.
    static void* interfaceOf(Export& exported, const IID& iid);

    // A client's lease ends (count of them), or all its leases when it left the bus.
    void release(const std::string& path, const std::string& peer, std::uint32_t count);
    void dropPeer(const std::string& peer);

    std::size_t leaseCount() const;
    // Called (under no lock, on any thread) whenever the number of leases changes.
    void setLeaseObserver(std::function<void(std::size_t)> observer);

private:
    struct Entry {
        std::shared_ptr<Export> exported;
        std::map<std::string, std::uint32_t> leases;
    };
    void notify();
    // Lets the apartment release the object (its destructor runs there when it still takes messages).
    void retire(std::shared_ptr<Export> exported);

    Bus& m_bus;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_byPath;
    std::unordered_map<IUnknown*, std::string> m_byIdentity;
    std::unordered_map<std::string, std::size_t> m_peerLeases;  // every lease of a peer, over all objects
    std::size_t m_leases = 0;
    std::uint64_t m_nextId = 1;
    std::function<void(std::size_t)> m_observer;
};

} // namespace kf::ipc::detail
