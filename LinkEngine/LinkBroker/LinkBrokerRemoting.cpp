/*
 * Lets ILinkBroker be called through kf::ipc. Each interface method has a constant descriptor that
 * ties its member pointer to a name, parameter directions and a wait mode. LinkBrokerProxy
 * implements the interface by passing each call's arguments to invoke with the matching
 * descriptor, and registerLinkBrokerRemoting joins interface, proxy and descriptors. A method
 * added to the interface therefore needs a descriptor, an override and a place in the registered
 * list.
 */
#include "interfaces/LinkBrokerRemoting.h"

#include "interfaces/ILinkBroker.h"
#include "platform/ipc/Remoting.h"

namespace kf::link {
namespace {

using kf::ipc::Dir;
using kf::ipc::Method;
using kf::ipc::Wait;

// Every call waits as long as it takes: the broker serves one call at a time, so any call can queue
// behind a transfer that waits on a user.
const Method<&ILinkBroker::GetFirstLinkPosition> kGetFirstLinkPosition{"GetFirstLinkPosition", {}, Wait::Long};
// Directions are written out here because Position travels both ways: the broker checks the value
// the client holds, say 0, and sends back the next one, 1. A pointer such as the one in
// get_LinkType only brings a value back, and its descriptor leaves the directions empty.
const Method<&ILinkBroker::GetNextLinkPosition> kGetNextLinkPosition{"GetNextLinkPosition", {Dir::InOut, Dir::In},
                                                                    Wait::Long};
const Method<&ILinkBroker::get_LinkType> kLinkType{"get_LinkType", {}, Wait::Long};
const Method<&ILinkBroker::get_LinkName> kLinkName{"get_LinkName", {}, Wait::Long};
const Method<&ILinkBroker::get_LinkIcon> kLinkIcon{"get_LinkIcon", {}, Wait::Long};
const Method<&ILinkBroker::get_LinkSignature> kLinkSignature{"get_LinkSignature", {}, Wait::Long};
const Method<&ILinkBroker::StartDocumentList> kStartDocumentList{"StartDocumentList", {}, Wait::Long};
const Method<&ILinkBroker::AddDocument2List> kAddDocument2List{"AddDocument2List", {}, Wait::Long};
const Method<&ILinkBroker::InvokeLink> kInvokeLink{"InvokeLink", {}, Wait::Long};
const Method<&ILinkBroker::ShowLinkProperties> kShowLinkProperties{"ShowLinkProperties", {}, Wait::Long};
const Method<&ILinkBroker::ShowAllProperties> kShowAllProperties{"ShowAllProperties", {}, Wait::Long};
const Method<&ILinkBroker::CreateNewUserConfig> kCreateNewUserConfig{"CreateNewUserConfig", {}, Wait::Long};
const Method<&ILinkBroker::GetStorageContainer> kGetStorageContainer{"GetStorageContainer", {}, Wait::Long};

// Adds no state and checks no argument itself. Positions, stamps and signatures go on as the
// client gave them, and judging them is left to the broker object, which holds the cursor and the
// document list they refer to.
class LinkBrokerProxy final : public kf::ipc::Proxy<ILinkBroker> {
public:
    using Proxy::Proxy;
    HRESULT GetFirstLinkPosition(LONG* Position, LONG* Session) override
    {
        return invoke(kGetFirstLinkPosition, Position, Session);
    }
    HRESULT GetNextLinkPosition(LONG* Position, LONG Session) override
    {
        return invoke(kGetNextLinkPosition, Position, Session);
    }
    HRESULT get_LinkType(LONG* type) override { return invoke(kLinkType, type); }
    HRESULT get_LinkName(BSTR* name) override { return invoke(kLinkName, name); }
    HRESULT get_LinkIcon(OLE_HANDLE* icon) override { return invoke(kLinkIcon, icon); }
    HRESULT get_LinkSignature(BSTR* signature) override { return invoke(kLinkSignature, signature); }
    HRESULT StartDocumentList(LONG* dlist) override { return invoke(kStartDocumentList, dlist); }
    HRESULT AddDocument2List(const BSTR& file, LONG dlist) override { return invoke(kAddDocument2List, file, dlist); }
    HRESULT InvokeLink(const BSTR& signature, LONG Type, const BSTR& Profile) override
    {
        return invoke(kInvokeLink, signature, Type, Profile);
    }
    HRESULT ShowLinkProperties(OLE_HANDLE hwnd, const BSTR& signature) override
    {
        return invoke(kShowLinkProperties, hwnd, signature);
    }
    HRESULT ShowAllProperties(OLE_HANDLE hwnd) override { return invoke(kShowAllProperties, hwnd); }
    HRESULT CreateNewUserConfig() override { return invoke(kCreateNewUserConfig); }
    HRESULT GetStorageContainer(BSTR* Profile) override { return invoke(kGetStorageContainer, Profile); }
};

} // namespace

void registerLinkBrokerRemoting()
{
    // The descriptors are passed by address; as constants at namespace scope they live as long as
    // the program. They are listed in the order in which the broker class declares the methods. A
    // descriptor left out here would be known to the proxy's method but not to the registration.
    kf::ipc::registerInterface<ILinkBroker, LinkBrokerProxy>(
        "ILinkBroker", {&kGetFirstLinkPosition, &kGetNextLinkPosition, &kLinkType, &kLinkName, &kLinkIcon,
                        &kLinkSignature, &kStartDocumentList, &kAddDocument2List, &kInvokeLink, &kShowLinkProperties,
                        &kShowAllProperties, &kCreateNewUserConfig, &kGetStorageContainer});
}

} // namespace kf::link
