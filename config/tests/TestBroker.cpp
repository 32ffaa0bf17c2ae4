// A link broker for the button page tests, registered in-process under the broker's class id: its
// properties call records the signatures it was given and whether the "ShowLogViewer" event existed, then
// waits (at most ten seconds) for the test to signal "TestBrokerClose", as a frame waits for its user.
#include "interfaces/ILinkBroker.h"
#include "platform/com/ComObject.h"
#include "platform/com/Module.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"

namespace {

class CTestBroker final : public kf::com::ComObject<CTestBroker, ILinkBroker> {
public:
    HRESULT GetFirstLinkPosition(LONG*, LONG*) override { return E_FAIL; }
    HRESULT GetNextLinkPosition(LONG*, LONG) override { return E_FAIL; }
    HRESULT get_LinkType(LONG*) override { return E_FAIL; }
    HRESULT get_LinkName(BSTR*) override { return E_FAIL; }
    HRESULT get_LinkIcon(OLE_HANDLE*) override { return E_FAIL; }
    HRESULT get_LinkSignature(BSTR*) override { return E_FAIL; }
    HRESULT StartDocumentList(LONG*) override { return E_NOTIMPL; }
    HRESULT AddDocument2List(const BSTR&, LONG) override { return E_NOTIMPL; }
    HRESULT InvokeLink(const BSTR&, LONG, const BSTR&) override { return E_NOTIMPL; }
    HRESULT ShowLinkProperties(OLE_HANDLE, const BSTR& signature) override
    {
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\KeyfoldTests\\Broker");
        const HANDLE viewer = OpenEvent(SYNCHRONIZE, FALSE, "ShowLogViewer");
        key.writeString("Signatures", signature);
        key.writeDword("ViewerOpen", viewer ? 1 : 0);
        if (viewer) CloseHandle(viewer);
        const HANDLE close = CreateEvent(nullptr, TRUE, FALSE, "TestBrokerClose");
        const DWORD waited = WaitForSingleObject(close, 10000);
        CloseHandle(close);
        key.writeDword("Closed", waited == WAIT_OBJECT_0 ? 1 : 0);
        return S_OK;
    }
    HRESULT ShowAllProperties(OLE_HANDLE) override { return E_NOTIMPL; }
    HRESULT CreateNewUserConfig() override { return E_NOTIMPL; }
    HRESULT GetStorageContainer(BSTR*) override { return E_NOTIMPL; }
};

constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_LinkBroker, .progId = "TrvKF4.TestBroker.1", .versionIndependentProgId = "TrvKF4.TestBroker",
     .description = "Test link broker", .threadingModel = "Both", .create = &CTestBroker::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
