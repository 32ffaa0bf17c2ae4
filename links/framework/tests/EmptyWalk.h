#pragma once
// The broker's side of a transfer whose document walk starts and yields nothing: an empty job, which the
// broker program itself never hands over. Wraps a real broker object for its storage container.
#include "interfaces/ILinkBroker.h"
#include "platform/com/ComObject.h"

namespace kf::link::testing {

class EmptyWalk final : public kf::com::ComObject<EmptyWalk, ILinkManagement> {
public:
    explicit EmptyWalk(IUnknown* broker) : m_broker(broker) {}
    HRESULT BeginTransfer(ULONG) override { return E_NOTIMPL; }
    HRESULT GetStorageContainer(BSTR* path) override
    {
        ComPtr<ILinkManagement> management;
        m_broker->QueryInterface(ILinkManagement::iid, management.putVoid());
        return management->GetStorageContainer(path);
    }
    HRESULT StartDocumentEnum(LONG* stamp) override
    {
        *stamp = 7;
        return S_OK;
    }
    HRESULT GetNextDocument(const LONG*, BSTR*) override { return E_FAIL; }
    HRESULT Reserved7(ULONG) override { return E_NOTIMPL; }
    HRESULT CopyText(ULONG, const BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT Reserved9(void*) override { return E_NOTIMPL; }
    HRESULT Reserved10(void*) override { return E_NOTIMPL; }
    HRESULT RefreshLinkCache() override { return E_NOTIMPL; }
    HRESULT GetInvokeContext(LONG* type, BSTR* profile) override
    {
        *type = 1;
        *profile = "*B2*";
        return S_OK;
    }
    HRESULT ProcessSpecialHandling(ULONG, ULONG) override { return S_OK; }

private:
    IUnknown* m_broker;
};

} // namespace kf::link::testing
