/*
 * Ties each method of the two interfaces to its name on the bus and gives each interface a proxy
 * for the calling side. A proxy's overrides pass their arguments to invoke together with the
 * matching descriptor. Registration hands over the same descriptors, and from these the dispatcher
 * picks the method to run on the real object, so both ends go by one set of names.
 */
#include "platform/ipc/ConnectionPointRemoting.h"

#include "platform/com/ConnectionPoint.h"
#include "platform/ipc/Remoting.h"

namespace kf::ipc {
namespace {

const Method<&IConnectionPointContainer::FindConnectionPoint> kFindConnectionPoint{"FindConnectionPoint"};
const Method<&IConnectionPoint::GetConnectionInterface> kGetConnectionInterface{"GetConnectionInterface"};
const Method<&IConnectionPoint::Advise> kAdvise{"Advise"};
const Method<&IConnectionPoint::Unadvise> kUnadvise{"Unadvise"};

class ConnectionPointContainerProxy final : public Proxy<IConnectionPointContainer> {
public:
    using Proxy::Proxy;
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override { return invoke(kFindConnectionPoint, iid, point); }
};

class ConnectionPointProxy final : public Proxy<IConnectionPoint> {
public:
    using Proxy::Proxy;
    HRESULT GetConnectionInterface(IID* iid) override { return invoke(kGetConnectionInterface, iid); }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override { return invoke(kAdvise, sink, cookie); }
    HRESULT Unadvise(DWORD cookie) override { return invoke(kUnadvise, cookie); }
};

} // namespace

void registerConnectionPointRemoting()
{
    registerInterface<IConnectionPointContainer, ConnectionPointContainerProxy>("IConnectionPointContainer", {&kFindConnectionPoint});
    // A method missing from this list would be answered with E_NOTIMPL.
    registerInterface<IConnectionPoint, ConnectionPointProxy>("IConnectionPoint", {&kGetConnectionInterface, &kAdvise, &kUnadvise});
}

} // namespace kf::ipc
